/*
 * Turns what a procedure knows about its run (steps, readings, result lines, outcome) into calls
 * on the run records. A run is opened by record_run_begin and closed by record_run_end; both clear
 * the stored verdict callback, so record_verdict_before_waits has to be called between them. The
 * operator-wait hooks installed at the start read that callback whenever a box waits.
 */
#include "procedures/run_record.h"
#include "platform/clock.h"
#include "records/recorder.h"
#include "ui/dialogs.h"
#include <cmath>
#include <string>

namespace {

// A box text as the record keeps it: without its padding.
std::string trimmed(const char *text) {
    // Null or all-blank text gives an empty string; " ERROR : x  " gives "ERROR : x".
    std::string s = text ? text : "";
    const char *blanks = " \t\r\n";
    const size_t a = s.find_first_not_of(blanks);
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(blanks) - a + 1);
}

std::function<bool()> g_verdict; // record_verdict_before_waits

} // namespace

void record_run_begin(const char *procedure) {
    // Every box that waits for the operator tells the records, which keep the wait with the
    // open run (and out of its steps' times).
    g_verdict = nullptr;
    set_operator_wait_hooks({.begins =
                                 [](const char *text) {
                                     // The verdict is committed before the wait is recorded, so it
                                     // is already in the records while the box stands open.
                                     if (g_verdict) records::commit_verdict(g_verdict());
                                     records::operator_wait_begun(text);
                                 },
                             .ends = [] { records::operator_wait_ended(); }});
    records::begin_run(procedure, AUTOBDFLAG != 0);
}

void record_attempt(int retry) {
    // Retries count from 0, attempts from 1: retry 2 is recorded as attempt 3.
    records::set_attempt(retry + 1);
}

int64_t record_now() {
    return plat::clock().calendar_ms();
}

void record_step(const char *name, const char *verdict, int64_t started_ms, const char *failure) {
    records::record_step(name, verdict, started_ms, record_now(), trimmed(failure));
}

bool record_judgement(const char *name, const char *failure) {
    return records::fail_step(name, trimmed(failure));
}

void record_reading(const Reading_s &row, unsigned char reading) {
    // Limits come from the running limit set, not from the row's built-in ones.
    const records::Limit &w = window_of(row);
    records::Measurement m;
    m.name = row.measurement;
    m.value = reading;
    m.unit = w.unit;
    m.low = w.low;
    m.high = w.high;
    m.verdict = records::inside(w, reading) ? records::PASS : records::FAIL;
    m.marginal = records::marginal(w, reading);
    records::record_measurement(std::move(m));
}

void record_value(const char *name, float value, const char *unit, std::optional<double> low,
                  std::optional<double> high, bool passed, const char *reply, bool marginal) {
    records::Measurement m;
    // A failed value is never marked marginal.
    m.marginal = passed && marginal;
    m.name = name;
    m.unit = unit;
    m.low = low;
    m.high = high;
    m.verdict = passed ? records::PASS : records::FAIL;
    m.single = true;
    // NaN or infinity leaves the value unassigned; the trimmed reply text is kept instead.
    if (std::isfinite(value))
        m.value = (double)value;
    else
        m.reply = trimmed(reply);
    records::record_measurement(std::move(m));
}

void record_result_lines(const ResultWindow_s &w, const unsigned char *flags,
                         const ResultValues_s &values) {
    for (size_t i = 0; i < w.lines.size(); ++i) {
        char text[128];
        format_result_line(text, sizeof text, w.lines[i], values);
        // The flag is looked up by the line's own index, not by its position in the window.
        records::record_result_line(text, flags[w.lines[i].flag] != 0);
    }
}

void record_result_line(const char *text, bool passed) {
    records::record_result_line(text, passed);
}

void record_hw_version(const unsigned char *version, int size) {
    // Null leaves the recorded version untouched; otherwise copying stops at the first zero or
    // after `size` bytes, as the text may be unterminated.
    if (!version) return;
    int n = 0;
    while (n < size && version[n]) ++n;
    records::set_hw_version(std::string(reinterpret_cast<const char *>(version), (size_t)n));
}

void record_verdict_before_waits(std::function<bool()> verdict) {
    // The callback can run at every later wait, so whatever it captures by reference must outlive
    // the run.
    g_verdict = std::move(verdict);
}

void record_run_end(bool passed) {
    g_verdict = nullptr;
    records::end_run(passed);
}

void record_result_file(const std::string &outcome) {
    records::set_result_file(trimmed(outcome.c_str()));
}
