#include "records/recorder.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include <cmath>

namespace records {

namespace {
Journal *g_journal = nullptr;
std::string g_station = "station", g_version = "1.06";
Run g_run;
bool g_open = false;
int g_attempt = 1;
std::string g_config;

Stamp now() {
    return stamp_of(plat::clock().calendar_ms());
}
} // namespace

void install_journal(Journal *j) {
    g_journal = j;
}
Journal *journal() {
    return g_journal;
}

void set_station(const std::string &station_id, const std::string &program_version) {
    g_station = station_id;
    g_version = program_version;
}

void begin_run(const char *procedure, bool jig_mode) {
    if (g_open) end_run_aborted();
    g_run = Run{};
    g_run.uuid = new_uuid();
    g_run.station = g_station;
    g_run.program_version = g_version;
    g_run.procedure = procedure;
    g_run.started = now();
    g_run.jig_mode = jig_mode;
    g_run.attempts = 1;
    g_attempt = 1;
    g_run.exchange.config = g_config;
    plat::begin_capture();
    g_open = true;
    if (g_journal) g_journal->run_begun(g_run);
}

void set_attempt(int attempt) {
    g_attempt = attempt;
    if (g_open && attempt > g_run.attempts) g_run.attempts = attempt;
}

void record_step(const std::string &name, bool ok) {
    if (!g_open) return;
    g_run.steps.push_back(
        {.name = name, .verdict = ok ? PASS : FAIL, .at_utc = now().utc, .attempt = g_attempt});
}

void record_measurement(const std::string &name, double value, const char *unit, double low,
                        double high, bool ok) {
    if (!g_open) return;
    // A reading that is no number (an instrument's garbage) is kept as an infinite value that
    // fails, and a limit that is no number is an open one: the record is always written.
    if (std::isnan(value)) {
        value = INFINITY;
        ok = false;
    }
    if (std::isnan(low)) low = -INFINITY;
    if (std::isnan(high)) high = INFINITY;
    g_run.measurements.push_back({.name = name,
                                  .value = value,
                                  .unit = unit,
                                  .low = low,
                                  .high = high,
                                  .verdict = ok ? PASS : FAIL,
                                  .attempt = g_attempt});
}

void record_measurement(const std::string &name, double value, const char *unit, double low,
                        double high) {
    record_measurement(name, value, unit, low, high, value >= low && value <= high);
}

void set_hw_version(const std::string &version) {
    if (g_open) g_run.hw_version = version;
}

namespace {
void finish(const char *verdict) {
    if (!g_open) return;
    g_open = false;
    g_run.ended = now();
    g_run.duration_s = (double)(g_run.ended.ms - g_run.started.ms) / 1000.0;
    g_run.verdict = verdict;
    g_run.exchange.trace = plat::end_capture();
    if (g_journal) g_journal->run_ended(g_run);
}
} // namespace

void end_run(bool passed) {
    finish(passed ? PASS : FAIL);
}
void end_run_aborted() {
    finish(ABORTED);
}
void set_config_record(const std::string &bytes) {
    g_config = bytes;
}

void record_default_calfile(const std::string &bytes) {
    if (g_open) g_run.exchange.calfile = bytes;
}

void record_day_record(const std::string &text) {
    if (g_run.uuid.empty()) return;
    g_run.exchange.day_record = text;
    if (!g_open && g_journal) g_journal->day_record_written(g_run);
}

bool run_open() {
    return g_open;
}
const Run &current_run() {
    return g_run;
}

void record_setting_change(const char *source, const char *field, const std::string &old_value,
                           const std::string &new_value) {
    SettingChange c;
    c.uuid = new_uuid();
    c.station = g_station;
    c.program_version = g_version;
    c.at = now();
    c.source = source;
    c.field = field;
    c.old_value = old_value;
    c.new_value = new_value;
    if (g_journal) g_journal->setting_changed(c);
}

} // namespace records
