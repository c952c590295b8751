#include "procedures/battery_cal.h"
#include "instruments/psupply.h"
#include "link/serial_port.h"
#include "link/transactions.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "procedures/board_id.h"
#include "procedures/result_files.h"
#include "procedures/run_record.h"
#include "procedures/station_settings.h"
#include "records/recorder.h"
#include "ui/dialogs.h"
#include <cstring>

namespace {

using enum HandsetCommand;
constexpr int POWER_CYCLE_WAIT_MS = 3000;
constexpr int CLEAR_STEPS = 9, CLEAR_STEP_MS = 20;
constexpr int MANUAL_SETTLE_MS = 600;

using Run = BattRun_s;

unsigned char ask(unsigned char *downlinkdata, const char *what, HandsetCommand command,
                  const unsigned char *data, unsigned char length) {
    return MOBILUNUSEMSGGETDATACOM(what, command, data, downlinkdata, length);
}

bool presence(Run &r) {
    return ask(r.downlinkdata, "Verify handset present", VERIFY_HANDSET, nullptr, 0);
}
bool init_analog(Run &r) {
    return ask(r.downlinkdata, "Initialize analog", INIT_ANALOG, nullptr, 0);
}
bool off_reading(Run &r) {
    return take_reading(" POWER OFF 500mAh adjust...", LEVEL_OFF, r.downlinkdata, &r.wrt_batt[0]);
}
bool talk_reading(Run &r) {
    if (!take_reading(" DEDI ALARM 500mAh adjust...", LEVEL_TALK, r.downlinkdata, &r.wrt_batt[1]))
        return false;
    r.wrt_batt[2] = r.wrt_batt[1];
    return true;
}
bool full_reading(Run &r) {
    return take_reading(" FULL 500mAh adjust...", LEVEL_FULL, r.downlinkdata, &r.wrt_batt[3]);
}

bool windows(Run &r) {
    const char *fail = judge_batt_block(
        r.wrt_batt, r.flags, {BATT_OFF_STATE, BATT_TALK_STATE, BATT_IDLE_STATE, BATT_FULL_STATE});
    if (!fail) return true;
    r.fail_text = fail;
    r.fail_step = WINDOW_READING_STEPS[first_outside_window(r.wrt_batt)];
    return false;
}

bool store_block(Run &r) {
    return ask(r.downlinkdata, "Store battery calibration", STORE_BATT_CAL, r.wrt_batt,
               BATT_BLOCK_BYTES);
}

constexpr FailureBox_s quiet(const char *text) {
    return {.text = text};
}

constexpr Step_s<Run> STEPS[] = {
    {.name = "presence",
     .work = presence,
     .fail = quiet(" FAIL..  verify command to handset "),
     .pause_ms = 300},
    {.name = "analog initialisation",
     .flag = BATT_INI_HANDSET,
     .work = init_analog,
     .fail = quiet("FAIL.. initialize analog command to handset "),
     .pause_ms = 300},
    {.name = "OFF reading",
     .flag = BATT_OFF_STATE,
     .work = off_reading,
     .fail = quiet("FAIL.. POWER OFF 500mAh adjust..."),
     .pause_ms = 100},
    {.name = "TALK reading",
     .flag = BATT_TALK_STATE,
     .also_passes = BATT_IDLE_STATE,
     .work = talk_reading,
     .fail = quiet("FAIL.. DEDI ALARM 500mAh adjust..."),
     .pause_ms = 100},
    {.name = "FULL reading",
     .flag = BATT_FULL_STATE,
     .work = full_reading,
     .fail = quiet("FAIL.. FULL 500mAh adjust..."),
     .pause_ms = 100},
    {.name = "acceptance windows",
     .work = windows,
     .fail = quiet("FAIL.. OFF Battery SPEC out..."),
     .pause_ms = 300},
    {.name = "store battery block",
     .flag = BATT_SAVE_BATT,
     .work = store_block,
     .fail = quiet("FAIL.. Save BATTERY data...")},
};
static_assert(every_step_has_work<Run>(STEPS), "every step has its work function");
static_assert(every_flag_has_its_step<Run>(STEPS, BATT_FLAG_COUNT),
              "every result flag is set by a step");

void start_attempt(Run &r) {
    record_attempt(r.retry);
    std::memset(r.wrt_batt, 0, sizeof r.wrt_batt);
    if (r.retry == 1) {
        std::memset(RHARD_TEMP, 0, sizeof RHARD_TEMP);
        for (int i = 0; i < CLEAR_STEPS; ++i) plat::delay_ms(CLEAR_STEP_MS);
        progress_box(" Wait Testing....     ");
        OUTPUTON();
        plat::delay_ms(POWER_CYCLE_WAIT_MS);
    }
    progress_box(" Wait Testing....     ");
}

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

// One step of the manual calibration: its name in the records, an optional prompt the
// operator confirms, the work, and the text shown when it fails.
struct ManualStep_s {
    const char *name;
    const char *prompt;
    bool (*work)(unsigned char *downlinkdata, unsigned char *wrt_batt);
    const char *fail_text;
};

bool manual_verify(unsigned char *dl, unsigned char *) {
    return ask(dl, "Verify handset present", VERIFY_HANDSET, nullptr, 0);
}
bool manual_init(unsigned char *dl, unsigned char *) {
    if (!ask(dl, "Initialize analog", INIT_ANALOG, nullptr, 0)) return false;
    plat::delay_ms(MANUAL_SETTLE_MS);
    return true;
}
bool manual_off(unsigned char *dl, unsigned char *b) {
    return take_reading(nullptr, LEVEL_OFF, dl, &b[0]);
}
bool manual_talk(unsigned char *dl, unsigned char *b) {
    if (!take_reading(nullptr, LEVEL_TALK, dl, &b[1])) return false;
    b[2] = b[1];
    return true;
}
bool manual_full(unsigned char *dl, unsigned char *b) {
    if (!take_reading(nullptr, LEVEL_FULL, dl, &b[3])) return false;
    complete_batt_block(b);
    return true;
}
bool manual_window(unsigned char *b, int w) {
    return inside_window(ACCEPTANCE_WINDOWS[w], b);
}
bool manual_off_window(unsigned char *, unsigned char *b) {
    return manual_window(b, WINDOW_OFF);
}
bool manual_talk_window(unsigned char *, unsigned char *b) {
    return manual_window(b, WINDOW_TALK);
}
bool manual_full_window(unsigned char *, unsigned char *b) {
    return manual_window(b, WINDOW_FULL);
}
bool manual_store(unsigned char *dl, unsigned char *b) {
    return ask(dl, "Store battery calibration", STORE_BATT_CAL, b, BATT_BLOCK_BYTES);
}

const ManualStep_s MANUAL_STEPS[] = {
    {"presence", nullptr, manual_verify, " FAIL..  verify command to handset "},
    {"analog initialisation", nullptr, manual_init, "FAIL.. initialize analog command to handset "},
    {"OFF reading at 3.3 V", " Chang to Power Supply 3.3 Volt", manual_off,
     "FAIL.. Battery1 Off adjust..."},
    {"TALK reading at 3.5 V", " Chang to Power Supply 3.5 Volt", manual_talk,
     "FAIL.. Battery1 Talk adjust..."},
    {"FULL reading at 4.2 V", " Chang to Power Supply 4.2 Volt", manual_full,
     "FAIL.. Battery1 Full adjust..."},
    {"OFF window", nullptr, manual_off_window, "FAIL.. OFF Battery SPEC out..."},
    {"TALK window", nullptr, manual_talk_window, "FAIL.. TALK Battery SPEC out..."},
    {"FULL window", nullptr, manual_full_window, "FAIL.. FULL Battery SPEC out..."},
    {"store battery block", nullptr, manual_store, "FAIL.. Save BATTERY data..."},
};

} // namespace

