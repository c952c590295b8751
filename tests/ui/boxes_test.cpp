// Geometry of the flat, bevelled and framed boxes, pixel by pixel.
#include "screen/screen.h"
#include "support/station_fixture.h"
#include "ui/boxes.h"
#include "ui/surface_probe.h"

namespace {

// None of the boxes below is drawn in this colour, so a pixel that still has it was not touched.
constexpr uint8_t DESK = 5;

struct Pixel {
    int x, y;
    int colour;
};

class BoxesTest : public StationTest {
  protected:
    void SetUp() override {
        StationTest::SetUp();
        // Has to follow the base SetUp, which resets the screen.
        paint_desktop(DESK);
    }
    void expect_pixels(const std::vector<Pixel> &pixels, const char *what) {
        // EXPECT rather than ASSERT lets one run report all the wrong pixels, each with its
        // coordinates.
        for (const Pixel &p : pixels)
            EXPECT_EQ(px(p.x, p.y), p.colour) << what << " at (" << p.x << "," << p.y << ")";
    }
};

TEST_F(BoxesTest, RecBoxIsAnOutlineAndPlanBoxAFilledOutline) {
    // The arguments are two opposite corners, both part of the box: columns 10 to 40 and rows 20
    // to 30 belong to it.
    PUTRECBOX(10, 20, 40, 30, 12);
    EXPECT_EQ(changed_area(DESK), (Rect{10, 20, 40, 30}));
    EXPECT_TRUE(filled({10, 20, 40, 20}, 12));
    EXPECT_TRUE(filled({10, 30, 40, 30}, 12));
    EXPECT_TRUE(filled({10, 20, 10, 30}, 12));
    EXPECT_TRUE(filled({40, 20, 40, 30}, 12));
    // The desktop must show through, which tells an outline from a filled box.
    EXPECT_TRUE(filled({11, 21, 39, 29}, DESK));

    PUTPLANBOX(100, 100, 120, 110, 9, 0);
    EXPECT_TRUE(filled({101, 101, 119, 109}, 9));
    EXPECT_TRUE(filled({100, 100, 120, 100}, 0));
    EXPECT_TRUE(filled({120, 100, 120, 110}, 0));
    // One pixel beyond the left and right edges, to catch a box drawn too wide.
    EXPECT_EQ(px(99, 100), DESK);
    EXPECT_EQ(px(121, 110), DESK);
}

// A 2-pixel bevel on (10,10)-(30,20): the dark edge keeps the bottom-left and top-right
// corner pixels, the light edge stops one pixel short per ring.
std::vector<Pixel> bevel_pixels(int ox, int oy, int light, int dark) {
    // With the origin at (10,10) the outer light edge runs down to (10,19) and (10,20) is dark;
    // the inner ring is light down to (11,18) and dark at (11,19). Both box tests use this list,
    // so a change here moves the expectations of both.
    const int x1 = ox, y1 = oy, x2 = ox + 20, y2 = oy + 10;
    return {
        {x1, y1, light},         {x2 - 1, y1, light},     {x2, y1, dark},
        {x1 + 1, y1 + 1, light}, {x2 - 2, y1 + 1, light}, {x2 - 1, y1 + 1, dark},
        {x1, y2 - 1, light},     {x1, y2, dark},          {x1 + 1, y2 - 2, light},
        {x1 + 1, y2 - 1, dark},  {x2, y2, dark},          {x2 - 1, y2 - 1, dark},
    };
}

// Sunken is raised with the light and dark colours exchanged, and style 0 comes out as raised.
TEST_F(BoxesTest, ThreeDBoxBevelsRaisedAndSunken) {
    struct Case {
        int style;
        int light, dark;
    } cases[] = {{BOX_RAISED, 15, 7}, {BOX_SUNKEN, 7, 15}, {0, 15, 7}};
    for (const Case &c : cases) {
        // Without a fresh desktop, changed_area would also count what the previous case drew.
        paint_desktop(DESK);
        PUT3DBOX(10, 10, 30, 20, 4, 2, c.style);
        EXPECT_EQ(changed_area(DESK), (Rect{10, 10, 30, 20})) << c.style;
        expect_pixels(bevel_pixels(10, 10, c.light, c.dark), "PUT3DBOX");
        // The bevel takes two pixels on each side, so the face runs from 10 + 2 = 12 to 30 - 2 =
        // 28 across and from 12 to 18 down.
        EXPECT_TRUE(filled({12, 12, 28, 18}, 4)) << c.style;
    }
}

TEST_F(BoxesTest, ThreeDBoxEHasABlackOutlineAndTheBevelInside) {
    struct Case {
        int style;
        int light, dark;
    } cases[] = {{BOX_RAISED, 15, 7}, {BOX_SUNKEN, 7, 15}};
    for (const Case &c : cases) {
        paint_desktop(DESK);
        // The box is one pixel larger on each side than in the test above. Its black outline takes
        // that pixel, so the bevel starts at (10,10) again and the same pixel list fits.
        PUT3DBOXE(9, 9, 31, 21, 4, 2, c.style);
        EXPECT_EQ(changed_area(DESK), (Rect{9, 9, 31, 21})) << c.style;
        EXPECT_TRUE(filled({9, 9, 31, 9}, 0));
        EXPECT_TRUE(filled({9, 21, 31, 21}, 0));
        EXPECT_TRUE(filled({9, 9, 9, 21}, 0));
        EXPECT_TRUE(filled({31, 9, 31, 21}, 0));
        expect_pixels(bevel_pixels(10, 10, c.light, c.dark), "PUT3DBOXE");
        EXPECT_TRUE(filled({12, 12, 28, 18}, 4)) << c.style;
    }
}

// PUTFATBOX on (100,100)-(120,112): W = 20, H = 12.
TEST_F(BoxesTest, FatBoxRaised) {
    PUTFATBOX(100, 100, 120, 112, 4, BOX_RAISED);
    expect_pixels(
        {
            // clipped corners and the black outline
            {100, 100, DESK},
            {120, 100, DESK},
            {100, 112, DESK},
            {120, 112, DESK},
            {101, 100, 0},
            {119, 112, 0},
            {100, 101, 0},
            {120, 111, 0},
            // light top-left ring
            {101, 101, 15},
            {118, 101, 15},
            {101, 102, 15},
            {101, 109, 15},
            // dark bottom-right rings
            {119, 101, 7},
            {119, 111, 7},
            {118, 102, 7},
            {118, 111, 7},
            {101, 110, 7},
            {101, 111, 7},
            {117, 111, 7},
            {118, 110, 7},
            // grey inner ring and the face
            {102, 102, 8},
            {117, 102, 8},
            {102, 109, 8},
            {117, 108, 8},
            {102, 103, 8},
            {103, 103, 4},
            {116, 108, 4},
        },
        "raised");
    // The face is off centre. Left and top lose three pixels to outline, light ring and grey ring,
    // so it starts at 103. Right and bottom lose four, because the dark edge is two pixels thick:
    // it ends at 120 - 4 = 116 and 112 - 4 = 108.
    EXPECT_TRUE(filled({103, 103, 116, 108}, 4));
}

// The dark ring is one pixel thick on all sides here, so the face is one pixel wider and higher
// than in the raised box and ends at (117,109).
TEST_F(BoxesTest, FatBoxSunken) {
    PUTFATBOX(100, 100, 120, 112, 4, BOX_SUNKEN);
    expect_pixels(
        {
            {100, 100, DESK},
            {120, 112, DESK},
            {101, 100, 0},
            {120, 101, 0},
            // dark ring all round
            {101, 101, 7},
            {119, 101, 7},
            {101, 111, 7},
            {119, 111, 7},
            {101, 110, 7},
            {119, 102, 7},
            // grey ring inside it
            {102, 102, 8},
            {118, 102, 8},
            {102, 110, 8},
            {118, 110, 8},
            {118, 103, 8},
            {103, 110, 8},
            // the face
            {103, 103, 4},
            {117, 109, 4},
        },
        "sunken");
    EXPECT_TRUE(filled({103, 103, 117, 109}, 4));
}

// Style 0 leaves the inside alone, unlike PUT3DBOX, which draws it as raised. The outline spans
// 101 to 119 because the corner pixels are clipped.
TEST_F(BoxesTest, FatBoxOfAnotherStyleIsOnlyTheOutline) {
    PUTFATBOX(100, 100, 120, 112, 4, 0);
    EXPECT_TRUE(filled({101, 100, 119, 100}, 0));
    EXPECT_TRUE(filled({100, 101, 100, 111}, 0));
    EXPECT_TRUE(filled({101, 101, 119, 111}, DESK));
}

TEST_F(BoxesTest, WinBoxFrameBarsAndButtons) {
    const int x1 = 100, y1 = 50, x2 = 500, y2 = 400;
    // Colour 4 goes to the title bar and 10 to the body. The button positions below are offsets
    // from the nearer side, x1 for the system button and x2 for the others, so they hold at other
    // widths.
    PUTWINBOX(x1, y1, x2, y2, 4, 10);
    EXPECT_EQ(changed_area(DESK), (Rect{x1, y1, x2, y2}));
    expect_pixels(
        {
            // border: black, then two grey rings
            {x1, y1, 0},
            {x2, 200, 0},
            {x1 + 1, 200, 8},
            {x1 + 2, 200, 8},
            {x2 - 2, 200, 8},
            // title bar face, body, status bar face
            {300, y1 + 15, 4},
            {300, 200, 10},
            {300, y1 + 28, 10}, // the body fill starts on the title bar's last row
            {300, y2 - 15, 8},
            // system button with "?", minimise line, maximise outline, close button
            {x1 + 7, y1 + 6, 15},
            {x1 + 25, y1 + 6, 7},
            {x1 + 25, y1 + 24, 7},
            {x2 - 64, y1 + 21, 0},
            {x2 - 52, y1 + 21, 0},
            {x2 - 51, y1 + 21, 8},
            {x2 - 67, y1 + 6, 15},
            {x2 - 44, y1 + 8, 0},
            {x2 - 30, y1 + 22, 0},
            {x2 - 37, y1 + 15, 8},
            {x2 - 25, y1 + 6, 15},
            {x2 - 7, y1 + 24, 7},
        },
        "window");
    EXPECT_EQ(placed(find_text("?")), (Placed{x1 + 13, y1 + 7, 0, 8}));
    const DrawnText *x = find_text("X");
    // Stops the test here, since the next lines read through the pointer.
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->x, x2 - 19);
    EXPECT_EQ(x->y, y1 + 7);
    // The call does not give back the window colours: they stay black on grey, and a caller that
    // prints next gets them.
    EXPECT_EQ(CW->forecolor, 0);
    EXPECT_EQ(CW->backcolor, 8);
}

// Body colour 0 means no fill, so whatever was on the screen stays visible. Colour 0 for the title
// bar is still painted.
TEST_F(BoxesTest, WinBoxWithBlackBodyLeavesTheBodyAlone) {
    PUTWINBOX(0, 0, 639, 479, 0, 0);
    EXPECT_TRUE(filled({4, 29, 635, 450}, DESK));
    EXPECT_EQ(px(300, 28), 0); // title bar outline
    EXPECT_EQ(px(300, 15), 0); // black title bar
}

} // namespace
