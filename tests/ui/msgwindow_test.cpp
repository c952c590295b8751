/*
 * Drives MSGSCROLLWINDOW through a queue of keys and checks the pixels it leaves. A test fills
 * MSG_BUFF with lines joined by '|', queues its keys and then calls the window, which outside jig
 * mode returns on Enter or Esc, so the keys must include one of these. The screen is recorded at
 * each wait for a key, so shot(k) shows the state after k keys unless snap_.wanted picks out
 * single ones. Rows and scroll bar are read back from these copies, while the live screen shows
 * what remains after closing.
 */
#include "platform/keys.h"
#include "screen/screen.h"
#include "ui/dialogs.h"
#include "ui/help.h"
#include "ui/lcd_panel.h"
#include "ui/msgtext.h"
#include "ui/msgwindow.h"
#include "view_probe.h"
#include <cstdio>
#include <cstring>

using namespace plat;

namespace {
// MSGSBOX on the 640 x 480 screen.
constexpr int X1 = 94, Y1 = 160, X2 = 584, Y2 = 381;
constexpr int THUMB_X = X2 - 13;

// Reads visible row k: rows are 16 pixels high from y 188, with 55 characters from x 104. The
// window pads its lines with spaces, yet the tests compare with unpadded text, so the result has
// to come without trailing blanks.
std::string row_at(const scr::Surface &s, int k) {
    return read_text(s, X1 + 10, Y1 + 28 + 16 * k, 55, 0);
}

std::string line_text(int i) {
    char b[32];
    std::snprintf(b, sizeof b, "line %02d of the log", i);
    return b;
}

void fill_lines(int n) {
    MSG_BUFF[0] = 0;
    for (int i = 0; i < n; ++i) MSG_STRCAT(MSG_BUFF, line_text(i).c_str());
}

// The thumb runs in a track of 127 pixels, y 207 to 333, and loses one pixel for each line beyond
// the ten visible: 12 lines give a height of 125, and each Down moves it by one pixel.
Span thumb(const scr::Surface &s) {
    return lit_span(s, THUMB_X, Y1 + 47, Y2 - 48);
}
} // namespace

class MsgWindowTest : public ViewTest {
  protected:
    void expect_rows(const scr::Surface &s, int first, int count) {
        for (int k = 0; k < count; ++k)
            EXPECT_EQ(row_at(s, k), line_text(first + k)) << "row " << k;
    }
};

TEST_F(MsgWindowTest, TwelveLinesScrollOneLineAtATimeWithinTheText) {
    fill_lines(12);
    press({KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_PGUP, KEY_PGUP, KEY_ESC});
    MSGSCROLLWINDOW(MSG_BUFF);
    // Six keys give six shots, each taken before its key is read: shot 2 follows two Downs and
    // shot 5 both PgUps, while Esc leaves none after it.
    ASSERT_EQ(snap_.shots.size(), 6u);

    expect_rows(shot(0), 0, 10);
    EXPECT_EQ(thumb(shot(0)).top, Y1 + 47);
    EXPECT_EQ(thumb(shot(0)).height(), 125);

    expect_rows(shot(2), 2, 10); // after Down, Down
    EXPECT_EQ(thumb(shot(2)).top, Y1 + 49);
    EXPECT_EQ(thumb(shot(2)).height(), 125);
    EXPECT_EQ(thumb(shot(2)).bottom, Y2 - 48); // touches the down button

    EXPECT_TRUE(same_rect(shot(2), shot(3), {X1, Y1, X2, Y2})); // a third Down does nothing

    expect_rows(shot(5), 0, 10); // PgUp, PgUp
    EXPECT_EQ(thumb(shot(5)).top, Y1 + 47);
    EXPECT_EQ(MSGSBOX.cur, 0); // the next window opens on the first line again
}

TEST_F(MsgWindowTest, FrameTitleAndTwoColouredLegend) {
    fill_lines(1);
    press({KEY_ESC});
    MSGSCROLLWINDOW(MSG_BUFF);
    const scr::Surface &s = shot(0);
    EXPECT_EQ(s.at(X1, Y1), 0);
    EXPECT_EQ(s.at(X2, Y2), 0);
    EXPECT_EQ(s.at(X1 + 10, Y1 + 100), 10); // green body
    EXPECT_EQ(placed(find_text("Downlink massage")), (Placed{275, Y1 + 6, 15, 4}));
    // Transparent output: the second string leaves the first one's glyphs standing.
    EXPECT_EQ(read_text(s, X1 + 20, Y2 - 20, 41, 4), "UP-         DOWN-          Quit-");
    // Both strings start at the same place and are told apart by colour, 4 for the words and 9 for
    // the key names.
    EXPECT_EQ(read_text(s, X1 + 20, Y2 - 20, 41, 9), "   UP/PGUP       DOWN/PGDN      ENTER/ESC");
    // Opaque output again after the window.
    CW->forecolor = 15;
    CW->backcolor = 5;
    HPRINTFPXY(300, 20, " ");
    EXPECT_EQ(px(303, 28), 5);
}

