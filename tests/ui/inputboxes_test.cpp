#include "platform/keys.h"
#include "screen/screen.h"
#include "ui/inputboxes.h"
#include "view_probe.h"
#include <cstring>

using namespace plat;

namespace {
const char *const BATT_PROMPT = "Enter update battery field batt_adc[0])";
const char *const FILE_PROMPT = "Enter calibration data filename";

// The box's outline is colour 0 on a screen painted 5 beforehand.
void expect_box_at(const scr::Surface &s, const Rect &r) {
    const int my = (r.y1 + r.y2) / 2, mx = (r.x1 + r.x2) / 2;
    EXPECT_EQ(s.at(r.x1 - 1, my), 5);
    EXPECT_EQ(s.at(r.x1, my), 0);
    EXPECT_EQ(s.at(r.x2, my), 0);
    EXPECT_EQ(s.at(r.x2 + 1, my), 5);
    EXPECT_EQ(s.at(mx, r.y1 - 1), 5);
    EXPECT_EQ(s.at(mx, r.y1), 0);
    EXPECT_EQ(s.at(mx, r.y2), 0);
    EXPECT_EQ(s.at(mx, r.y2 + 1), 5);
}
} // namespace

class ValueInputBoxTest : public ViewTest {
  protected:
    void SetUp() override {
        ViewTest::SetUp();
        HSOLIDBARPXY(0, 0, 639, 479, 5);
        CW->forecolor = 3;
        CW->backcolor = 6;
    }
    // The box is gone, the screen around it untouched, the window colours given back.
    void expect_closed(const Rect &r) {
        EXPECT_TRUE(filled(r, 0));
        EXPECT_EQ(px(r.x1 - 1, r.y1), 5);
        EXPECT_EQ(px(r.x2 + 1, r.y2), 5);
        EXPECT_EQ(CW->forecolor, 3);
        EXPECT_EQ(CW->backcolor, 6);
    }
};

TEST_F(ValueInputBoxTest, NumberBoxGeometryPromptAndEcho) {
    const Rect r{158, 224, 490, 284};
    int v = 9;
    press({'1', '2', '7', KEY_ENTER});
    GETSCANFBOX(BATT_PROMPT, &v, 15, 4);
    EXPECT_EQ(v, 127);
    expect_box_at(shot(0), r);
    EXPECT_EQ(shot(0).at(r.x1 + 6, r.y1 + 6), 0); // prompt bar outline
    EXPECT_EQ(shot(0).at(r.x1 + 8, r.y1 + 8), 4); // prompt bar
    EXPECT_EQ(placed(find_text(BATT_PROMPT)), (Placed{168, 235, 15, 4}));
    EXPECT_EQ(placed(find_text("7")), (Placed{r.x1 + 10 + 16, r.y1 + 35, 7, 8}));
    expect_closed(r);
}

TEST_F(ValueInputBoxTest, NumberBoxEntries) {
    struct Case {
        std::initializer_list<int> keys;
        int before, after;
    } cases[] = {
        {{'1', '2', '7', KEY_ENTER}, 0, 127},
        {{'x', KEY_ENTER}, 55, 55}, // no number: the old value stays
        {{KEY_ENTER}, 55, 55},
        {{KEY_ESC, '4', KEY_ESC, '2', KEY_ENTER}, 0, 42}, // Esc has no effect
        {{'3', '0', '0', KEY_ENTER}, 0, 300},
        {{'1', '2', KEY_BACKSPACE, '5', KEY_ENTER}, 0, 15},
        {{'-', '8', KEY_ENTER}, 0, -8},
    };
    for (const Case &c : cases) {
        snap_.reset();
        for (int k : c.keys) snap_.keys.push_back(k);
        int v = c.before;
        GETSCANFBOX(BATT_PROMPT, &v, 15, 4);
        EXPECT_EQ(v, c.after);
        EXPECT_TRUE(snap_.keys.empty());
    }
}

TEST_F(ValueInputBoxTest, FileNameBoxStartsEmpty) {
    const Rect r{190, 224, 458, 284};
    char b[13] = "OLD.CAL";
    press({KEY_ESC});
    EXPECT_EQ(GETSTRSCANFBOX(FILE_PROMPT, b, 12, 15, 4), 0);
    EXPECT_STREQ(b, "");
    expect_box_at(shot(0), r);
    const DrawnText *p = find_text(FILE_PROMPT);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->x, 200);
    EXPECT_EQ(p->y, 235);
    expect_closed(r);
}

TEST_F(ValueInputBoxTest, FileNameBoxTakesAName) {
    char b[13] = "OLD.CAL";
    press({'B', 'A', 'T', '1', '.', 'C', 'A', 'L', KEY_ENTER});
    EXPECT_EQ(GETSTRSCANFBOX(FILE_PROMPT, b, 12, 15, 4), 1);
    EXPECT_STREQ(b, "BAT1.CAL");
}

TEST_F(ValueInputBoxTest, FileNameBoxLeftEmptyReportsNothing) {
    char b[13] = "OLD.CAL";
    press({KEY_ENTER});
    EXPECT_EQ(GETSTRSCANFBOX(FILE_PROMPT, b, 12, 15, 4), 0);
    EXPECT_STREQ(b, "");
}

TEST_F(ValueInputBoxTest, FileNameBoxKeepsToItsLength) {
    char b[13 + 4];
    std::memset(b, 0x5A, sizeof b);
    std::strcpy(b, "X");
    for (int i = 0; i < 20; ++i) snap_.keys.push_back('A' + i);
    snap_.keys.push_back(KEY_ENTER);
    EXPECT_EQ(GETSTRSCANFBOX(FILE_PROMPT, b, 12, 15, 4), 1);
    EXPECT_EQ(std::strlen(b), 12u);
    for (size_t i = 13; i < sizeof b; ++i) EXPECT_EQ(b[i], 0x5A);
}

// The typed line may grow past the box up to near the window's right edge: after the box has
// closed nothing of it is left, and nothing but the box and that row, as far as the line can
// reach (four cells short of the window's edge), was erased: the main screen's frame stays.
TEST_F(ValueInputBoxTest, ANumberTypedPastTheBoxLeavesNothingBehind) {
    const Rect r{158, 224, 490, 284};
    for (int i = 0; i < 70; ++i) snap_.keys.push_back('1');
    snap_.keys.push_back(KEY_ENTER);
    snap_.wanted = {70};
    int v = 0;
    GETSCANFBOX(BATT_PROMPT, &v, 15, 4);
    ASSERT_EQ(snap_.shots.size(), 1u);
    const DrawnText *last = nullptr;
    for (const DrawnText &t : texts())
        if (t.text == "1" && (!last || t.x > last->x)) last = &t;
    ASSERT_NE(last, nullptr);
    EXPECT_GT(last->x, r.x2) << "the line grew past the box";
    EXPECT_NE(shot(0).at(last->x + 1, r.y1 + 35 + 8), 5);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const bool box = x >= r.x1 && x <= r.x2 && y >= r.y1 && y <= r.y2;
            const bool line_row =
                x > r.x2 && x <= 640 - 3 * 8 - 1 && y >= r.y1 + 35 && y < r.y1 + 35 + 16;
            ASSERT_EQ(px(x, y), box || line_row ? 0 : 5) << x << "," << y;
        }
}
