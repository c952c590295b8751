// The two-attempt scheme of the automatic procedures: a table of steps run from the top, a
// failure on the first attempt starting the whole sequence again, a failure on the second
// ending the attempts through ERR_PROCESS. A step only does its work and says whether it
// passed; the row says what a failure shows and does, and the loop does it. The loop also
// records what it runs: every row, in each attempt, under its name, with its start, duration
// and verdict (skipped for a row that does not apply), and a failure's box text.
#pragma once
#include "platform/clock.h"
#include "procedures/battery_block.h"
#include "procedures/run_record.h"
#include "procedures/station_settings.h"
#include "records/record.h"
#include "ui/dialogs.h"
#include <cstddef>
#include <span>

// A step failed on its last attempt: supply back to 3.20 V, the error tune, then in jig mode
// the FAIL code to the jig and 1000 ms, otherwise the failure box is erased.
void ERR_PROCESS();
// A progress box of the procedures: colour 15 on 4, does not wait.
void progress_box(const char *text);

constexpr int NO_FLAG = -1; // a step without a result flag, or one that sets its flags itself

// What a failed step does besides its box.
enum class StepEnd {
    NEXT_ATTEMPT, // the sequence again from the top; after the second attempt ERR_PROCESS
    END_RUN,      // the procedure ends at once: no closing steps, no result window
    END_ATTEMPTS, // the attempts end without ERR_PROCESS; the closing steps follow
    // rows of the closing, run once after the attempts:
    GO_ON,       // the next row follows
    ERR_PROCESS, // ERR_PROCESS, then the next row
};

enum class BoxWait {
    NO,
    YES,
    UNLESS_ROBOT_READER, // waits unless the robot reader setting (BL501) is 3
};

enum class Sound { NONE, BEFORE_BOX, AFTER_BOX };

struct FailureBox_s {
    const char *text; // null: the step always sets Run::fail_text when it fails
    int fg = FAILURE_FG, bg = FAILURE_BG;
    BoxWait wait = BoxWait::NO;
    bool erase_first = false; // the progress box is erased before
    Sound sound = Sound::NONE;
    int pause_ms = 50; // after the box
};

// One row of a step table; every row is written with designated initialisers and the tables
// carry no count, so a row left out is gone from the table, not a row of zeros.
template <class Run> struct Step_s {
    const char *name;                       // what the step does, as the run records name it
    int flag = NO_FLAG;                     // the run's flag the outcome goes to
    int also_passes = NO_FLAG;              // a second flag a pass sets (IDLE with TALK)
    bool (*applies)(const Run &) = nullptr; // null: always run; false: skipped, flags untouched
    bool (*work)(Run &) = nullptr;          // true: passed; a table without it does not compile
    // The battery reading (READINGS) the row takes: once its work has taken it, the loop
    // records it as a measurement, judged by its window in the station's limit set.
    int reading = NO_READING;
    FailureBox_s fail; // Run::fail_text, when a step sets it, replaces it
    StepEnd on_fail = StepEnd::NEXT_ATTEMPT;
    int pause_ms = 0; // after a pass
};

// What the step tables promise, checked where each table is defined (static_assert): every
// row has its work function, and each of the procedure's result flags 0 .. flag_count - 1 is
// set by a row, so that a row whose outcome the result window shows cannot be left out.
template <class Run> constexpr bool every_step_has_work(std::span<const Step_s<Run>> steps) {
    for (const Step_s<Run> &s : steps)
        if (!s.work || !s.name) return false;
    return !steps.empty();
}
template <class Run>
constexpr bool every_flag_has_its_step(std::span<const Step_s<Run>> steps, int flag_count) {
    for (int f = 0; f < flag_count; ++f) {
        bool set = false;
        for (const Step_s<Run> &s : steps) set = set || s.flag == f || s.also_passes == f;
        if (!set) return false;
    }
    return true;
}

// How the attempts ended.
enum class AttemptsEnd {
    PASSED,       // the last step passed
    FAILED,       // a step failed on the second attempt; ERR_PROCESS has run
    ENDED,        // a step ended the attempts (StepEnd::END_ATTEMPTS)
    ENDED_AT_ONCE // a step ended the procedure (StepEnd::END_RUN)
};

inline void show_step_failure(const FailureBox_s &f, const char *text) {
    if (f.erase_first) CLRMSGBOX();
    if (f.sound == Sound::BEFORE_BOX) ERR_SOUND();
    const bool waits = f.wait == BoxWait::YES ||
                       (f.wait == BoxWait::UNLESS_ROBOT_READER && station_settings.BL501() != 3);
    MSGBOX(text, f.fg, f.bg, waits ? 1 : 0);
    if (f.sound == Sound::AFTER_BOX) ERR_SOUND();
    if (f.pause_ms > 0) plat::delay_ms(f.pause_ms);
}

