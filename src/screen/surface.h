// The 640 x 480, 16-colour screen surface: one palette index per pixel.
#pragma once
#include <array>
#include <cstdint>

namespace scr {

constexpr int SCREEN_W = 640;
constexpr int SCREEN_H = 480;

struct Rgb {
    uint8_t r, g, b;
};

// Palette loaded at start-up.
extern const std::array<Rgb, 16> PALETTE;

struct Surface {
    uint8_t px[SCREEN_H][SCREEN_W] = {};
    uint64_t version = 0; // bumped on every change; presenters repaint when it moved

    uint8_t at(int x, int y) const { return px[y][x]; }
    void set(int x, int y, uint8_t c) {
        if (x >= 0 && y >= 0 && x < SCREEN_W && y < SCREEN_H) px[y][x] = c & 0x0F;
    }
};

Surface &surface();

} // namespace scr
