#include "procedures/sleep_current.h"
#include "instruments/psupply.h"
#include "platform/clock.h"
#include "platform/dos_files.h"
#include "platform/keyboard.h"
#include "procedures/result_lines.h"
#include "procedures/run_record.h"
#include "records/limits.h"
#include "records/recorder.h"
#include "screen/font.h"
#include "screen/screen.h"
#include "ui/boxes.h"
#include "ui/dialogs.h"
#include "ui/ui_kit.h"
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Stays 1 after a test whose second measurement failed or whose baseline was NaN, so the next test
// takes the baseline again.
int16_t START_FLAG = 1;
float STARTC = 0.0f;

// The judging loop rewrites MCURR in place and sleep_record walks the same count, so a change to
// only one of the sizes has to stop the build.
static_assert(SLEEP_READINGS == MCURR_COUNT && BASELINE_INDEX < MCURR_COUNT);

namespace {

constexpr const char *RECORD_TOP = "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=";
// The doubled '=' in the middle is part of the text. The length checks below catch an added or
// dropped character, but not a swapped one.
constexpr const char *RECORD_BOTTOM = "-=-=-=-=-=-=-=-=-=-=-=-=-=-==-=-=-=-=-=-=-=-=-=-=";
static_assert(std::char_traits<char>::length(RECORD_TOP) == 58);
static_assert(std::char_traits<char>::length(RECORD_BOTTOM) == 49);

// The window, from the centre of the current window: 368 by 336 pixels.
struct SleepWindow {
    int left, top, right, bottom;
};

// In a 640 by 480 window the centre is (319, 239), which gives the corners (175, 111) and (543,
// 447).
SleepWindow sleep_window() {
    const int cx = (CW->width - 1) / 2, cy = (CW->height - 1) / 2;
    return {cx - 144, cy - 128, cx + 224, cy + 208};
}

// Returns the text it has just shown, so the caller can also put the failure into the run record.
std::string report(const char *what, int err) {
    char text[120];
    std::snprintf(text, sizeof text, " %s %s: %s ", what, SLEEP_LOG, std::strerror(err));
    MSGBOX(text, FAILURE_FG, FAILURE_BG, 1);
    return text;
}

// Appends the record, flushed to disk; a record that cannot be written whole is taken back
// out, so the log never holds part of one. "written", or the failure box's text.
std::string append_record(const std::string &record) {
    std::string name;
    int err = 0;
    switch (plat::dos_append(SLEEP_LOG, record, 0, name, err)) {
    // Only a record that reached the log is passed on as the day record.
    case plat::DosAppend::DONE: records::record_day_record(record); break;
    case plat::DosAppend::CANNOT_OPEN: return report("Cannot open log file", err);
    case plat::DosAppend::CANNOT_WRITE: return report("Cannot write log file", err);
    }
    return "written";
}

} // namespace

// The subtraction is in single precision and the offset is added in double, so moving the casts
// could shift a value next to a limit. A reading of 0.012 with a baseline of 0.004 gives about
// 0.013.
float sleep_adjusted(float reading, float baseline) {
    return (float)((double)(reading - baseline) + SLEEP_OFFSET);
}

int sleep_verdict(float value) {
    if (!std::isfinite(value) || std::fabs(value) >= SLEEP_OVERLOAD) return 0;
    const double v = value;
    return records::inside(records::limit(SLEEP_WINDOW), v) ||
                   records::inside(records::limit(SLEEP_PEAK_LIMIT), v)
               ? 1
               : 0;
}

bool sleep_marginal(float value) {
    if (!sleep_verdict(value)) return false;
    const records::Limit &window = records::limit(SLEEP_WINDOW);
    const double v = value;
    return records::inside(window, v) ? records::marginal(window, v)
                                      : records::marginal(records::limit(SLEEP_PEAK_LIMIT), v);
}

void sleep_value_text(float value, char (&text)[SLEEP_TEXT_SIZE]) {
    // Written out by hand because printf may show a NaN with its sign bit set as "-nan".
    if (std::isnan(value)) { // a reply that gave no reading: as the conversion shows a NaN
        std::snprintf(text, sizeof text, "%s", "nan");
        return;
    }
    // Large enough for the biggest float, which takes 39 digits before the point.
    char fixed[64];
    const int n = std::snprintf(fixed, sizeof fixed, "%1.4f", (double)value);
    // 12345.5 gives "12345.5000", ten characters, and is kept; 123456.5 would need eleven and
    // becomes "1.2346e+05".
    if (n >= 0 && n <= SLEEP_TEXT_MAX)
        std::memcpy(text, fixed, (size_t)n + 1);
    else
        std::snprintf(text, sizeof text, "%.4e", (double)value);
}

// Expects values that are already adjusted, and SLEEP_READINGS entries in both arrays.
std::string sleep_record(const float *values, const int *verdicts, const std::tm &finish) {
    std::string r;
    auto add = [&r](const std::string &line) {
        r += line;
        r += "\r\n";
    };
    add(RECORD_TOP);
    add(" Finish : " + plat::date_time_text(finish));
    for (int i = 0; i < SLEEP_READINGS; ++i) {
        char value[SLEEP_TEXT_SIZE], line[64];
        sleep_value_text(values[i], value);
        std::snprintf(line, sizeof line, " Sleep current : %s  [%s]", value,
                      verdicts[i] ? "OK" : "FAIL");
        add(line);
    }
    add(RECORD_BOTTOM);
    return r;
}

