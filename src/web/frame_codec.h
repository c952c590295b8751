// The live screen on the wire: what changed between two frames of palette indexes, as
// rectangles of run-length coded pixels in one binary WebSocket message.
//
// Message: u8 kind (1), u8 0, u16 count, then count rectangles of
//   u16 x, u16 y, u16 w, u16 h, u32 n, n run bytes;
// all little-endian. A run byte is (length - 1) << 4 | colour, length 1-16, and the runs fill
// the rectangle row by row. When most of the screen changed, one rectangle covers it whole.
#pragma once
#include "screen/surface.h"
#include <cstddef>
#include <cstdint>
#include <vector>

namespace web {

using Frame = std::vector<uint8_t>; // SCREEN_W * SCREEN_H palette indexes, row by row

constexpr uint8_t MSG_RECTS = 1;
constexpr int TILE_W = 16, TILE_H = 16; // the grid changes are found on (text cells are 8 x 16)

struct Rect {
    int x, y, w, h;
};

// Rectangles covering every pixel where `now` differs from `before` (empty: no change).
// Dirty tiles are joined along a tile row, then runs of the same columns down the rows; when
// more than `full_share` of the tiles changed, the one rectangle of the whole screen.
std::vector<Rect> changed_rects(const Frame &before, const Frame &now, double full_share = 0.5);

// The message that brings a page from `before` to `now`; empty when nothing changed.
std::vector<uint8_t> encode_update(const Frame &before, const Frame &now);
// The message that draws the whole of `now`.
std::vector<uint8_t> encode_full(const Frame &now);

// Applies a message to a frame (the page's decoder, for tests). False on a malformed message,
// which leaves the frame as far as it was drawn.
bool apply_update(Frame &frame, const uint8_t *msg, size_t len);

Frame frame_of(const scr::Surface &s);

} // namespace web
