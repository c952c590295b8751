// The battery ADC's acceptance windows, in a file of their own: the board test, the battery
// calibrations and the records all take them from here.
#include "procedures/battery_block.h"

const AcceptanceWindow_s ACCEPTANCE_WINDOWS[WINDOW_COUNT] = {
    {.name = "OFF",
     .byte = 0,
     .low = 152,
     .high = 210,
     .fail_text = "FAIL.. OFF Battery SPEC out..."},
    {.name = "TALK",
     .byte = 1,
     .low = 184,
     .high = 242,
     .fail_text = "FAIL.. TALK 570mAh SPEC out..."},
    {.name = "FULL",
     .byte = 3,
     .low = 40,
     .high = 98,
     .fail_text = "FAIL.. FULL Battery SPEC out..."},
};
