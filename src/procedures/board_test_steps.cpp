// The steps of the board test, in the order they run. Each step does its request and what a
// pass leaves behind (the reset word, the read-back version, a reading); the table says what a
// failure shows and does.
#include "link/transactions.h"
#include "procedures/battery_steps.h"
#include "procedures/board_test.h"
#include "procedures/calfiles.h"
#include "procedures/hw_version.h"
#include "procedures/run_record.h"
#include "procedures/station_settings.h"
#include <cstring>

namespace {

using enum HandsetCommand;

constexpr unsigned char EEPROM_FULL_RESET = 0x00; // selectors of READ EEPROM_OFFSET
constexpr unsigned char EEPROM_LCD_CONTRAST = 0x16;

using Run = BoardRun_s;

unsigned char ask(Run &r, const char *what, HandsetCommand command, const unsigned char *data,
                  unsigned char length) {
    return MOBILUNUSEMSGGETDATACOM(what, command, data, r.downlinkdata, length);
}

// The reset word 0x2767 and zeros up to the size of the reset item.
bool eeprom_full_reset(Run &r) {
    r.temp_byte = EEPROM_FULL_RESET;
    if (!ask(r, "Read EEPROM offset", READ_EEPROM_OFFSET, &r.temp_byte, 1)) return false;
    std::memset(r.buffer, 0, sizeof r.buffer);
    r.buffer[0] = EEPROM_RESET_WORD & 0xFF;
    r.buffer[1] = EEPROM_RESET_WORD >> 8;
    if (!eeprom_item_fits(r.downlinkdata)) return false;
    const unsigned offset = r.downlinkdata[0] + 256u * r.downlinkdata[1];
    const unsigned size = r.downlinkdata[2] + 256u * r.downlinkdata[3];
    E2P_WRITE(offset, size, r.buffer);
    return true;
}

bool wap_reset(Run &r) {
    MSGBOX("Wap Resetting... Wait", WAIT_FG, WAIT_BG, 0);
    return ask(r, "WAP reset", WAP_RESET, nullptr, 0);
}

bool lcd_wanted(const Run &) {
    return station_settings.WrLcdFlag() == 1;
}

bool lcd_contrast(Run &r) {
    plat::delay_ms(500);
    r.temp_byte = EEPROM_LCD_CONTRAST;
    if (!ask(r, "Read EEPROM offset", READ_EEPROM_OFFSET, &r.temp_byte, 1)) return false;
    r.lcd_temp[0] = lcd_contrast_byte(station_settings.Lcd_cont);
    r.lcd_temp[1] = 0;
    return E3P_WACCESS(r.downlinkdata, r.lcd_temp, sizeof r.lcd_temp);
}

bool version_write(Run &r) {
    return write_hw_version(r.downlinkdata);
}

// Sends the first byte of `buffer`, which the reset step left at 0x67.
bool version_read(Run &r) {
    if (!read_hw_version(r.buffer[0], r.downlinkdata)) return false;
    std::memcpy(RHARD_TEMP, r.downlinkdata, RHARD_TEMP_SIZE);
    record_hw_version(RHARD_TEMP, RHARD_TEMP_SIZE); // kept by a run cut short after it
    return true;
}

// The flag stays as it was when the file cannot be read: a later upload stands on the
// outcome of the last one that sent the data.
bool upload(Run &r) {
    if (UNMSG_PARSE_CALIBRATION_DATA_FIL(r.buffer, &r.length))
        r.flags[CAL_SAVE] = ask(r, "Upload calibration data", UPLOAD_CAL_DATA, r.buffer, r.length);
    return r.flags[CAL_SAVE] != 0;
}

// Scope 0, year (word, low byte first), month, day, hour, minute, second of the PC's clock.
bool clock_write(Run &r) {
    const std::tm t = plat::local_time();
    const unsigned year = (unsigned)(t.tm_year + 1900);
    const unsigned char block[8] = {0x00,
                                    (unsigned char)(year & 0xFF),
                                    (unsigned char)(year >> 8),
                                    (unsigned char)(t.tm_mon + 1),
                                    (unsigned char)t.tm_mday,
                                    (unsigned char)t.tm_hour,
                                    (unsigned char)t.tm_min,
                                    (unsigned char)t.tm_sec};
    std::memcpy(r.buffer, block, sizeof block);
    plat::delay_ms(50);
    return ask(r, "RTC store", RTC_STORE, r.buffer, sizeof block);
}

bool clock_read(Run &r) {
    const unsigned char scope = 0x00;
    return ask(r, "RTC read", RTC_READ, &scope, 1);
}

// Year (two bytes), month, day, hour and minute of the block against the answer: one equal
// pair sets the flag, which then stays for the run, and the step passes on the flag: an
// attempt 2 whose clock differs in every field passes when attempt 1 set it.
bool clock_compare(Run &r) {
    for (int i = 0; i < 6; ++i)
        if (r.buffer[1 + i] == r.downlinkdata[i]) r.flags[COMP_RTC] = 1;
    return r.flags[COMP_RTC] != 0;
}

constexpr FailureBox_s quiet(const char *text, int pause_ms = 50) {
    return {.text = text, .pause_ms = pause_ms};
}

constexpr BatterySteps_s BATTERY_PART = {
    .init_flag = INI_HANDSET,
    .readings = {{.box = " POWER OFF 570mAh adjust...",
                  .fail = "FAIL.. POWER OFF 570mAh adjust...",
                  .flag = OFF_STATE},
                 {.box = " Talk ALARM 570mAh adjust...",
                  .fail = "FAIL.. DEDI ALARM 570mAh adjust...",
                  .flag = TALK_STATE,
                  .also_passes = IDLE_STATE},
                 {.box = " FULL 570mAh adjust...",
                  .fail = "FAIL.. FULL 570mAh adjust...",
                  .flag = FULL_STATE}},
    .store_flag = SAVE_BATT,
};

// Between the presence check and the battery part.
constexpr Step_s<Run> OWN_STEPS[] = {
    {.name = "EEPROM full reset",
     .flag = MMI_STATE,
     .work = eeprom_full_reset,
     .fail = {.text = " FAIL..  E2prom Full reset to handset ",
              .wait = BoxWait::YES,
              .erase_first = true,
              .sound = Sound::AFTER_BOX,
              .pause_ms = 0},
     .on_fail = StepEnd::END_RUN,
     .pause_ms = 1000},
    {.name = "WAP reset",
     .flag = WAP_RESET_FLAG,
     .work = wap_reset,
     .fail = {.text = " Fail to Wap Reset",
              .fg = 15,
              .wait = BoxWait::UNLESS_ROBOT_READER,
              .erase_first = true,
              .sound = Sound::BEFORE_BOX,
              .pause_ms = 0},
     .on_fail = StepEnd::END_ATTEMPTS,
     .pause_ms = 2000},
    {.name = "LCD contrast",
     .flag = LCD_FLAG,
     .applies = lcd_wanted,
     .work = lcd_contrast,
     .fail = {.text = " Fail LCD contrast read ", .fg = 15, .wait = BoxWait::YES}},
    {.name = "hardware-version write",
     .flag = WHARD_FLAG,
     .work = version_write,
     .fail = quiet(" FAIL..  Write Hard ver.. ", 100),
     .pause_ms = 300},
    {.name = "hardware-version read",
     .work = version_read,
     .fail = {.text = " FAIL..  Read Hard ver... ",
              .wait = BoxWait::YES,
              .erase_first = true,
              .sound = Sound::AFTER_BOX,
              .pause_ms = 0},
     .on_fail = StepEnd::END_RUN,
     .pause_ms = 600},
    {.name = "default calibration upload",
     .flag = CAL_SAVE,
     .work = upload,
     .fail = quiet(" FAIL..  Cal data upload "),
     .pause_ms = 300},
    {.name = "clock write",
     .flag = WRT_RTC,
     .work = clock_write,
     .fail = {.text = "FAIL.. Write RTC setting to handset ", .wait = BoxWait::YES},
     .pause_ms = 300},
    {.name = "clock read",
     .work = clock_read,
     .fail = quiet("FAIL.. Read RTC to handset "),
     .pause_ms = 300},
    {.name = "clock comparison",
     .flag = COMP_RTC,
     .work = clock_compare,
     .fail = quiet("FAIL.. Difference RTC setting "),
     .pause_ms = 300},
};
constexpr auto STEPS = join_rows(std::array{presence_step<Run, BATTERY_PART>()},
                                 std::to_array(OWN_STEPS), battery_steps<Run, BATTERY_PART>());
static_assert(every_step_has_work<Run>(STEPS), "every step has its work function");
static_assert(every_flag_has_its_step<Run>(STEPS, BOARD_FLAG_COUNT),
              "every result flag is set by a step");

// After the attempts, however they ended: the default calibration data uploaded twice; when
// both succeed the block is sent twice.
constexpr Step_s<Run> CLOSING[] = {
    {.name = "final calibration upload",
     .flag = CAL_SAVE,
     .work = upload,
     .fail = quiet(" FAIL..  Cal data upload "),
     .on_fail = StepEnd::GO_ON,
     .pause_ms = 300},
    {.name = "second final calibration upload",
     .flag = CAL_SAVE,
     .work = upload,
     .fail = quiet(" FAIL..  Cal data upload "),
     .on_fail = StepEnd::ERR_PROCESS,
     .pause_ms = 300},
};
static_assert(every_step_has_work<Run>(CLOSING), "every step has its work function");

} // namespace

constinit const std::span<const Step_s<BoardRun_s>> BOARD_STEPS = STEPS;
constinit const std::span<const Step_s<BoardRun_s>> BOARD_CLOSING_STEPS = CLOSING;
