#include "records/recorder.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "platform/version.h"
#include "records/limits.h"
#include <algorithm>
#include <cmath>

namespace records {

namespace {
Journal *g_journal = nullptr;
std::string g_station = "station", g_version = KVB_VERSION;
std::string g_pc;
int g_socket = 0;
Run g_run;
bool g_open = false;
int g_attempt = 1;
std::string g_next_board_id;
std::string g_config;
std::function<void()> g_run_ended;
int g_wait_depth = 0;  // boxes waiting now, one inside the other
bool g_judged = false; // the open run's verdict is committed (commit_verdict)

// What the open run has done so far goes to the journal (records.db alone); once its verdict
// is committed, the run is written whole with it, so that it is never left running again.
void progressed() {
    if (!g_open || !g_journal) return;
    if (g_judged)
        g_journal->run_ended(g_run);
    else
        g_journal->run_progressed(g_run);
}

// The time the operator was waited for between two moments of the station's clock.
int64_t waited_ms(int64_t from, int64_t to) {
    int64_t sum = 0;
    for (const OperatorWait &w : g_run.waits) {
        const int64_t end = w.ended_utc.empty() ? to : w.ended_ms;
        const int64_t a = std::max(w.started_ms, from), b = std::min(end, to);
        if (b > a) sum += b - a;
    }
    return sum;
}

std::string trimmed(const std::string &s) {
    const char *blanks = " \t\r\n";
    const size_t a = s.find_first_not_of(blanks);
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(blanks) - a + 1);
}

Stamp now() {
    return stamp_of(plat::clock().calendar_ms());
}
} // namespace

void install_journal(Journal *j) {
    // Only the pointer is kept, so the journal must outlive its use here; install nullptr before
    // destroying it.
    g_journal = j;
}
Journal *journal() {
    return g_journal;
}

void set_station(const std::string &station_id, const std::string &program_version) {
    g_station = station_id;
    g_version = program_version;
}

void set_station_place(const std::string &pc, int socket) {
    g_pc = pc;
    g_socket = socket;
}

void set_next_board_id(const std::string &scanned) {
    g_next_board_id = board_id_text(scanned);
}

void begin_run(const char *procedure, bool jig_mode) {
    if (g_open) end_run_aborted();
    g_run = Run{};
    g_run.board_id = std::move(g_next_board_id);
    g_next_board_id.clear();
    g_run.uuid = new_uuid();
    g_run.station = g_station;
    g_run.pc = g_pc;
    g_run.socket = g_socket;
    g_run.program_version = g_version;
    g_run.procedure = procedure;
    g_run.started = now();
    g_run.jig_mode = jig_mode;
    g_run.attempts = 1;
    g_attempt = 1;
    g_wait_depth = 0;
    g_judged = false;
    g_run.exchange.config = g_config;
    // the limit set the station runs judges this run: its text is kept with the first run of it
    const LimitSet &set = limits();
    g_run.limit_set = {limits_id(), set.name, set.revision, limits_text(set)};
    plat::begin_capture();
    g_open = true;
    if (g_journal) g_journal->run_begun(g_run);
}

void set_attempt(int attempt) {
    g_attempt = attempt;
    // The count only rises: going from attempt 2 back to 1 leaves attempts at 2, while new steps
    // carry 1.
    if (g_open && attempt > g_run.attempts) g_run.attempts = attempt;
}

void record_step(const std::string &name, const char *verdict, int64_t started_ms, int64_t ended_ms,
                 const std::string &failure) {
    if (!g_open) return;
    Step s;
    s.name = name;
    s.verdict = verdict;
    s.at_utc = stamp_of(ended_ms).utc;
    s.attempt = g_attempt;
    s.started_utc = stamp_of(started_ms).utc;
    // the operator's waits inside the step's work are not its time
    s.duration_s = (double)(ended_ms - started_ms - waited_ms(started_ms, ended_ms)) / 1000.0;
    s.failure = failure;
    g_run.steps.push_back(std::move(s));
    progressed();
}

bool fail_step(const std::string &name, const std::string &failure) {
    if (!g_open) return false;
    for (auto it = g_run.steps.rbegin(); it != g_run.steps.rend() && it->attempt == g_attempt;
         ++it) {
        if (it->name != name) continue;
        it->verdict = FAIL;
        it->failure = failure;
        progressed();
        return true;
    }
    return false;
}

void record_step(const std::string &name, bool ok) {
    // One clock reading serves as both start and end, so the duration is exactly 0.
    const int64_t t = plat::clock().calendar_ms();
    record_step(name, ok ? PASS : FAIL, t, t);
}

void record_measurement(const std::string &name, double value, const char *unit, double low,
                        double high, bool ok) {
    Measurement m;
    m.name = name;
    m.value = value;
    m.unit = unit;
    m.low = low;
    m.high = high;
    m.verdict = ok ? PASS : FAIL;
    record_measurement(std::move(m));
}

