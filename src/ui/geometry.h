// Small geometry rules shared by the boxes and windows.
#pragma once
#include <cstdint>
#include <cstring>

// x of a text centred between x1 and x2: half of the 16-bit unsigned value x1 + x2 - 8 * length.
inline int CENTRED_TEXT_X(int x1, int x2, const char *s) {
    const int len = s ? (int)std::strlen(s) : 0;
    return (uint16_t)(x1 + x2 - 8 * len) >> 1;
}
