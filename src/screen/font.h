// Compiled font tables (made at build time from GNU Unifont).
#pragma once
#include <cstdint>

namespace scr {
// One character cell of the text screen: an ASCII glyph fills one, a Hangul glyph two side by
// side. Every box, menu and cursor is laid out in these.
constexpr int CELL_W = 8;
constexpr int CELL_H = 16;
extern const uint8_t FONT8X16[128][CELL_H];          // bytes 0x00-0x7F
extern const uint8_t FONT16X16[94 * 94][2 * CELL_H]; // KS X 1001: (hi - 0xA1) * 94 + (lo - 0xA1)
} // namespace scr