void record_measurement(Measurement m) {
    if (!g_open) return;
    // A reading that is no number (an instrument's garbage) is no value and fails, and a
    // limit that is not finite is an open one: the record is always written.
    if (m.value && !std::isfinite(*m.value)) {
        m.value.reset();
        // Overrides even a PASS from the caller; the reply is left as it was.
        m.verdict = FAIL;
    }
    if (m.low && !std::isfinite(*m.low)) m.low.reset();
    if (m.high && !std::isfinite(*m.high)) m.high.reset();
    // Replaces whatever attempt the caller had filled in.
    m.attempt = g_attempt;
    g_run.measurements.push_back(std::move(m));
}

void record_measurement(const std::string &name, double value, const char *unit, double low,
                        double high) {
    Measurement m;
    m.name = name;
    m.value = value;
    m.unit = unit;
    m.low = low;
    m.high = high;
    // An infinite limit still compares correctly here, before it is dropped as open; a NaN value
    // fails both comparisons and so gives FAIL.
    m.verdict = window_verdict(value, low, high);
    record_measurement(std::move(m));
}

void operator_wait_begun(const std::string &box) {
    if (!g_open || g_wait_depth++ > 0) return;
    OperatorWait w;
    w.box = text_of_bytes(trimmed(box));
    w.attempt = g_attempt;
    w.started_ms = plat::clock().calendar_ms();
    w.started_utc = stamp_of(w.started_ms).utc;
    g_run.waits.push_back(std::move(w));
    progressed(); // a run cut short at the box keeps what it did before it
}

void operator_wait_ended() {
    if (g_wait_depth == 0 || --g_wait_depth > 0 || !g_open || g_run.waits.empty()) return;
    OperatorWait &w = g_run.waits.back();
    if (!w.ended_utc.empty()) return;
    w.ended_ms = plat::clock().calendar_ms();
    w.ended_utc = stamp_of(w.ended_ms).utc;
    w.duration_s = (double)(w.ended_ms - w.started_ms) / 1000.0;
    progressed();
}

void record_result_line(const std::string &text, bool ok) {
    if (g_open) g_run.result_lines.push_back({.text = text, .verdict = ok ? PASS : FAIL});
}

void set_hw_version(const std::string &version) {
    if (!g_open) return;
    const std::string text = text_of_bytes(version); // a handset's bytes may be any
    if (g_run.hw_version == text) return;
    g_run.hw_version = text;
    if (g_journal) g_journal->run_learnt(g_run);
}

namespace {
void finish(const char *verdict) {
    if (!g_open) return;
    g_open = false;
    g_judged = false;
    g_run.ended = now();
    g_run.duration_s = (double)(g_run.ended.ms - g_run.started.ms) / 1000.0;
    g_run.verdict = verdict;
    g_run.exchange.trace = plat::end_capture();
    if (g_journal) g_journal->run_ended(g_run);
    if (g_run_ended) g_run_ended();
}
} // namespace

void on_run_ended(std::function<void()> handler) {
    g_run_ended = std::move(handler);
}

void end_run(bool passed) {
    finish(passed ? PASS : FAIL);
}
void end_run_aborted() {
    // a run whose verdict was committed ends with it: what was cut short came after it
    const std::string verdict = g_judged ? g_run.verdict : ABORTED;
    finish(verdict.c_str());
}
void commit_verdict(bool passed) {
    if (!g_open) return;
    g_judged = true;
    g_run.verdict = passed ? PASS : FAIL;
    g_run.ended = now();
    g_run.duration_s = (double)(g_run.ended.ms - g_run.started.ms) / 1000.0;
    if (g_journal) g_journal->run_ended(g_run);
}
void set_config_record(const std::string &bytes) {
    g_config = bytes;
}

void record_default_calfile(const std::string &bytes) {
    if (g_open) g_run.exchange.calfile = bytes;
}

void record_day_record(const std::string &text) {
    // The record is written after the run's verdict; it goes to the journal with the result
    // file's outcome (set_result_file).
    if (g_run.uuid.empty() || g_run.verdict == ABORTED) return;
    g_run.exchange.day_record = text;
}

void set_result_file(const std::string &outcome) {
    // Refused while the run is open, after an abort, and before the first run, when the uuid is
    // still empty.
    if (g_open || g_run.uuid.empty() || g_run.verdict == ABORTED) return;
    g_run.result_file = outcome;
    // Unless a journal overrides run_updated, this calls run_ended a second time with the same
    // uuid. A day record must be set before this call to go out with it.
    if (g_journal) g_journal->run_updated(g_run);
}
bool run_open() {
    return g_open;
}
const Run &current_run() {
    // Refers to the shared run, whose content the next begin_run replaces; copy it to keep it.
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
    c.old_value = text_of_bytes(old_value); // a field's bytes may be any, as a handset's
    c.new_value = text_of_bytes(new_value);
    if (g_journal) g_journal->setting_changed(c);
}

} // namespace records