TEST_F(MsgWindowTest, ThreeLinesLeaveSevenEmptyRowsAndDoNotScroll) {
    fill_lines(3);
    press({KEY_UP, KEY_DOWN, KEY_PGDN, KEY_ESC});
    MSGSCROLLWINDOW(MSG_BUFF);
    ASSERT_EQ(snap_.shots.size(), 4u);
    expect_rows(shot(0), 0, 3);
    EXPECT_TRUE(filled(shot(0), {X1 + 10, Y1 + 28 + 48, X2 - 30, Y1 + 28 + 160 - 1}, 10));
    for (size_t i = 1; i < 4; ++i)
        EXPECT_TRUE(same_rect(shot(0), shot(i), {X1, Y1, X2, Y2})) << "after key " << i;
}

TEST_F(MsgWindowTest, OnlyEnterAndEscClose) {
    for (int closing : {KEY_ENTER, KEY_ESC}) {
        snap_.reset();
        fill_lines(2);
        press({'x', KEY_F1, KEY_LEFT, KEY_TAB, closing, 'y'});
        MSGSCROLLWINDOW(MSG_BUFF);
        // Four other keys and the closing one are read; 'y' stays in the queue, because the window
        // has stopped reading.
        EXPECT_EQ(snap_.taken, 5u) << closing;
        EXPECT_EQ(snap_.keys.size(), 1u) << closing;
    }
}

TEST_F(MsgWindowTest, WindowGuardsTheLcdPanel) {
    draw_lcd_panel();
    ASSERT_EQ(px(50, 400), 8);
    fill_lines(4);
    press({KEY_ESC});
    MSGSCROLLWINDOW(MSG_BUFF);
    EXPECT_EQ(shot(0).at(50, 400), 0); // erased while the window is open
    EXPECT_EQ(px(50, 400), 8);         // and drawn again after it
    // The redrawn panel covers the lower left corner of the window, so the window's area is
    // checked in two parts: the full width down to row 350, and below that only from x 151 on.
    EXPECT_TRUE(filled({X1, Y1, X2, 480 - 130}, 0));
    EXPECT_TRUE(filled({151, 480 - 129, X2, Y2}, 0));
    ASSERT_FALSE(texts().empty());
    EXPECT_EQ(texts().back().text, "LCD Window");
    EXPECT_EQ(texts().back().x, 40);
    EXPECT_EQ(texts().back().y, 480 - 121);
    EXPECT_EQ(texts().back().fg, 12);
    EXPECT_EQ(texts().back().bg, 8);
}

TEST_F(MsgWindowTest, JigModeFlashesTheWindowWithoutTakingAKey) {
    AUTOBDFLAG = 1;
    fill_lines(12);
    // With the flag set the window closes by itself; Esc is queued only to show that it stays in
    // the queue.
    press({KEY_ESC});
    MSGSCROLLWINDOW(MSG_BUFF);
    EXPECT_EQ(snap_.taken, 0u);
    EXPECT_EQ(snap_.keys.size(), 1u);
    EXPECT_TRUE(drawn("Downlink massage"));
    // Every line goes to the screen filled to the window's 55 characters.
    const std::string nine = line_text(9);
    EXPECT_TRUE(drawn(nine + std::string(55 - nine.size(), ' ')));
    EXPECT_TRUE(filled({X1, Y1, X2, 480 - 130}, 0));
    EXPECT_EQ(px(50, 400), 8);
    EXPECT_EQ(texts().back().text, "LCD Window");
}

