#include "procedures/battery_block.h"
#include "instruments/psupply.h"
#include "link/transactions.h"
#include "platform/clock.h"
#include "procedures/attempt_loop.h"
#include "procedures/run_record.h"
#include "procedures/station_settings.h"
#include "ui/dialogs.h"

const char *const WINDOW_READING_STEPS[WINDOW_COUNT] = {"OFF reading", "TALK reading",
                                                        "FULL reading"};

unsigned char RHARD_TEMP[RHARD_TEMP_SIZE] = {};

namespace {
using enum HandsetCommand;
constexpr int READING_PAUSE_MS = 1000;
} // namespace

int first_outside_window(const unsigned char *wrt_batt) {
    for (int i = 0; i < WINDOW_COUNT; ++i)
        if (!inside_window(ACCEPTANCE_WINDOWS[i], wrt_batt)) return i;
    return -1;
}

void complete_batt_block(unsigned char *wrt_batt) {
    wrt_batt[4] = wrt_batt[0];
    wrt_batt[5] = wrt_batt[1];
    wrt_batt[6] = wrt_batt[1];
    wrt_batt[7] = wrt_batt[3];
}

const char *judge_batt_block(unsigned char *wrt_batt, unsigned char *flags,
                             const ReadingFlags_s &reading) {
    complete_batt_block(wrt_batt);
    for (int f : {reading.off, reading.talk, reading.idle, reading.full}) flags[f] = 1;
    const int out = first_outside_window(wrt_batt);
    if (out < 0) return nullptr;
    const int window_flag[WINDOW_COUNT] = {reading.off, reading.talk, reading.full};
    flags[window_flag[out]] = 0;
    return ACCEPTANCE_WINDOWS[out].fail_text;
}

unsigned char BATSET(const char *s_volt, unsigned char *downlinkdata) {
    if (STATION_SETTINGS.Power_s()) CHANGEBATLEV(s_volt);
    plat::delay_ms(READING_PAUSE_MS);
    return MOBILUNUSEMSGGETDATACOM("Read battery ADC", READ_BATT_ADC, nullptr, downlinkdata, 0);
}

const BatteryLevel_s LEVEL_OFF = {"3.3", "Battery ADC OFF (3.3 V)", WINDOW_OFF};
const BatteryLevel_s LEVEL_TALK = {"3.5", "Battery ADC TALK (3.5 V)", WINDOW_TALK};
const BatteryLevel_s LEVEL_FULL = {"4.2", "Battery ADC FULL (4.2 V)", WINDOW_FULL};

bool take_reading(const char *box, const BatteryLevel_s &level, unsigned char *downlinkdata,
                  unsigned char *reading) {
    if (box) progress_box(box);
    if (!BATSET(level.s_volt, downlinkdata)) return false;
    *reading = downlinkdata[0];
    record_reading(level, *reading);
    return true;
}
