// Result lines: the step text, one blank, and the verdict one cell further on, in its colour.
#include "procedures/result_lines.h"
#include "screen/screen.h"
#include "screen/surface.h"
#include "support/station_fixture.h"
#include "ui/ui_kit.h"
#include <algorithm>
#include <cstring>
#include <set>

namespace {

// Must differ from the colours a result line draws with (0, 8, 9 and 12), since changed_area tells
// drawn pixels from untouched ones by colour alone.
constexpr uint8_t DESK = 5;

// Both corners are inclusive, so a single pixel has x1 == x2 and y1 == y2.
struct Box {
    int x1, y1, x2, y2;
    bool operator==(const Box &) const = default;
};
// GoogleTest finds this by argument type, so a failed comparison shows coordinates and not raw
// bytes.
void PrintTo(const Box &b, std::ostream *os) {
    *os << "(" << b.x1 << "," << b.y1 << ")-(" << b.x2 << "," << b.y2 << ")";
}
struct At {
    int x, y, fg, bg;
    bool operator==(const At &) const = default;
};
void PrintTo(const At &a, std::ostream *os) {
    *os << "at (" << a.x << "," << a.y << ") in " << a.fg << " on " << a.bg;
}
At at(const DrawnText &t) {
    return {t.x, t.y, t.fg, t.bg};
}

void paint_desktop(uint8_t c) {
    scr::Surface &s = scr::surface();
    std::memset(s.px, c, sizeof s.px);
    // The pixels were written directly and not through a drawing call, so the version is raised by
    // hand.
    ++s.version;
}
// Smallest rectangle holding every pixel that is not the desktop colour.
Box changed_area(uint8_t desk) {
    // Starts inside out, so the first differing pixel sets both corners. An untouched screen
    // returns this box as it is.
    Box r{scr::SCREEN_W, scr::SCREEN_H, -1, -1};
    for (int y = 0; y < scr::SCREEN_H; ++y)
        for (int x = 0; x < scr::SCREEN_W; ++x)
            if (scr::surface().at(x, y) != desk) {
                r = {std::min(r.x1, x), std::min(r.y1, y), std::max(r.x2, x), std::max(r.y2, y)};
            }
    return r;
}
bool filled(const Box &r, uint8_t c) {
    for (int y = r.y1; y <= r.y2; ++y)
        for (int x = r.x1; x <= r.x2; ++x)
            if (scr::surface().at(x, y) != c) return false;
    return true;
}

class ResultLinesTest : public StationTest {
  protected:
    void SetUp() override {
        StationTest::SetUp();
        paint_desktop(DESK);
    }
    // The colours found in one text cell.
    std::set<int> cell_colours(int x, int y) const {
        std::set<int> seen;
        for (int dy = 0; dy < 16; ++dy)
            for (int dx = 0; dx < 8; ++dx) seen.insert(px(x + dx, y + dy));
        return seen;
    }
};

TEST_F(ResultLinesTest, VerdictStandsOneCellAfterTheBlankInItsColour) {
    struct Case {
        unsigned char flag;
        const char *verdict;
        // Both verdicts are six characters long, ": OK" being padded with two blanks, so the same
        // area is covered either way. Flag 0x80 shows that a nonzero value other than 1 passes
        // too.
        int colour;
    } cases[] = {{1, ": OK  ", 12}, {0x80, ": OK  ", 12}, {0, ": FAIL", 9}};
    for (const Case &c : cases) {
        // Without a fresh desktop, the pixels of the case before would count as changed.
        paint_desktop(DESK);
        clear_texts();
        // Foreground 7 appears nowhere in the expected result: the step text is drawn in 0,
        // whatever the caller had set.
        ui::set_colours(7, 8);
        HBPRINTF(199, 143, "WAP RESET", c.flag);
        ASSERT_EQ(texts().size(), 2u);
        EXPECT_EQ(at(texts()[0]), (At{199, 143, 0, 8}));
        EXPECT_EQ(texts()[0].text, "WAP RESET ");
        // 9 characters and the blank cover 199..278; one empty cell 279..286; the verdict at 287
        EXPECT_EQ(at(texts()[1]), (At{199 + 8 * 9 + 16, 143, c.colour, 8}));
        EXPECT_EQ(texts()[1].text, c.verdict);
        // The verdict's last column is 287 + 48 - 1 = 334, and 16 rows from 143 end at 158.
        EXPECT_EQ(changed_area(DESK), (Box{199, 143, 287 + 6 * 8 - 1, 158}));
        EXPECT_TRUE(filled({279, 143, 286, 158}, DESK)) << "the cell after the blank is untouched";
        EXPECT_TRUE(filled({271, 143, 278, 158}, 8)) << "the blank is drawn in the background";
        // the ':' of the verdict is drawn in the verdict's colour on the caller's background
        EXPECT_EQ(cell_colours(287, 143), (std::set<int>{c.colour, 8}));
        EXPECT_EQ(cell_colours(199, 143), (std::set<int>{0, 8})) << "W in colour 0";
        // The verdict's colour does not stay behind: the window is left with foreground 0.
        EXPECT_EQ(CW->forecolor, 0);
        EXPECT_EQ(CW->backcolor, 8);
    }
}

TEST_F(ResultLinesTest, EmptyAndNullTextsPutTheVerdictTwoCellsIn) {
    // The cast gives both list elements the type const char *, without which the list's type could
    // not be deduced.
    for (const char *s : {"", static_cast<const char *>(nullptr)}) {
        clear_texts();
        ui::set_colours(0, 8);
        HBPRINTF(100, 200, s, 0);
        ASSERT_EQ(texts().size(), 2u);
        EXPECT_EQ(texts()[0].text, " ");
        // With no characters the verdict starts at 100 + 0 + 16 = 116, the same sum as for a
        // longer text.
        EXPECT_EQ(at(texts()[1]), (At{116, 200, 9, 8}));
    }
}

} // namespace
