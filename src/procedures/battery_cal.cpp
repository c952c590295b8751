/*
 * Calibrates the battery readings of a handset, either automatically or with an operator setting
 * the voltages. The automatic path gives a step table built at compile time to the attempt loop,
 * then passes the collected flags and block to the closing. The manual path walks its own table
 * once and leaves at the first failure. Each path keeps its state in a zeroed local struct, which
 * its steps share.
 */
#include "procedures/battery_cal.h"
#include "platform/clock.h"
#include "procedures/automatic_run.h"
#include "procedures/battery_steps.h"
#include "procedures/board_id.h"
#include "procedures/result_files.h"
#include "procedures/run_record.h"
#include "records/recorder.h"
#include "ui/dialogs.h"
#include <cstring>
#include <string>

namespace {

constexpr int MANUAL_SETTLE_MS = 600;

using Run = BattRun_s;

// The TALK reading fills bytes 1 and 2 of the block, so its pass sets the IDLE flag as well. No
// other entry here names BATT_IDLE_STATE, and the flag check on STEPS needs a row for it.
constexpr BatterySteps_s BATTERY_PART = {
    .init_flag = BATT_INI_HANDSET,
    .readings = {{.box = " POWER OFF 500mAh adjust...",
                  .fail = "FAIL.. POWER OFF 500mAh adjust...",
                  .flag = BATT_OFF_STATE},
                 {.box = " DEDI ALARM 500mAh adjust...",
                  .fail = "FAIL.. DEDI ALARM 500mAh adjust...",
                  .flag = BATT_TALK_STATE,
                  .also_passes = BATT_IDLE_STATE},
                 {.box = " FULL 500mAh adjust...",
                  .fail = "FAIL.. FULL 500mAh adjust...",
                  .flag = BATT_FULL_STATE}},
    .store_flag = BATT_SAVE_BATT,
};

constexpr auto STEPS =
    join_rows(std::array{presence_step<Run, BATTERY_PART>()}, battery_steps<Run, BATTERY_PART>());
static_assert(every_step_has_work<Run>(STEPS), "every step has its work function");
static_assert(every_flag_has_its_step<Run>(STEPS, BATT_FLAG_COUNT),
              "every result flag is set by a step");

// The loop calls this before the first row of an attempt, with r.retry already set. Clearing the
// block keeps readings of a failed first attempt out of the second.
void start_attempt(Run &r) {
    start_automatic_attempt(r.retry, r.wrt_batt);
}

// Block byte n is drawn at dy 112 + 16 * n, so byte 7 is at 224. The Battery2 lines reuse the
// Battery1 flags because their bytes are copies, with no reading of their own.
const ResultLine_s BATTERY_LINES[] = {
    {.dy = 96, .text = "initialize handset command", .flag = BATT_INI_HANDSET},
    {.dy = 112,
     .text = "Battery1 Icon OFF    [%3d]",
     .value = LineValue::BLOCK_BYTE,
     .arg = 0,
     .flag = BATT_OFF_STATE},
    {.dy = 128,
     .text = "Battery1 Icon TALK   [%3d]",
     .value = LineValue::BLOCK_BYTE,
     .arg = 1,
     .flag = BATT_TALK_STATE},
    {.dy = 144,
     .text = "Battery1 Icon IDLE   [%3d]",
     .value = LineValue::BLOCK_BYTE,
     .arg = 2,
     .flag = BATT_IDLE_STATE},
    {.dy = 160,
     .text = "Battery1 Icon FULL   [%3d]",
     .value = LineValue::BLOCK_BYTE,
     .arg = 3,
     .flag = BATT_FULL_STATE},
    {.dy = 176,
     .text = "Battery2 Icon OFF    [%3d]",
     .value = LineValue::BLOCK_BYTE,
     .arg = 4,
     .flag = BATT_OFF_STATE},
    {.dy = 192,
     .text = "Battery2 Icon TALK   [%3d]",
     .value = LineValue::BLOCK_BYTE,
     .arg = 5,
     .flag = BATT_TALK_STATE},
    {.dy = 208,
     .text = "Battery2 Icon IDLE   [%3d]",
     .value = LineValue::BLOCK_BYTE,
     .arg = 6,
     .flag = BATT_IDLE_STATE},
    {.dy = 224,
     .text = "Battery2 Icon FULL   [%3d]",
     .value = LineValue::BLOCK_BYTE,
     .arg = 7,
     .flag = BATT_FULL_STATE},
    {.dy = 240, .text = "Save Battery code         ", .flag = BATT_SAVE_BATT},
};

// The manual calibration's own locals.
struct ManualRun_s {
    // Shared by all transactions of the run, so a reading must be copied to wrt_batt before the
    // next request.
    unsigned char downlinkdata[BATT_RUN_BUFFER_SIZE];
    unsigned char wrt_batt[BATT_BLOCK_BYTES];
};

// One step of the manual calibration: its name in the records, the reading it takes or judges,
// the work, and the text shown when it fails. A row without a name takes its reading after the
// operator has set the supply to the reading's level and confirmed it; its name ("<the
// reading's step> at <its level> V") and its prompt are made from the reading's row.
struct ManualStep_s {
    const char *name;
    // Must be a valid index when name is null, because MANUAL_BATT then looks up READINGS with it
    // unchecked. Rows that leave it at -1 have work functions that ignore it.
    int reading = -1; // ReadingIndex
    bool (*work)(ManualRun_s &, int reading);
    const char *fail_text;
};

bool manual_verify(ManualRun_s &m, int) {
    return verify_handset(m.downlinkdata);
}
bool manual_init(ManualRun_s &m, int) {
    if (!initialize_analog(m.downlinkdata)) return false;
    plat::delay_ms(MANUAL_SETTLE_MS);
    return true;
}
bool manual_reading(ManualRun_s &m, int reading) {
    return take_reading(READINGS[reading], m.downlinkdata, m.wrt_batt);
}
// Sends nothing to the handset: it judges the byte already in the block, so the matching reading
// row has to come earlier.
bool manual_window(ManualRun_s &m, int reading) {
    return inside_window(READINGS[reading], m.wrt_batt);
}
bool manual_store(ManualRun_s &m, int) {
    // The readings fill only bytes 0 to 3; the copies must be made before the whole block is sent.
    complete_batt_block(m.wrt_batt);
    return store_battery_block(m.downlinkdata, m.wrt_batt);
}

// Row order matters: all three voltages are read before the first window is judged, and the store
// comes last. With the built-in OFF window of 152 .. 210, a reading of 151 stops the run at "OFF
// window", after the 4.2 V reading but before anything is stored.
const ManualStep_s MANUAL_STEPS[] = {
    {.name = "presence", .work = manual_verify, .fail_text = " FAIL..  verify command to handset "},
    {.name = "analog initialisation",
     .work = manual_init,
     .fail_text = "FAIL.. initialize analog command to handset "},
    {.name = nullptr,
     .reading = READING_OFF,
     .work = manual_reading,
     .fail_text = "FAIL.. Battery1 Off adjust..."},
    {.name = nullptr,
     .reading = READING_TALK,
     .work = manual_reading,
     .fail_text = "FAIL.. Battery1 Talk adjust..."},
    {.name = nullptr,
     .reading = READING_FULL,
     .work = manual_reading,
     .fail_text = "FAIL.. Battery1 Full adjust..."},
    {.name = "OFF window",
     .reading = READING_OFF,
     .work = manual_window,
     .fail_text = "FAIL.. OFF Battery SPEC out..."},
    {.name = "TALK window",
     .reading = READING_TALK,
     .work = manual_window,
     .fail_text = "FAIL.. TALK Battery SPEC out..."},
    {.name = "FULL window",
     .reading = READING_FULL,
     .work = manual_window,
     .fail_text = "FAIL.. FULL Battery SPEC out..."},
    {.name = "store battery block",
     .work = manual_store,
     .fail_text = "FAIL.. Save BATTERY data..."},
};

} // namespace

