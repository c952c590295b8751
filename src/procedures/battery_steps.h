// The rows the board test and Battery Cal Only share: the presence check that opens both
// tables, and the battery part that closes both - the analog initialisation, one reading step
// per reading row (battery_block.h), the judgement of the windows and the storing of the block.
// What differs is the procedure's own: its box texts ("570mAh" or "500mAh") and its result
// flags (BatterySteps_s).
#pragma once
#include "procedures/attempt_loop.h"
#include "procedures/battery_block.h"
#include <array>
#include <cstddef>

// How a procedure shows and flags one reading.
struct ReadingUse_s {
    const char *box;           // the progress box while it is taken
    const char *fail;          // the failure box when the handset gives no reading
    int flag;                  // the reading's result flag: a pass sets it, its window judges it
    int also_passes = NO_FLAG; // a second flag a pass sets (IDLE with TALK)
};

// A procedure's battery part: its flags and, in READINGS order, its uses of the readings.
struct BatterySteps_s {
    int init_flag; // the analog initialisation
    ReadingUse_s readings[READING_COUNT];
    int store_flag; // the storing of the block
};

// Run provides: unsigned char downlinkdata[256], wrt_batt[BATT_BLOCK_BYTES], flags[];
// const char *fail_text, *fail_step (attempt_loop.h). The rows' work functions are lambdas of
// row makers that take the procedure's BatterySteps_s, an object of the procedure's own file:
// so they are that file's own functions, whose addresses a table's static_assert can test
// (GCC's undefined-behaviour sanitizer does not let it test those of a shared template).

// VERIFY HANDSET: the row that opens both tables, 300 ms after a pass.
template <class Run, const BatterySteps_s &part> constexpr Step_s<Run> presence_step() {
    return {.name = "presence",
            .work = [](Run &r) { return verify_handset(r.downlinkdata); },
            .fail = {.text = " FAIL..  verify command to handset "},
            .pause_ms = 300};
}

// The three readings judged: bytes 4 to 7 filled, the reading flags passed, then the flag of the
// first reading outside its window failed, with that window's box; the records name the
// reading's step as the one that failed.
template <class Run, const BatterySteps_s &part> bool judge_windows(Run &r) {
    complete_batt_block(r.wrt_batt);
    for (const ReadingUse_s &u : part.readings) {
        r.flags[u.flag] = 1;
        if (u.also_passes != NO_FLAG) r.flags[u.also_passes] = 1;
    }
    const int out = first_outside_window(r.wrt_batt);
    if (out < 0) return true;
    r.flags[part.readings[out].flag] = 0;
    r.fail_text = READINGS[out].window_fail;
    r.fail_step = READINGS[out].step;
    return false;
}

// The row of reading R: the procedure's box, then the reading; its step's name, the
// procedure's flags and failure box, 100 ms after a pass.
template <class Run, const BatterySteps_s &part, int R> constexpr Step_s<Run> reading_step() {
    constexpr const ReadingUse_s &use = part.readings[R];
    return {.name = READING_ROWS[R].step,
            .flag = use.flag,
            .also_passes = use.also_passes,
            .work =
                [](Run &r) {
                    progress_box(part.readings[R].box);
                    return take_reading(READINGS[R], r.downlinkdata, r.wrt_batt);
                },
            .reading = R,
            .fail = {.text = use.fail},
            .pause_ms = 100};
}

// The battery part, in the order it runs.
template <class Run, const BatterySteps_s &part> constexpr auto battery_steps() {
    return std::to_array<Step_s<Run>>({
        {.name = "analog initialisation",
         .flag = part.init_flag,
         .work = [](Run &r) { return initialize_analog(r.downlinkdata); },
         .fail = {.text = "FAIL.. initialize analog command to handset "},
         .pause_ms = 300},
        reading_step<Run, part, READING_OFF>(),
        reading_step<Run, part, READING_TALK>(),
        reading_step<Run, part, READING_FULL>(),
        {.name = "acceptance windows",
         .work = [](Run &r) { return judge_windows<Run, part>(r); },
         .fail = {.text = nullptr}, // the failing window's
         .pause_ms = 300},
        {.name = "store battery block",
         .flag = part.store_flag,
         .work = [](Run &r) { return store_battery_block(r.downlinkdata, r.wrt_batt); },
         .fail = {.text = "FAIL.. Save BATTERY data..."}},
    });
}

// A table of its parts, in order: the rows as written, with no count.
template <class T, size_t... N> constexpr auto join_rows(const std::array<T, N> &...parts) {
    std::array<T, (N + ...)> all{};
    size_t at = 0;
    auto add = [&](const auto &part) {
        for (const T &row : part) all[at++] = row;
    };
    (add(parts), ...);
    return all;
}
