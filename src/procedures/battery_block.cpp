/*
 * Fills, judges and transmits the battery calibration block. A reading goes from its row in
 * READINGS through BATSET to the handset, and the first answer byte lands in the block. Callers
 * take the three readings before checking windows, and complete the block before storing it.
 */
#include "procedures/battery_block.h"
#include "instruments/psupply.h"
#include "link/transactions.h"
#include "platform/clock.h"
#include "procedures/run_record.h"
#include "procedures/station_settings.h"

unsigned char RHARD_TEMP[RHARD_TEMP_SIZE] = {};

namespace {
using enum HandsetCommand;
constexpr int READING_PAUSE_MS = 1000;
} // namespace

int first_outside_window(const unsigned char *wrt_batt) {
    for (int i = 0; i < READING_COUNT; ++i)
        if (!inside_window(READINGS[i], wrt_batt)) return i;
    return -1;
}

// Byte 6 comes from byte 1, so byte 2 is not consulted. Readings 180, 200 and 70 give 180, 200,
// 200, 70 in both halves.
void complete_batt_block(unsigned char *wrt_batt) {
    wrt_batt[4] = wrt_batt[0];
    wrt_batt[5] = wrt_batt[1];
    wrt_batt[6] = wrt_batt[1];
    wrt_batt[7] = wrt_batt[3];
}

bool verify_handset(unsigned char *downlinkdata) {
    return MOBILUNUSEMSGGETDATACOM("Verify handset present", VERIFY_HANDSET, nullptr, downlinkdata,
                                   0) != 0;
}

bool initialize_analog(unsigned char *downlinkdata) {
    return MOBILUNUSEMSGGETDATACOM("Initialize analog", INIT_ANALOG, nullptr, downlinkdata, 0) != 0;
}

bool store_battery_block(unsigned char *downlinkdata, const unsigned char *wrt_batt) {
    return MOBILUNUSEMSGGETDATACOM("Store battery calibration", STORE_BATT_CAL, wrt_batt,
                                   downlinkdata, BATT_BLOCK_BYTES) != 0;
}

unsigned char BATSET(const char *s_volt, unsigned char *downlinkdata) {
    if (station_settings.Power_s()) CHANGEBATLEV(s_volt);
    // The pause also runs when the station does not switch its supply.
    plat::delay_ms(READING_PAUSE_MS);
    return MOBILUNUSEMSGGETDATACOM("Read battery ADC", READ_BATT_ADC, nullptr, downlinkdata, 0);
}

bool take_reading(const Reading_s &reading, unsigned char *downlinkdata, unsigned char *wrt_batt) {
    // Without an answer the block keeps its earlier bytes.
    if (!BATSET(reading.s_volt, downlinkdata)) return false;
    wrt_batt[reading.byte] = downlinkdata[0];
    if (reading.copy != NO_BYTE) wrt_batt[reading.copy] = downlinkdata[0];
    return true;
}
