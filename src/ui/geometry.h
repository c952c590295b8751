// The centring rules of the boxes and windows: half of a 16-bit value taken as unsigned, so a
// text wider than its box wraps round instead of going negative.
#pragma once
#include "screen/font.h"
#include "screen/screen.h"
#include <cstdint>

namespace ui {

// Half of the 16-bit unsigned value v.
inline int half_unsigned(int v) {
    return (int)((uint16_t)v >> 1);
}
// x of a text of `len` characters centred between x1 and x2.
inline int centred_between(int x1, int x2, int len) {
    return half_unsigned(x1 + x2 - scr::CELL_W * len);
}
// x of a text of `len` characters centred on the window.
inline int centred_x(int len) {
    return half_unsigned((CW->width - 1) - scr::CELL_W * len);
}

} // namespace ui