// Texts no transaction writes, yet the window must stay within its table and the buffer.
TEST_F(MsgWindowTest, UnusualTextsStayInsideTheirBuffers) {
    // The fill function runs anew for each case. In the second case 500 separators make 501 lines,
    // the first of them empty; in the third only the size of the buffer can end the text.
    struct Case {
        const char *name;
        void (*fill)();
        const char *first_row;
    };
    static const Case cases[] = {
        {"1023 characters, no separator",
         [] {
             std::memset(MSG_BUFF, 'a', 1023);
             MSG_BUFF[1023] = 0;
         },
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        {"500 separators",
         [] {
             std::memset(MSG_BUFF, '|', 500);
             std::memset(MSG_BUFF + 500, 'b', 523);
             MSG_BUFF[1023] = 0;
         },
         ""},
        {"no terminator in the whole buffer", [] { std::memset(MSG_BUFF, 'c', MSG_BUFF_SIZE); },
         "ccccccccccccccccccccccccccccccccccccccccccccccccccccccc"},
    };
    for (const Case &c : cases) {
        snap_.reset();
        scr::reset_screen();
        c.fill();
        press({KEY_DOWN, KEY_DOWN, KEY_PGDN, KEY_ESC});
        MSGSCROLLWINDOW(MSG_BUFF);
        ASSERT_EQ(snap_.shots.size(), 4u) << c.name;
        EXPECT_EQ(row_at(shot(0), 0), c.first_row) << c.name;
        // Nothing is drawn above the window (a thumb for more rows than pixels would be).
        EXPECT_TRUE(filled(shot(3), {0, 0, 639, Y1 - 1}, 0)) << c.name;
    }
}

TEST_F(MsgWindowTest, TwoHundredLinesScrollToTheLastOne) {
    MSG_BUFF[0] = 0;
    std::string text;
    for (int i = 0; i < 200; ++i) {
        if (i) text += '|';
        text += std::to_string(i);
    }
    std::strcpy(MSG_BUFF, text.c_str());
    // 200 lines leave 190 positions below the first, so the last 5 of the 195 Downs must change
    // nothing and the top row is 190. Only the shot after all of them is kept.
    for (int i = 0; i < 195; ++i) snap_.keys.push_back(KEY_DOWN);
    snap_.keys.push_back(KEY_ESC);
    snap_.wanted = {195};
    MSGSCROLLWINDOW(MSG_BUFF);
    ASSERT_EQ(snap_.shots.size(), 1u);
    EXPECT_EQ(row_at(shot(0), 0), "190");
    EXPECT_EQ(row_at(shot(0), 9), "199");
}

// The window draws nothing outside its body: a control character inside a line ends the row's
// text there, whatever follows it.
TEST_F(MsgWindowTest, ControlCharactersEndTheRowAndNothingIsDrawnOutside) {
    // The tested line stands between two plain ones, so row 2 also shows that the rest of a broken
    // line does not run into the next. All are shorter than 50 characters, so MSG_STRCAT does not
    // cut them.
    struct Case {
        const char *what;
        const char *line;
        const char *row;
    } const cases[] = {
        {"two line feeds", "-- ERROR : Could not open  --\n\n", "-- ERROR : Could not open  --"},
        {"the invalid length", "-- ERROR : Invalid downlink data length --\n\n",
         "-- ERROR : Invalid downlink data length --"},
        {"a line feed inside", "first\nsecond", "first"},
        {"a carriage return", "ab\rcd", "ab"},
        {"a tab", "ab\tcd", "ab"},
        {"an escape", "ab\x1b[2Jcd", "ab"},
    };
    for (const Case &c : cases) {
        snap_.reset();
        scr::reset_screen();
        MSG_BUFF[0] = 0;
        MSG_STRCAT(MSG_BUFF, "Download data file");
        MSG_STRCAT(MSG_BUFF, c.line);
        MSG_STRCAT(MSG_BUFF, "Command OK ");
        press({KEY_ESC});
        snap_.wanted = {0};
        MSGSCROLLWINDOW(MSG_BUFF);
        ASSERT_EQ(snap_.shots.size(), 1u) << c.what;
        EXPECT_EQ(row_at(shot(0), 1), c.row) << c.what;
        EXPECT_EQ(row_at(shot(0), 2), "Command OK") << c.what;
        // Open: nothing beside or below the window; closed: no colour left anywhere but the
        // LCD panel the window gives back.
        EXPECT_TRUE(filled(shot(0), {0, Y1, X1 - 1, Y2}, 0)) << c.what;
        EXPECT_TRUE(filled(shot(0), {0, Y2 + 1, 639, 479 - 130}, 0)) << c.what;
        EXPECT_TRUE(filled({0, Y1, X1 - 1, 480 - 131}, 0)) << c.what;
        EXPECT_TRUE(filled({X1, Y1, X2, 480 - 130}, 0)) << c.what;
    }
}
