// The Battery service menu: single handset commands around the battery ADC and the battery
// calibration block, with battery calibration files.
#pragma once
#include <cstdint>

enum MENU_STATE_T : int16_t {
    TOP_MENU = 0,
    RF_MENU = 1,
    MMI_MENU = 2,
    NVR_MENU = 3,
    AUDIO_MENU = 4,
    BATT_MENU = 5,
    QUIT = 6,
};

// Items of the Battery pull-down that BATTERY hands on.
enum BattItem : int {
    BATT_INIT_ANALOG = 0,
    BATT_ADC_READ = 1,
    BATT_DOWNLOAD_FILE = 2,
    BATT_DATA_INPUT = 3,
    BATT_UPLOAD_FILE = 4,
    BATT_TA_STATE = 5,
    BATT_CAL_ONLY = 6,
};

// The battery-only calibration started by item 6 (BATTERYONLY); nothing happens while it is
// not set.
extern void (*batteryonly_hook)();

// Performs the action of item `keypress` on the message text `scr_buff`; returns BATT_MENU.
MENU_STATE_T HANDLE_BATT_KEYPRESS(int keypress, unsigned char *scr_buff);
