/*
 * Checks HSCANF, which takes keys up to Enter, echoes them on the screen and converts the line by
 * a scanf format. Each test queues its keys first and calls HSCANF afterwards, because the same
 * thread then runs the call to its end. Results are judged by the return value, the variables and
 * what was drawn, seen through texts() and single pixels. SetUp fixes the colours and the start
 * position that the echo tests compare with.
 */
#include "platform/keys.h"
#include "screen/screen.h"
#include "support/station_fixture.h"
#include <climits>
#include <cstring>
#include <string>

using namespace plat;

class ScanfTest : public StationTest {
  protected:
    void SetUp() override {
        StationTest::SetUp();
        CW->forecolor = 7;
        CW->backcolor = 8;
        HGOTOPXY(168, 259);
    }
    void type_line(const std::string &s) {
        type_text(s);
        type({KEY_ENTER});
    }
    std::string echoed() const {
        std::string out;
        for (const DrawnText &t : texts()) out += t.text;
        return out;
    }
};

TEST_F(ScanfTest, DecimalEntries) {
    struct Case {
        std::string line;
        int before, after, stored;
    } cases[] = {
        {"127", 0, 127, 1},
        {"x", 55, 55, 0}, // no number: the value stays
        {"", 55, 55, 0},
        {"-42", 0, -42, 1},
        {"  7", 0, 7, 1},
        {"12ab", 0, 12, 1},
        {"+", 3, 3, 0},
        {"99999999999", 0, INT_MAX, 1},
        {"-99999999999", 0, INT_MIN, 1},
    };
    for (const Case &c : cases) {
        type_line(c.line);
        // Rows that store nothing start from a non-zero value, so a failed conversion that wrote 0
        // would show.
        int v = c.before;
        EXPECT_EQ(HSCANF("%d", &v), c.stored) << '"' << c.line << '"';
        EXPECT_EQ(v, c.after) << '"' << c.line << '"';
    }
}

TEST_F(ScanfTest, EchoesPrintableKeysAndIgnoresTheRest) {
    type({'1', KEY_ESC, KEY_UP, KEY_F10, KEY_TAB, 200, '2', KEY_ENTER});
    int v = 0;
    HSCANF("%d", &v);
    EXPECT_EQ(v, 12);
    EXPECT_EQ(echoed(), "12");
    // Each echoed key is a draw of its own, and cells are 8 pixels wide: 168, then 176. The ASSERT
    // also guards the indexing below.
    ASSERT_EQ(texts().size(), 2u);
    EXPECT_EQ(texts()[0].x, 168);
    EXPECT_EQ(texts()[1].x, 176);
    EXPECT_EQ(texts()[1].y, 259);
    EXPECT_EQ(texts()[1].fg, 7);
    EXPECT_EQ(texts()[1].bg, 8);
}

TEST_F(ScanfTest, BackspaceRemovesTheLastCharacter) {
    type({KEY_BACKSPACE, '1', '2', KEY_BACKSPACE, KEY_BACKSPACE, KEY_BACKSPACE, '5', KEY_ENTER});
    int v = 0;
    HSCANF("%d", &v);
    EXPECT_EQ(v, 5);
    // The '5' stands where the '1' stood, over the blanks that wiped out "12".
    EXPECT_EQ(texts().back().text, "5");
    EXPECT_EQ(texts().back().x, 168);
    // Column 179 lies in the cell from 176 to 183, where the '2' stood; it must show the
    // background again.
    EXPECT_EQ(px(176 + 3, 259 + 8), 8);
}

TEST_F(ScanfTest, LineStopsFourCellsBeforeTheRightEdge) {
    // Column 600 is cell 75 of 80 and the line ends before cell 76, which leaves room for one
    // character.
    HGOTOPXY(600, 100);
    type_line("123");
    int v = 0;
    HSCANF("%d", &v);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(echoed(), "1");
}

TEST_F(ScanfTest, WordsAreBounded) {
    type_line("abcdefg hij");
    char word[5];
    // With no zero byte beforehand, the comparison holds only if HSCANF writes the terminator: 4
    // characters and the zero fill the 5 bytes.
    std::memset(word, 0x5A, sizeof word);
    EXPECT_EQ(HSCANF("%4s", word), 1);
    EXPECT_STREQ(word, "abcd");

    // Without a width a word is at most one line: 76 cells from the left edge.
    HGOTOPXY(0, 0);
    type_line(std::string(100, 'w'));
    char line[80];
    EXPECT_EQ(HSCANF("%s", line), 1);
    EXPECT_EQ(std::strlen(line), 76u);
}

TEST_F(ScanfTest, SeveralConversionsAndLiterals) {
    type_line("3, 4 name");
    int a = 0, b = 0;
    char s[8];
    EXPECT_EQ(HSCANF("%d,%d %7s", &a, &b, s), 3);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 4);
    EXPECT_STREQ(s, "name");

    type_line("3;4");
    a = b = 0;
    EXPECT_EQ(HSCANF("%d,%d", &a, &b), 1); // the literal does not match: b is left alone
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 0);
}
