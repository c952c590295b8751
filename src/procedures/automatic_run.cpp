/*
 * Brackets the attempts of an automatic procedure: one call opens the run, one starts each attempt
 * and one closes it. The read-back version in RHARD_TEMP is shared with the steps between them,
 * and the start time from the opening must be handed to the closing.
 */
#include "procedures/automatic_run.h"
#include "instruments/psupply.h"
#include "link/serial_port.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "procedures/attempt_loop.h"
#include "procedures/battery_block.h"
#include "procedures/board_id.h"
#include "procedures/result_files.h"
#include "procedures/run_record.h"
#include "procedures/station_settings.h"
#include "ui/dialogs.h"
#include <cstring>

namespace {
constexpr int POWER_CYCLE_WAIT_MS = 3000;
constexpr int CLEAR_STEPS = 9, CLEAR_STEP_MS = 20; // clearing the version before attempt 2
} // namespace

time_t open_automatic_run(const char *procedure) {
    ask_board_id();
    // Taken after the board id is entered, so the operator's typing does not count as run time.
    const time_t first = plat::calendar_time();
    record_run_begin(procedure);
    CLEARCOM(0);
    progress_box(" Wait Reset Power...  ");
    CHANGEBATLEV("3.20");
    OUTPUTONOFF();
    plat::delay_ms(POWER_CYCLE_WAIT_MS);
    return first;
}

void start_automatic_attempt(int retry, unsigned char *wrt_batt) {
    record_attempt(retry);
    std::memset(wrt_batt, 0, BATT_BLOCK_BYTES);
    if (retry == 1) {
        // Keeps a version read in the first attempt from being recorded as the second's.
        std::memset(RHARD_TEMP, 0, sizeof RHARD_TEMP);
        // 9 pauses of 20 ms, 180 ms in all.
        for (int i = 0; i < CLEAR_STEPS; ++i) plat::delay_ms(CLEAR_STEP_MS);
        progress_box(" Wait Testing....     ");
        OUTPUTON();
        plat::delay_ms(POWER_CYCLE_WAIT_MS);
    }
    progress_box(" Wait Testing....     ");
}

long close_automatic_run(const ResultWindow_s &w, const unsigned char *flags,
                         const ResultValues_s &values, bool passed, time_t first) {
    record_result_lines(w, flags, values);
    record_hw_version(RHARD_TEMP, RHARD_TEMP_SIZE);
    record_run_end(passed);

    END_SOUND();
    record_result_file(WRITEBATTERYRESULTFILE(values.block, RHARD_TEMP));
    if (STATION_SETTINGS.Power_s()) CHANGEBATLEV("3.20");
    // Measured after the tune and the day file, so their time is included.
    const long secs = elapsed_seconds(first);
    flush_typeahead();
    draw_result_window(w, flags, values, secs);
    return secs;
}
