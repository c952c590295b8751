// The live screen's messages: whatever changed between two frames, the page's decoder brings
// the old frame to the new one exactly, and sends no more than the changed tiles.
#include "web/frame_codec.h"
#include <gtest/gtest.h>
#include <random>

using namespace web;

namespace {

// Checks the frame encoder and decoder against each other: a message made from an old and a new
// frame is applied to a copy of the old one, which must then equal the new one. Frames are flat
// arrays of one colour byte per pixel, row after row, made by blank and painted by fill. Further
// tests measure the rectangles the encoder picks and feed the decoder damaged messages that it
// must turn down.
Frame blank(uint8_t c = 0) {
    return Frame((size_t)scr::SCREEN_W * scr::SCREEN_H, c);
}
// Nothing is clipped: a box past the right edge runs on into the next row, and one past the bottom
// writes outside the vector, so callers must keep boxes on the screen.
void fill(Frame &f, int x, int y, int w, int h, uint8_t c) {
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) f[(size_t)j * scr::SCREEN_W + (size_t)i] = c;
}
// Overlaps count twice, so a tile sent twice makes the sum too large.
size_t area(const std::vector<Rect> &rs) {
    size_t a = 0;
    for (const Rect &r : rs) a += (size_t)r.w * (size_t)r.h;
    return a;
}

} // namespace

TEST(FrameCodec, UpdatesBringThePageToTheNewFrameExactly) {
    struct Case {
        const char *what;
        void (*change)(Frame &);
    } cases[] = {
        {"one pixel", [](Frame &f) { f[12345] = 9; }},
        {"a menu row", [](Frame &f) { fill(f, 7, 58, 96, 16, 15); }},
        {"two rows, highlight moved",
         [](Frame &f) {
             fill(f, 7, 58, 96, 16, 8);
             fill(f, 7, 74, 96, 16, 0);
         }},
        {"a box off the grid", [](Frame &f) { fill(f, 183, 201, 275, 79, 4); }},
        {"the last pixel", [](Frame &f) { f.back() = 15; }},
        {"everything", [](Frame &f) { fill(f, 0, 0, scr::SCREEN_W, scr::SCREEN_H, 1); }},
        {"stripes down the screen",
         [](Frame &f) {
             for (int x = 0; x < scr::SCREEN_W; x += 32) fill(f, x, 0, 1, scr::SCREEN_H, 14);
         }},
    };
    for (const Case &c : cases) {
        Frame before = blank(), now = blank();
        // Both frames share this band; where a case leaves it alone, it has to survive the update.
        fill(before, 0, 0, 640, 20, 3);
        fill(now, 0, 0, 640, 20, 3);
        c.change(now);
        std::vector<uint8_t> msg = encode_update(before, now);
        ASSERT_FALSE(msg.empty()) << c.what;
        Frame page = before;
        ASSERT_TRUE(apply_update(page, msg.data(), msg.size())) << c.what;
        EXPECT_EQ(page, now) << c.what;
    }
}

TEST(FrameCodec, RandomChangesRoundTrip) {
    // The fixed seed repeats the same rounds on every run, so a failing round can be reproduced.
    std::mt19937 rng(7);
    Frame page = blank(), now = blank();
    for (int round = 0; round < 200; ++round) {
        const int boxes = 1 + (int)(rng() % 5);
        for (int b = 0; b < boxes; ++b) {
            // The largest box starts at column 599, row 439 and is 40 wide and high, so it ends at
            // column 638, row 478.
            const int x = (int)(rng() % 600), y = (int)(rng() % 440);
            fill(now, x, y, 1 + (int)(rng() % 40), 1 + (int)(rng() % 40), (uint8_t)(rng() % 16));
        }
        if (round % 7 == 0)
            for (int k = 0; k < 500; ++k) now[rng() % now.size()] = (uint8_t)(rng() % 16);
        std::vector<uint8_t> msg = encode_update(page, now);
        // A round may change nothing, say a box in the colour already there. The message is then
        // empty and must not be applied, because the decoder refuses an empty one.
        if (page == now) {
            EXPECT_TRUE(msg.empty());
            continue;
        }
        ASSERT_TRUE(apply_update(page, msg.data(), msg.size())) << round;
        ASSERT_EQ(page, now) << round;
    }
}

TEST(FrameCodec, OnlyChangedTilesAreSentUntilMostOfTheScreenChanged) {
    Frame before = blank(), now = blank();
    EXPECT_TRUE(encode_update(before, now).empty());
    // One menu row: the tiles it touches, nothing more.
    fill(now, 7, 58, 96, 16, 15);
    std::vector<Rect> rs = changed_rects(before, now);
    // The box covers x 7..102 and rows 58..73; widened to 16-pixel tile edges that is 7 tiles by
    // 2, or 3584 pixels.
    EXPECT_EQ(area(rs), (size_t)(112 - 0) * 32); // x 0..111, rows 48..79
    for (const Rect &r : rs) EXPECT_LE(r.x + r.w, 112);
    // A changed column of tiles comes as one rectangle, not one per tile.
    Frame col = blank();
    // Columns 300..304 straddle the tile edge at 304, so tiles must join sideways as well as
    // downwards to give one rectangle.
    fill(col, 300, 0, 5, scr::SCREEN_H, 2);
    rs = changed_rects(before, col);
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].h, scr::SCREEN_H);
    // Most of the screen: one rectangle of the whole screen.
    Frame most = blank();
    fill(most, 0, 0, scr::SCREEN_W, 300, 5);
    rs = changed_rects(before, most);
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(area(rs), (size_t)scr::SCREEN_W * scr::SCREEN_H);
    // A full black-and-white screen is small on the wire.
    EXPECT_LT(encode_full(most).size(), (size_t)30000);
}

TEST(FrameCodec, MalformedMessagesAreRefused) {
    Frame now = blank();
    fill(now, 10, 10, 50, 50, 7);
    const std::vector<uint8_t> good = encode_update(blank(), now);
    struct Case {
        const char *what;
        std::vector<uint8_t> msg;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"wrong kind", {2, 0, 0, 0}});
    std::vector<uint8_t> cut(good.begin(), good.end() - 1);
    cases.push_back({"cut short", cut});
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    cases.push_back({"trailing byte", longer});
    std::vector<uint8_t> wide = good;
    // Tied to the message layout: if the width moves, these offsets must follow. Either byte order
    // gives a huge width, 32767 or 65407.
    wide[8] = 0xFF, wide[9] = 0x7F; // width far past the screen
    cases.push_back({"rectangle off the screen", wide});
    for (const Case &c : cases) {
        Frame page = blank();
        EXPECT_FALSE(apply_update(page, c.msg.data(), c.msg.size())) << c.what;
    }
}
