// The battery readings as rows of an automatic procedure's step table: one reading step and one
// judgement of the windows, made from the reading rows (battery_block.h) and from how the
// procedure shows each reading - its box texts ("570mAh" or "500mAh") and its result flags.
#pragma once
#include "procedures/attempt_loop.h"
#include "procedures/battery_block.h"

// How a procedure shows and flags one reading.
struct ReadingUse_s {
    const char *box;           // the progress box while it is taken
    const char *fail;          // the failure box when the handset gives no reading
    int flag;                  // the reading's result flag: a pass sets it, its window judges it
    int also_passes = NO_FLAG; // a second flag a pass sets (IDLE with TALK)
};
// A procedure's uses of the readings, in READINGS order.
using ReadingUses = ReadingUse_s[READING_COUNT];

// Run provides: unsigned char downlinkdata[256], wrt_batt[BATT_BLOCK_BYTES], flags[];
// const char *fail_text, *fail_step (attempt_loop.h). The work functions are lambdas: GCC's
// undefined-behaviour sanitizer does not let a table's static_assert see a function template's
// address as non-null.

// The row of reading R: the procedure's box, then the reading; its step's name, the
// procedure's flags and failure box, 100 ms after a pass.
template <class Run, const ReadingUses &uses, int R> constexpr Step_s<Run> reading_step() {
    return {.name = READING_ROWS[R].step,
            .flag = uses[R].flag,
            .also_passes = uses[R].also_passes,
            .work =
                [](Run &r) {
                    progress_box(uses[R].box);
                    return take_reading(READINGS[R], r.downlinkdata, r.wrt_batt);
                },
            .fail = {.text = uses[R].fail},
            .pause_ms = 100};
}

// The three readings judged: bytes 4 to 7 filled, the reading flags passed, then the flag of the
// first reading outside its window failed, with that window's box; the records name the
// reading's step as the one that failed.
template <class Run, const ReadingUses &uses> bool judge_windows(Run &r) {
    complete_batt_block(r.wrt_batt);
    for (const ReadingUse_s &u : uses) {
        r.flags[u.flag] = 1;
        if (u.also_passes != NO_FLAG) r.flags[u.also_passes] = 1;
    }
    const int out = first_outside_window(r.wrt_batt);
    if (out < 0) return true;
    r.flags[uses[out].flag] = 0;
    r.fail_text = READINGS[out].window_fail;
    r.fail_step = READINGS[out].step;
    return false;
}

// The judgement's row; its failure box takes the failing window's text.
template <class Run, const ReadingUses &uses> constexpr Step_s<Run> windows_step() {
    return {.name = "acceptance windows",
            .work = [](Run &r) { return judge_windows<Run, uses>(r); },
            .fail = {.text = nullptr},
            .pause_ms = 300};
}
