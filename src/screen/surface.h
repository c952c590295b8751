// The 640 x 480, 16-colour screen surface: one palette index per pixel, and a record of what
// changed since the window last showed it.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace scr {

constexpr int SCREEN_W = 640;
constexpr int SCREEN_H = 480;

struct Rgb {
    uint8_t r, g, b;
};

// Palette loaded at start-up.
extern const std::array<Rgb, 16> PALETTE;

// A rectangle of the surface: first column and row, width and height in pixels.
struct Box {
    int x, y, w, h;
};

struct Surface {
    Surface(); // all of it counts as changed: nothing has been shown yet

    uint8_t px[SCREEN_H][SCREEN_W] = {};
    uint64_t version = 0; // bumped on every change; presenters repaint when it moved

    uint8_t at(int x, int y) const { return px[y][x]; }
    void set(int x, int y, uint8_t c) {
        if (x >= 0 && y >= 0 && x < SCREEN_W && y < SCREEN_H) {
            px[y][x] = c & 0x0F;
            changed(x, y, x, y);
        }
    }
    // Records that the rectangle (x1, y1)-(x2, y2), corners included, was drawn into (the part
    // on the surface), and bumps the version.
    void changed(int x1, int y1, int x2, int y2);
    // The changed area since the last call, as boxes of whole rows whose changed columns
    // overlap (at most max_boxes: beyond that, neighbouring boxes are joined), and forgets it.
    std::vector<Box> take_changes(std::size_t max_boxes);
    bool has_changes() const { return change_y1 <= change_y2; }

  private:
    // Per row the changed columns change_x1 .. change_x2 (x1 > x2: none); rows change_y1 ..
    // change_y2 hold all of them.
    int16_t change_x1[SCREEN_H];
    int16_t change_x2[SCREEN_H];
    int change_y1 = SCREEN_H, change_y2 = -1;
};

Surface &surface();

} // namespace scr