// The span only points at STEPS, which has static storage; constinit makes it usable before any
// dynamic initialisation.
constinit const std::span<const Step_s<BattRun_s>> BATTERY_ONLY_STEPS = STEPS;

const ResultWindow_s BATTERY_RESULT_WINDOW = {
    .title = "Battery Cal Result",
    .lines = BATTERY_LINES,
    .elapsed_dy = 272,
    .hint_dy = 288,
};

void BATTERYONLY() {
    BattRun_s r{};
    const time_t first = open_automatic_run(records::BATTERY_CAL_ONLY);
    // The empty braces mean no closing rows. Any end other than PASSED counts as a failed run.
    const bool passed =
        run_attempts(BATTERY_ONLY_STEPS, {}, r, start_attempt) == AttemptsEnd::PASSED;
    // No line of BATTERY_LINES shows the reset word or the contrast, so both are passed as 0.
    const ResultValues_s values = {
        .reset_word = 0, .contrast = 0, .block = r.wrt_batt, .version = RHARD_TEMP};
    close_automatic_run(BATTERY_RESULT_WINDOW, r.flags, values, passed, first);
    close_result_window(); // also in jig mode
}

// The run record is begun once and ended once on either way out: with false at the first failing
// row, with true after the last.
void MANUAL_BATT() {
    ask_board_id();
    ManualRun_s m{};
    record_run_begin(records::MANUAL_BATTERY_CAL);
    progress_box(" Start Manual Battery Calibration...");
    for (const ManualStep_s &s : MANUAL_STEPS) {
        const int64_t started = record_now(); // the operator's prompt is part of the step
        // A std::string must not be built from a null pointer, hence the empty text until the name
        // is made below. The TALK row becomes "TALK reading at 3.5 V".
        std::string name = s.name ? s.name : "";
        if (!s.name) {
            const Reading_s &level = READINGS[s.reading];
            name = std::string(level.step) + " at " + level.s_volt + " V";
            const std::string prompt =
                std::string(" Chang to Power Supply ") + level.s_volt + " Volt";
            CLRMSGBOX();
            // The last argument makes the box wait, so the reading starts only after the operator
            // has confirmed the voltage.
            MSGBOX(prompt.c_str(), PROGRESS_FG, PROGRESS_BG, 1);
        }
        if (s.work(m, s.reading)) {
            // a row that takes a reading records it (the window rows judge it again for the
            // operator's box, by the same window)
            if (!s.name) record_reading(READINGS[s.reading], m.wrt_batt[READINGS[s.reading].byte]);
            record_step(name.c_str(), records::PASS, started);
            continue;
        }
        record_step(name.c_str(), records::FAIL, started, s.fail_text);
        record_run_end(false); // committed before the box waits for the operator
        CLRMSGBOX();
        MSGBOX(s.fail_text, FAILURE_FG, FAILURE_BG, 1);
        plat::delay_ms(50);
        ERR_SOUND();
        // Leaving here skips the remaining rows and the result file, which is written only after a
        // full pass.
        return;
    }
    record_run_end(true);
    END_SOUND();
    // The store step has completed m.wrt_batt by now, so the file function receives all eight
    // bytes.
    record_result_file(WRITEBATTERYRESULTFILE(m.wrt_batt, nullptr));
    MSGBOX(" Battery Cal All Done...", PROGRESS_FG, PROGRESS_BG, 1);
    CLRMSGBOX();
}
