// Compiled font tables (made at build time from GNU Unifont).
#pragma once
#include <cstdint>

namespace scr {
extern const uint8_t FONT8X16[128][16];      // bytes 0x00-0x7F
extern const uint8_t FONT16X16[94 * 94][32]; // KS X 1001: (hi - 0xA1) * 94 + (lo - 0xA1)
} // namespace scr
