/*
 * Keeps, beside the pixels, a per-row span of changed columns, so that a presenter repaints only
 * what was drawn. Drawing code reports rectangles through changed(), which widens the spans;
 * take_changes() turns them into boxes and empties them. One shared surface serves the whole
 * program.
 */
#include "screen/surface.h"
#include <algorithm>

namespace scr {

const std::array<Rgb, 16> PALETTE = {{
    {0, 0, 0},
    {128, 0, 0},
    {0, 128, 0},
    {128, 128, 0},
    {0, 0, 128},
    {128, 0, 128},
    {0, 128, 128},
    {128, 128, 128},
    {192, 192, 192},
    {255, 0, 0},
    {0, 255, 0},
    {255, 255, 0},
    {0, 0, 255},
    {255, 0, 255},
    {0, 255, 255},
    {255, 255, 255},
}};

Surface::Surface() {
    // Start and end lie outside the row in opposite directions, so the first min and max in
    // changed() take over the reported columns.
    std::fill(std::begin(change_x1), std::end(change_x1), (int16_t)SCREEN_W);
    std::fill(std::begin(change_x2), std::end(change_x2), (int16_t)-1);
    changed(0, 0, SCREEN_W - 1, SCREEN_H - 1);
    // The call above bumped the version; counting starts at 0.
    version = 0;
}

void Surface::changed(int x1, int y1, int x2, int y2) {
    // Bumped even when clipping leaves nothing to record.
    ++version;
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, SCREEN_W - 1);
    y2 = std::min(y2, SCREEN_H - 1);
    if (x1 > x2 || y1 > y2) return;
    for (int y = y1; y <= y2; ++y) {
        change_x1[y] = (int16_t)std::min<int>(change_x1[y], x1);
        change_x2[y] = (int16_t)std::max<int>(change_x2[y], x2);
    }
    change_y1 = std::min(change_y1, y1);
    change_y2 = std::max(change_y2, y2);
}

std::vector<Box> Surface::take_changes(size_t max_boxes) {
    std::vector<Box> boxes;
    for (int y = change_y1; y <= change_y2; ++y) {
        const int x1 = change_x1[y], x2 = change_x2[y];
        if (x1 > x2) continue;
        change_x1[y] = SCREEN_W;
        change_x2[y] = -1;
        // Row 10 with columns 5-9 gives {5, 10, 5, 1}; row 11 with 8-20 overlaps it and makes {5,
        // 10, 16, 2}.
        if (!boxes.empty()) {
            Box &b = boxes.back();
            // The row right below a box whose columns overlap it grows that box.
            if (b.y + b.h == y && x1 <= b.x + b.w - 1 && x2 >= b.x) {
                const int nx1 = std::min(b.x, x1), nx2 = std::max(b.x + b.w - 1, x2);
                b = {nx1, b.y, nx2 - nx1 + 1, b.h + 1};
                continue;
            }
        }
        boxes.push_back({x1, y, x2 - x1 + 1, 1});
    }
    change_y1 = SCREEN_H;
    change_y2 = -1;
    // Too many boxes: join each pair of neighbours until they are few enough.
    while (max_boxes > 0 && boxes.size() > max_boxes) {
        std::vector<Box> joined;
        // Each pass halves the list, rounding up: 70 boxes become 35, then 18 for a limit of 32. A
        // joined box may also cover unchanged pixels. A limit of 0 means no joining.
        for (size_t i = 0; i < boxes.size(); i += 2) {
            if (i + 1 == boxes.size()) {
                joined.push_back(boxes[i]);
                break;
            }
            const Box &a = boxes[i], &b = boxes[i + 1];
            const int x1 = std::min(a.x, b.x), x2 = std::max(a.x + a.w, b.x + b.w) - 1;
            const int y1 = std::min(a.y, b.y), y2 = std::max(a.y + a.h, b.y + b.h) - 1;
            joined.push_back({x1, y1, x2 - x1 + 1, y2 - y1 + 1});
        }
        boxes.swap(joined);
    }
    return boxes;
}

Surface &surface() {
    static Surface s;
    return s;
}

} // namespace scr
