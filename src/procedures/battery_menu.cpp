#include "procedures/battery_menu.h"
#include "link/transactions.h"
#include "procedures/battery_cal.h"
#include "procedures/calfiles.h"
#include "procedures/procedures.h"
#include "ui/inputboxes.h"
#include "ui/menus.h"
#include "ui/msgtext.h"
#include <cstdio>

void (*batteryonly_hook)() = BATTERYONLY;

namespace {

using enum HandsetCommand;
constexpr int BATT_BUFFER_SIZE = 260; // the first 8 bytes are the battery calibration block

void init_analog(unsigned char *scr, unsigned char *) {
    MOBILMSGCOM(scr, "Sending initialize analog command to handset", INIT_ANALOG, nullptr, 0);
}

void adc_read(unsigned char *scr, unsigned char *) {
    MOBILMSGCOM(scr, "Sending read ADC value read command to handset", READ_BATT_ADC, nullptr, 0);
}

// The request carries 8 bytes the handset does not look at; the decoder of the response asks
// for a file name and saves the block.
void download_file(unsigned char *scr, unsigned char *buffer) {
    MOBILMSGCOM(scr, "Requesting battery calibration data from handset", READ_BATT_CAL, buffer,
                BATT_BLOCK_SIZE);
}

// Eight numbers typed in, the low 8 bits of each stored. One number serves all eight boxes:
// an entry without a number keeps the one before it (0 for the first).
void data_input(unsigned char *scr, unsigned char *buffer) {
    char prompt[100];
    int temp_int = 0;
    for (unsigned char loop = 0; loop < BATT_BLOCK_SIZE; ++loop) {
        std::snprintf(prompt, sizeof prompt, "Enter update battery field batt_adc[%d])", loop);
        GETSCANFBOX(prompt, &temp_int, 15, 4);
        buffer[loop] = (unsigned char)(temp_int & 0xFF);
    }
    MOBILMSGCOM(scr, "Sending battery calibration data update to handset", STORE_BATT_CAL, buffer,
                BATT_BLOCK_SIZE);
}

// Nothing is sent when the file cannot be read; its error lines stay in the message text.
void upload_file(unsigned char *scr, unsigned char *buffer) {
    unsigned char length = 0;
    if (PARSE_BATT_CALIBRATION_DATA_FILE(buffer, &length, scr))
        MOBILMSGCOM(scr, "Sending battery calibration data file to handset", STORE_BATT_CAL, buffer,
                    length);
}

void ta_state(unsigned char *, unsigned char *) {}

void calibration_only(unsigned char *, unsigned char *) {
    if (batteryonly_hook) batteryonly_hook();
}

void (*const ITEM_ACTIONS[])(unsigned char *scr, unsigned char *buffer) = {
    init_analog, adc_read, download_file, data_input, upload_file, ta_state, calibration_only,
};
constexpr int ITEM_COUNT = sizeof ITEM_ACTIONS / sizeof ITEM_ACTIONS[0];

} // namespace

MENU_STATE_T HANDLE_BATT_KEYPRESS(int keypress, unsigned char *scr_buff) {
    MENU_STATE_T return_state = BATT_MENU;
    // Zero at every call: nothing of an earlier item carries over, and the payload of item 2,
    // which the handset ignores, is all zero.
    unsigned char buffer[BATT_BUFFER_SIZE] = {};
    MSG_SCATPRINTF(scr_buff, "-- Uplink --");
    if (keypress >= 0 && keypress < ITEM_COUNT) ITEM_ACTIONS[keypress](scr_buff, buffer);
    return return_state;
}

void BATTERY() {
    MSG_BUFF[0] = '\0';
    HANDLE_BATT_KEYPRESS(chosen_item, reinterpret_cast<unsigned char *>(MSG_BUFF));
}