constinit const std::span<const Step_s<BattRun_s>> BATTERY_ONLY_STEPS = STEPS;

const ResultWindow_s BATTERY_RESULT_WINDOW = {
    .title = "Battery Cal Result",
    .lines = BATTERY_LINES,
    .elapsed_dy = 272,
    .hint_dy = 288,
};

void BATTERYONLY() {
    BattRun_s r{};
    ask_board_id();
    const time_t first = plat::calendar_time();
    record_run_begin(records::BATTERY_CAL_ONLY);
    CLEARCOM(0);
    progress_box(" Wait Reset Power...  ");
    CHANGEBATLEV("3.20");
    OUTPUTONOFF();
    plat::delay_ms(POWER_CYCLE_WAIT_MS);

    const bool passed = run_attempts(BATTERY_ONLY_STEPS, r, start_attempt) == AttemptsEnd::PASSED;

    // committed before the day file is written; its outcome follows
    const ResultValues_s values = {
        .reset_word = 0, .contrast = 0, .block = r.wrt_batt, .version = RHARD_TEMP};
    record_result_lines(BATTERY_RESULT_WINDOW, r.flags, values);
    record_hw_version(RHARD_TEMP, RHARD_TEMP_SIZE);
    record_run_end(passed);

    END_SOUND();
    record_result_file(WRITEBATTERYRESULTFILE(r.wrt_batt, RHARD_TEMP));
    if (STATION_SETTINGS.Power_s()) CHANGEBATLEV("3.20");
    const long secs = elapsed_seconds(first);
    flush_typeahead();
    draw_result_window(BATTERY_RESULT_WINDOW, r.flags, values, secs);
    close_result_window(); // also in jig mode
}

void MANUAL_BATT() {
    ask_board_id();
    unsigned char downlinkdata[BATT_RUN_BUFFER_SIZE] = {};
    unsigned char wrt_batt[BATT_BLOCK_BYTES] = {};
    record_run_begin(records::MANUAL_BATTERY_CAL);
    progress_box(" Start Manual Battery Calibration...");
    for (const ManualStep_s &s : MANUAL_STEPS) {
        const int64_t started = record_now(); // the operator's prompt is part of the step
        if (s.prompt) {
            CLRMSGBOX();
            MSGBOX(s.prompt, PROGRESS_FG, PROGRESS_BG, 1);
        }
        if (s.work(downlinkdata, wrt_batt)) {
            record_step(s.name, records::PASS, started);
            continue;
        }
        record_step(s.name, records::FAIL, started, s.fail_text);
        record_run_end(false); // committed before the box waits for the operator
        CLRMSGBOX();
        MSGBOX(s.fail_text, FAILURE_FG, FAILURE_BG, 1);
        plat::delay_ms(50);
        ERR_SOUND();
        return;
    }
    record_run_end(true);
    END_SOUND();
    record_result_file(WRITEBATTERYRESULTFILE(wrt_batt, nullptr));
    MSGBOX(" Battery Cal All Done...", PROGRESS_FG, PROGRESS_BG, 1);
    CLRMSGBOX();
}