// A failed row is recorded as it ends: under its own name, or, when its work named the
// earlier row of the attempt whose judgement it made (`judged`: the reading whose window it
// checked), as that row's failure, so that the attempt holds one step with one verdict.
inline void record_failure(const char *name, const char *judged, int64_t started,
                           const char *text) {
    if (!judged || !record_judgement(judged, text))
        record_step(judged ? judged : name, records::FAIL, started, text);
}

// The two attempts of `steps`, each step recorded. A row that ends the run (StepEnd::END_RUN)
// commits the run's verdict before its box is shown.
template <class Run>
AttemptsEnd run_each_attempt(std::span<const Step_s<Run>> steps, Run &run,
                             void (*start_attempt)(Run &)) {
    for (run.retry = 0; run.retry < 2; ++run.retry) {
        start_attempt(run);
        bool failed = false;
        for (const Step_s<Run> &s : steps) {
            const int64_t started = record_now();
            if (s.applies && !s.applies(run)) {
                record_step(s.name, records::SKIPPED, started);
                continue;
            }
            run.fail_text = nullptr;
            run.fail_step = nullptr;
            const bool passed = s.work(run);
            if (s.flag != NO_FLAG) run.flags[s.flag] = passed ? 1 : 0;
            if (passed && s.also_passes != NO_FLAG) run.flags[s.also_passes] = 1;
            if constexpr (requires { run.wrt_batt; }) {
                if (passed && s.reading != NO_READING)
                    record_reading(READINGS[s.reading], run.wrt_batt[READINGS[s.reading].byte]);
            }
            if (passed) {
                record_step(s.name, records::PASS, started);
                if (s.pause_ms > 0) plat::delay_ms(s.pause_ms);
                continue;
            }
            // The step ends when its outcome is known, before its box (which may wait for the
            // operator); a failure that ends the run commits the run's verdict there too.
            const char *text = run.fail_text ? run.fail_text : s.fail.text;
            record_failure(s.name, run.fail_step, started, text);
            if (s.on_fail == StepEnd::END_RUN) record_run_end(false);
            show_step_failure(s.fail, text);
            if (s.on_fail == StepEnd::END_RUN) return AttemptsEnd::ENDED_AT_ONCE;
            if (s.on_fail == StepEnd::END_ATTEMPTS) return AttemptsEnd::ENDED;
            failed = true;
            break;
        }
        if (!failed) return AttemptsEnd::PASSED;
    }
    ERR_PROCESS();
    return AttemptsEnd::FAILED;
}

// Runs the attempts, then the rows of `closing` once, however the attempts ended (but not
// after StepEnd::END_RUN); a closing row that fails shows its box and goes on (StepEnd::GO_ON)
// or runs ERR_PROCESS first (StepEnd::ERR_PROCESS). Each closing row is recorded in the last
// attempt that ran, so that a run lost in its closing has its failing step like any other.
// `verdict`, when given, is the run's verdict as its flags stand: through the closing, a box
// that waits for the operator commits the run with it before it waits.
template <class Run>
AttemptsEnd run_attempts(std::span<const Step_s<Run>> steps, std::span<const Step_s<Run>> closing,
                         Run &run, void (*start_attempt)(Run &),
                         bool (*verdict)(const Run &) = nullptr) {
    const AttemptsEnd end = run_each_attempt(steps, run, start_attempt);
    if (end == AttemptsEnd::ENDED_AT_ONCE) return end;
    struct VerdictBeforeWaits {
        VerdictBeforeWaits(Run &run, bool (*verdict)(const Run &)) {
            if (verdict) record_verdict_before_waits([&run, verdict] { return verdict(run); });
        }
        ~VerdictBeforeWaits() { record_verdict_before_waits(nullptr); }
    } const judged(run, verdict);
    for (const Step_s<Run> &s : closing) {
        const int64_t started = record_now();
        run.fail_text = nullptr;
        const bool passed = s.work(run);
        if (s.flag != NO_FLAG) run.flags[s.flag] = passed ? 1 : 0;
        if (passed) {
            record_step(s.name, records::PASS, started);
            if (s.pause_ms > 0) plat::delay_ms(s.pause_ms);
            continue;
        }
        const char *text = run.fail_text ? run.fail_text : s.fail.text;
        record_step(s.name, records::FAIL, started, text);
        show_step_failure(s.fail, text);
        if (s.on_fail == StepEnd::ERR_PROCESS) ERR_PROCESS();
    }
    return end;
}