namespace {

// One test's own state: the verdicts of its ten readings and why the limits step failed.
struct SleepRun_s {
    int verdicts[SLEEP_READINGS] = {};
    char why[48] = "";
};

// One step of the test: its name in the records, whether it runs (null: always), its work
// (true: passed; the loop records it with its times), what follows it once it is recorded
// (a box that waits for the operator is no part of the step), and whether a failure ends the
// run there.
struct SleepStep_s {
    const char *name;
    bool (*applies)() = nullptr;
    bool (*work)(SleepRun_s &) = nullptr;
    void (*then)(SleepRun_s &) = nullptr;
    bool ends_run = false;
};

// The first test of a run takes the baseline before the handset is inserted. A failed reading
// has been reported; the baseline is what MCURR holds.
bool take_baseline(SleepRun_s &) {
    MSGBOX("Wait setting current meas", PROGRESS_FG, PROGRESS_BG, 0);
    bool measured = CURR_MEAS() != 0;
    STARTC = MCURR[BASELINE_INDEX];
    measured = measured && !std::isnan(STARTC);
    record_value("sleep current baseline", STARTC, "A", std::nullopt, std::nullopt, measured,
                 mcurr_reply[BASELINE_INDEX]);
    return measured;
}

void insert_handset(SleepRun_s &) {
    MSGBOX("insert set ", PROGRESS_FG, PROGRESS_BG, 1); // the operator inserts the handset
}

bool wait_for_sleep(SleepRun_s &) {
    for (int i = 0; i < SLEEP_WAIT_BLINKS; ++i) {
        MSGBOX("Wait for Sleep mode..About 35sec", PROGRESS_FG, PROGRESS_BG, 0);
        plat::delay_ms(SLEEP_BLINK_ON_MS);
        CLRMSGBOX();
        plat::delay_ms(SLEEP_BLINK_OFF_MS);
    }
    return true;
}

bool measure(SleepRun_s &) {
    return CURR_MEAS() != 0;
}

void open_window(SleepRun_s &) {
    flush_typeahead();
    const SleepWindow w = sleep_window();
    PUTWINBOX(w.left, w.top, w.right, w.bottom, 4, 8);
    ui::set_colours(15, 4);
    HPRINTFPXY(w.left + 40, w.top + 7, "Sleep Current Test");
}

// The ten readings adjusted, judged by the limits (sleep_verdict, the one judgement of each),
// shown and recorded as judged.
bool judge_readings(SleepRun_s &run) {
    const SleepWindow w = sleep_window();
    char value[SLEEP_TEXT_SIZE], line[64];
    for (int i = 0; i < SLEEP_READINGS; ++i) {
        ui::set_colours(0, 8);
        MCURR[i] = sleep_adjusted(MCURR[i], STARTC);
        run.verdicts[i] = sleep_verdict(MCURR[i]);
        sleep_value_text(MCURR[i], value);
        std::snprintf(line, sizeof line, "Sleep current   [%s]", value);
        HBPRINTF(w.left + 24, w.top + 32 + scr::CELL_H * i, line, (unsigned char)run.verdicts[i]);
        record_result_line(line, run.verdicts[i] != 0);
        const records::Limit &window = records::limit(SLEEP_WINDOW);
        record_value("sleep current", MCURR[i], "A", window.low, window.high, run.verdicts[i] != 0,
                     mcurr_reply[i], sleep_marginal(MCURR[i]));
        if (START_FLAG) {
            sleep_value_text(STARTC, value);
            std::snprintf(line, sizeof line, "Setting current   [%s]", value);
            HBPRINTF(w.left + 24, w.top + 240, line, 1);
        }
    }
    if (START_FLAG) record_result_line(line, true);
    int failed = 0;
    for (int v : run.verdicts) failed += v ? 0 : 1;
    if (failed)
        std::snprintf(run.why, sizeof run.why, "%d of %d readings FAIL", failed, SLEEP_READINGS);
    return failed == 0;
}

// The run ends with the limits' verdict, whole before the window waits for the operator; the
// baseline is kept and the log appended once the window has closed.
void close_test(SleepRun_s &run) {
    record_run_end(run.why[0] == 0);
    const SleepWindow w = sleep_window();
    ui::set_colours(9, 8);
    HPRINTFPXY(w.left + 24, w.top + 288, "Hit the any key ! ");
    GETXCH();

    ui::erase(w.left, w.top, w.right, w.bottom);
    CLRMSGBOX();
    // A baseline that was no reading is not kept: the next test measures it again, rather
    // than every later test of the run reading nan.
    if (!std::isnan(STARTC)) START_FLAG = 0;
    record_result_file(append_record(sleep_record(MCURR, run.verdicts, plat::local_time())));
}

constexpr SleepStep_s SLEEP_STEPS[] = {
    {.name = "baseline",
     .applies = [] { return START_FLAG != 0; },
     .work = take_baseline,
     .then = insert_handset},
    {.name = "sleep wait", .work = wait_for_sleep},
    {.name = "current measurement", .work = measure, .then = open_window, .ends_run = true},
    {.name = "current limits", .work = judge_readings, .then = close_test},
};

} // namespace

void CURR_SLEEP() {
    record_run_begin(records::SLEEP_CURRENT);
    SleepRun_s run;
    for (const SleepStep_s &s : SLEEP_STEPS) {
        if (s.applies && !s.applies()) continue;
        const int64_t started = record_now();
        run.why[0] = 0;
        const bool passed = s.work(run);
        record_step(s.name, passed ? records::PASS : records::FAIL, started,
                    run.why[0] ? run.why : nullptr);
        if (!passed && s.ends_run) {
            record_run_end(false);
            CLRMSGBOX();
            return;
        }
        if (s.then) s.then(run);
    }
}
