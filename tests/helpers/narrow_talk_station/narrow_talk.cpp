// The readings of the test-only station: the station's own rows, TALK's window ending at 199
// instead of 242.
#include "procedures/battery_block.h"

namespace {
constexpr Reading_s narrowed(Reading_s r) {
    r.high = 199;
    return r;
}
static_assert(READING_ROWS[READING_TALK].high > 199, "the TALK window is narrowed, not widened");
} // namespace

const Reading_s READINGS[READING_COUNT] = {
    READING_ROWS[READING_OFF], narrowed(READING_ROWS[READING_TALK]), READING_ROWS[READING_FULL]};
