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
    // A battery file never replaces the default NVR calibration file.
    plat::DosSave save;
    if (!calfile::begin_save(name, save, true)) {
        MSG_SCATPRINTF(scr_buff, "-- ERROR : Could not open %s --\n\n", name);
        return;
    }
    calfile::write_header(save.f, "! EEPROM Battery calibration data file (%s)", name, when, false);
    std::fprintf(save.f, "%s value\n", BATT_TAG);
    for (unsigned i = 0; i < BATT_BLOCK_SIZE; ++i)
        std::fprintf(save.f, "0x%02X\n", batt_cal_buffer[i]);
    // The file is finished before the values are listed, so that a failed write is reported
    // above them, where the window shows it without scrolling.
    calfile::close_written(save, name, scr_buff, "-- ERROR : Could not write %s --\n\n");
    for (unsigned i = 0; i < BATT_BLOCK_SIZE; ++i)
        MSG_SCATPRINTF(scr_buff, "batt_adc[%02d]:0x%02X\n", i, batt_cal_buffer[i]);
}

unsigned char PARSE_BATT_CALIBRATION_DATA_FILE(unsigned char *batt_cal_buffer,
                                               unsigned char *length, unsigned char *scr_buff) {
    calfile::FileName name;
    calfile::ask_file_name(BATT_FILE_PROMPT, name);
    FILE *f = calfile::open_local(name);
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
