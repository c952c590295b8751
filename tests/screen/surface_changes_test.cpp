// The surface records what was drawn since the window last showed it, as boxes of rows.
#include "screen/screen.h"
#include "screen/surface.h"
#include "support/station_fixture.h"
#include <cstdio>
#include <vector>

using scr::Box;

namespace {

// Compares the boxes in order, so a test also fixes the sequence in which take_changes returns
// them.
bool same(const std::vector<Box> &a, const std::vector<Box> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].w != b[i].w || a[i].h != b[i].h)
            return false;
    return true;
}

std::string text(const std::vector<Box> &boxes) {
    std::string s;
    char one[64];
    for (const Box &b : boxes) {
        // Four ints of at most 11 characters and the 5 signs between them need 50 bytes with the
        // terminator, so 64 are enough.
        std::snprintf(one, sizeof one, "(%d,%d %dx%d)", b.x, b.y, b.w, b.h);
        s += one;
    }
    return s;
}

class SurfaceChangesTest : public StationTest {
  protected:
    void SetUp() override {
        StationTest::SetUp();
        scr::surface().take_changes(0); // the fixture's reset drew the whole screen
    }
};

} // namespace

TEST_F(SurfaceChangesTest, DrawingCallsGiveTheBoxesTheyDrewInto) {
    // Bars are given by inclusive corners and boxes by size: columns 10 to 29 make a width of 20.
    // Lines are given by start and length.
    const struct {
        const char *what;
        // A lambda without captures converts to this plain function pointer, so the cases draw
        // without any state of the test.
        void (*draw)();
        std::vector<Box> boxes;
    } cases[] = {
        {"nothing", [] {}, {}},
        {"one bar", [] { HSOLIDBARPXY(10, 20, 29, 24, 4); }, {{10, 20, 20, 5}}},
        {"a bar beyond the screen is not drawn", [] { HSOLIDBARPXY(600, 0, 700, 10, 4); }, {}},
        {"a horizontal line", [] { HHLINE(5, 7, 3, 15); }, {{5, 7, 3, 1}}},
        {"a line clipped at the right edge", [] { HHLINE(630, 7, 30, 15); }, {{630, 7, 10, 1}}},
        {"a vertical line", [] { HVLINE(5, 470, 30, 15); }, {{5, 470, 1, 10}}},
        {"text: its cells", [] { HPRINTFPXY(16, 32, "ab"); }, {{16, 32, 16, 16}}},
        {"two bars on other rows",
         [] {
             // Rows 2 to 99 between the bars stay untouched, which keeps the boxes apart.
             HSOLIDBARPXY(0, 0, 9, 1, 1);
             HSOLIDBARPXY(100, 100, 109, 101, 2);
         },
         {{0, 0, 10, 2}, {100, 100, 10, 2}}},
        {"rows below each other that overlap join",
         [] {
             // Rows 0 to 1 touch rows 2 to 3, and columns 5 to 9 are common, so one box spans
             // columns 0 to 20.
             HSOLIDBARPXY(0, 0, 9, 1, 1);
             HSOLIDBARPXY(5, 2, 20, 3, 2);
         },
         {{0, 0, 21, 4}}},
        {"side by side in one row: the row's span",
         [] {
             // A row keeps a single span: columns 0 to 1 and 100 to 101 become 0 to 101, 102 wide,
             // with the gap included.
             HHLINE(0, 50, 2, 1);
             HHLINE(100, 50, 2, 1);
         },
         {{0, 50, 102, 1}}},
        {"a scroll", [] { HSCROLLPXY(8, 8, 15, 40, 16); }, {{8, 8, 8, 33}}},
    };
    for (const auto &c : cases) {
        const uint64_t before = scr::surface().version;
        c.draw();
        // The limit of 32 is far above what a case needs, so no boxes are joined merely to meet
        // it.
        std::vector<Box> got = scr::surface().take_changes(32);
        EXPECT_TRUE(same(got, c.boxes)) << c.what << ": " << text(got);
        // The version must move exactly when there are boxes; a bar that was refused leaves it
        // alone.
        EXPECT_EQ(scr::surface().version != before, !c.boxes.empty()) << c.what;
        EXPECT_TRUE(scr::surface().take_changes(32).empty()) << c.what << ": taken once";
    }
}

TEST_F(SurfaceChangesTest, ManyBoxesAreJoinedDownToTheLimitCoveringAllOfThem) {
    for (int i = 0; i < 10; ++i) HHLINE(i * 10, i * 20, 5, 3); // ten rows apart
    // Ten separate lines cannot fit in three boxes, so joining is forced. The joined boxes may
    // cover more than was drawn, but never less.
    std::vector<Box> got = scr::surface().take_changes(3);
    ASSERT_LE(got.size(), 3u) << text(got);
    for (int i = 0; i < 10; ++i) {
        bool covered = false;
        for (const Box &b : got)
            covered |=
                b.x <= i * 10 && b.x + b.w >= i * 10 + 5 && b.y <= i * 20 && b.y + b.h > i * 20;
        EXPECT_TRUE(covered) << "line " << i << " in " << text(got);
    }
}
