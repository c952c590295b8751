#include "procedures/run_record.h"
#include "procedures/battery_block.h"
#include "records/recorder.h"
#include "ui/dialogs.h"
#include <cstring>
#include <string>

namespace {

// The reading each supply level gives, and the window that judges it.
struct ReadingRow_s {
    const char *s_volt;
    const char *name;
    int window;
};
const ReadingRow_s READINGS[] = {
    {"3.3", "Battery ADC OFF (3.3 V)", WINDOW_OFF},
    {"3.5", "Battery ADC TALK (3.5 V)", WINDOW_TALK},
    {"4.2", "Battery ADC FULL (4.2 V)", WINDOW_FULL},
};

// A box text as a step name: without its padding.
std::string trimmed(const char *text) {
    std::string s = text ? text : "";
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

} // namespace

void RECORD_RUN_BEGIN(const char *procedure) {
    records::begin_run(procedure, AUTOBDFLAG != 0);
}

void RECORD_ATTEMPT(int retry) {
    records::set_attempt(retry + 1);
}

void RECORD_READING(const char *s_volt, unsigned char reading) {
    for (const ReadingRow_s &r : READINGS) {
        if (std::strcmp(r.s_volt, s_volt) != 0) continue;
        const AcceptanceWindow_s &w = ACCEPTANCE_WINDOWS[r.window];
        records::record_measurement(r.name, reading, "ADC", w.low, w.high);
        return;
    }
}

void RECORD_VALUE(const char *name, double value, const char *unit, double low, double high,
                  bool passed) {
    records::record_measurement(name, value, unit, low, high, passed);
}

const char *STEP_OF_FAILURE(const char *failure_text) {
    const char *p = failure_text ? failure_text : "";
    while (*p == ' ') ++p;
    if (std::strncmp(p, "FAIL..", 6) == 0) p += 6;
    while (*p == ' ') ++p;
    return p;
}

void RECORD_STEP(const char *text, bool passed) {
    records::record_step(trimmed(text), passed);
}

void RECORD_RESULT_LINES(const ResultWindow_s &w, const unsigned char *flags,
                         const ResultValues_s &values) {
    for (int i = 0; i < w.line_count; ++i) {
        char text[128];
        FORMAT_RESULT_LINE(text, sizeof text, w.lines[i], values);
        records::record_step(text, flags[w.lines[i].flag] != 0);
    }
}

void RECORD_HW_VERSION(const unsigned char *version, int size) {
    if (!version) return;
    int n = 0;
    while (n < size && version[n]) ++n;
    records::set_hw_version(std::string(reinterpret_cast<const char *>(version), (size_t)n));
}

void RECORD_RUN_END(bool passed) {
    records::end_run(passed);
}

void RECORD_RUN_FAILED_AT(const char *failure_text) {
    RECORD_STEP(failure_text, false);
    records::end_run(false);
}
