// The readings as the station runs them, in a file of their own: a test-only station that
// defines READINGS itself (other windows) is linked without this one.
#include "procedures/battery_block.h"

const Reading_s READINGS[READING_COUNT] = {READING_ROWS[0], READING_ROWS[1], READING_ROWS[2]};
