// The readings as the station runs them. Their windows are those of the limit set the station
// runs (window_of, battery_block.h); the rows' own are the built-in set's.
#include "procedures/battery_block.h"

const Reading_s READINGS[READING_COUNT] = {READING_ROWS[0], READING_ROWS[1], READING_ROWS[2]};
