// The battery ADC's acceptance windows, in a file of their own: the board test, the battery
// calibrations and the records all take them from here.
#include "procedures/battery_block.h"

const AcceptanceWindow_s ACCEPTANCE_WINDOWS[WINDOW_COUNT] = {
    {.name = "OFF", .byte = 0, .low = 152, .high = 210},
    {.name = "TALK", .byte = 1, .low = 184, .high = 242},
    {.name = "FULL", .byte = 3, .low = 40, .high = 98},
};
