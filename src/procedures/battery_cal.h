// The battery calibrations on their own: the automatic one (the battery part of the board
// test, with its two attempts, record and result window) and the manual one, where the
// operator sets each voltage and confirms with a key (one attempt, no result window).
#pragma once
#include "procedures/attempt_loop.h"
#include "procedures/battery_block.h"
#include "procedures/result_window.h"
#include <span>

enum BattFlag : int {
    BATT_INI_HANDSET,
    BATT_OFF_STATE,
    BATT_TALK_STATE,
    BATT_IDLE_STATE,
    BATT_FULL_STATE,
    BATT_SAVE_BATT,
    BATT_FLAG_COUNT
};

constexpr int BATT_RUN_BUFFER_SIZE = 256;

// The locals of one Battery Cal Only run.
struct BattRun_s {
    unsigned char downlinkdata[BATT_RUN_BUFFER_SIZE]; // response data of the last transaction
    unsigned char wrt_batt[BATT_BLOCK_BYTES];
    int retry;
    unsigned char flags[BATT_FLAG_COUNT];
    const char *fail_text;
    const char *fail_step; // set by a step whose failure is an earlier row's (the records)
};

extern const std::span<const Step_s<BattRun_s>> BATTERY_ONLY_STEPS;
extern const ResultWindow_s BATTERY_RESULT_WINDOW;

void BATTERYONLY(); // Battery menu item 6 " Battery Cal Only   "
void MANUAL_BATT(); // Battery menu item 7 " Manual Battery Cal "
