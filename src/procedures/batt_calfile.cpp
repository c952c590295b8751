// The battery calibration data file: the 8 battery ADC calibration bytes, one per line.
#include "procedures/calfile_common.h"
#include "ui/msgtext.h"

namespace {
constexpr const char *BATT_FILE_PROMPT = "Enter filename for calibration data";
constexpr const char *BATT_TAG = "BatteryADC";
} // namespace

void SAVE_BATT_CALIBRATION_DATA_FILE(unsigned char *batt_cal_buffer, unsigned char length,
                                     unsigned char *scr_buff) {
    if (length < BATT_BLOCK_SIZE) {
        MSG_SCATPRINTF(scr_buff, "-- ERROR : Invalid downlink data length --\n\n");
        return;
    }
    const std::string when = calfile::calendar_text();
    calfile::FileName name;
    calfile::ask_file_name(BATT_FILE_PROMPT, name);
    FILE *f = calfile::open_local(name, "w");
    if (!f) {
        MSG_SCATPRINTF(scr_buff, "-- ERROR : Could not open %s --\n\n", name);
        return;
    }
    calfile::write_header(f, "! EEPROM Battery calibration data file (%s)", name, when, false);
    std::fprintf(f, "%s value\n", BATT_TAG);
    for (unsigned i = 0; i < BATT_BLOCK_SIZE; ++i) {
        MSG_SCATPRINTF(scr_buff, "batt_adc[%02d]:0x%02X\n", i, batt_cal_buffer[i]);
        std::fprintf(f, "0x%02X\n", batt_cal_buffer[i]);
    }
    calfile::close_written(f, name, scr_buff, "-- ERROR : Could not write %s --\n\n");
}

unsigned char PARSE_BATT_CALIBRATION_DATA_FILE(unsigned char *batt_cal_buffer,
                                               unsigned char *length, unsigned char *scr_buff) {
    calfile::FileName name;
    calfile::ask_file_name(BATT_FILE_PROMPT, name);
    FILE *f = calfile::open_local(name, "r");
    if (!f) {
        MSG_SCATPRINTF(scr_buff, "-- ERROR : Could not open %s --\n\n", name);
        return 0;
    }
    unsigned char line[CAL_LINE_SIZE];
    bool ok = GET_NEXT_LINE(f, line, BATT_TAG, scr_buff);
    for (unsigned i = 0; ok && i < BATT_BLOCK_SIZE; ++i) {
        unsigned long value = 0;
        ok = GET_NEXT_LINE(f, line, nullptr, scr_buff);
        if (ok && calfile::parse_hex_values(reinterpret_cast<char *>(line), &value, 1) != 1) {
            MSG_SCATPRINTF(scr_buff,
                           "-- ERROR : Could not parse Battery ADC table data line %d --\n", i);
            std::fputs(reinterpret_cast<char *>(line), stdout);
            ok = false;
        }
        if (ok) batt_cal_buffer[i] = (unsigned char)(value & 0xFF);
    }
    std::fclose(f);
    if (ok) *length = BATT_BLOCK_SIZE;
    return ok ? 1 : 0;
}
