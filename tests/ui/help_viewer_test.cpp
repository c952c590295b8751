/*
 * Drives the scrolling help window with queued keys and checks what it drew. The keys must be
 * queued before SCROLLBOX or HELP is called, because the call returns only after its closing key.
 * The probe copies the screen as keys are awaited: shot(0) is the window as opened, shot(i) the
 * screen just before key i acts. Strings, with their places and colours, come from a log of drawn
 * texts, which runs on from one opening to the next unless it is cleared.
 */
#include "platform/keys.h"
#include "screen/screen.h"
#include "ui/dialogs.h"
#include "ui/help.h"
#include "ui/lcd_panel.h"
#include "view_probe.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace plat;
namespace fs = std::filesystem;

namespace {
// SBOX: corner (120, 70), 18 rows; the width follows the longest row.
constexpr int X1 = 120, Y1 = 70, PN = 18, Y2 = Y1 + 16 * PN + 61;
// The length counts the line feed, at 8 pixels a character: 13 gives 274 and 58 gives 634, while
// 59 would give 642, past the screen's last column 639.
int x2_for(int longest) {
    return X1 + 8 * longest + 50;
}

std::string numbered_rows(int n) {
    std::string s;
    char b[32];
    for (int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "help row %03d\n", i);
        s += b;
    }
    return s;
}
std::string row_name(int i) {
    char b[32];
    std::snprintf(b, sizeof b, "help row %03d", i);
    return b;
}
} // namespace

// Each test runs in a directory of its own, where it writes the help file it needs.
class HelpViewerTest : public ViewTest {
  protected:
    void SetUp() override {
        ViewTest::SetUp();
        old_dir_ = fs::current_path();
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/kvb-help-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        fs::current_path(dir_);
    }
    void TearDown() override {
        // Leave first: with the current directory deleted, the next test's current_path() would
        // fail.
        fs::current_path(old_dir_);
        fs::remove_all(dir_);
        ViewTest::TearDown();
    }
    // Binary mode keeps CR and LF bytes as given. The temporary stream closes at the end of the
    // statement, so the text is written out before the viewer opens the file.
    void write_help(const std::string &content, const char *name = "KVB.HLP") {
        std::ofstream(name, std::ios::binary) << content;
    }
    std::string row_at(const scr::Surface &s, int k, int cells) {
        return read_text(s, X1 + 10, Y1 + 28 + 16 * k, cells, 0);
    }
    // Rows as the viewer first drew them, top to bottom.
    std::vector<std::string> rows_drawn() const {
        // The size of out gives the next row's y, so a redraw of rows already found is passed
        // over: after two rows only a text at Y1 + 60 counts.
        std::vector<std::string> out;
        for (const DrawnText &t : texts())
            if (t.x == X1 + 10 && t.y == Y1 + 28 + 16 * (int)out.size() && t.bg == 11)
                out.push_back(t.text);
        return out;
    }
    void expect_rows(const scr::Surface &s, int first, int count) {
        for (int k = 0; k < count; ++k)
            EXPECT_EQ(row_at(s, k, 12), row_name(first + k)) << "row " << k;
    }

    fs::path old_dir_, dir_;
};

TEST_F(HelpViewerTest, TwentyFiveRowsScrollRowByRow) {
    write_help(numbered_rows(25));
    const int x2 = x2_for(13);
    press({KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_PGUP,
           KEY_ESC});
    SCROLLBOX(&SBOX);
    ASSERT_EQ(snap_.shots.size(), 10u);
    expect_rows(shot(0), 0, 18);
    // The track from Y1 + 47 to Y2 - 48 is 255 pixels high and the bar 248, which leaves 7 pixels,
    // one for each step that 25 rows allow in a window of 18.
    const Span t0 = lit_span(shot(0), x2 - 13, Y1 + 47, Y2 - 48);
    EXPECT_EQ(t0.top, Y1 + 47);
    EXPECT_EQ(t0.height(), 17 * PN - 33 - 25);

    expect_rows(shot(7), 7, 18); // Down seven times
    const Span t7 = lit_span(shot(7), x2 - 13, Y1 + 47, Y2 - 48);
    EXPECT_EQ(t7.top, Y1 + 54);
    EXPECT_EQ(t7.bottom, Y2 - 48);

    EXPECT_TRUE(same_rect(shot(7), shot(8), {X1, Y1, x2, Y2})); // an eighth Down: nothing
    expect_rows(shot(9), 6, 18);                                // PgUp: one row back
    // Esc came with the view at row 6, yet cur must read 0 once the window has closed.
    EXPECT_EQ(SBOX.cur, 0);
    EXPECT_TRUE(filled({X1, Y1, x2, Y2}, 0));
}

TEST_F(HelpViewerTest, FiveRowsLeaveThirteenEmptyRows) {
    write_help(numbered_rows(5));
    press({KEY_UP, KEY_DOWN, KEY_PGDN, KEY_ESC});
    SCROLLBOX(&SBOX);
    ASSERT_EQ(snap_.shots.size(), 4u);
    expect_rows(shot(0), 0, 5);
    EXPECT_TRUE(
        filled(shot(0), {X1 + 10, Y1 + 28 + 16 * 5, x2_for(13) - 30, Y1 + 28 + 16 * PN - 1}, 11));
    for (size_t i = 1; i < 4; ++i)
        EXPECT_TRUE(same_rect(shot(0), shot(i), {X1, Y1, x2_for(13), Y2})) << "key " << i;
}

TEST_F(HelpViewerTest, EmptyFileGivesTheNarrowestWindowAndOnlyEscActs) {
    write_help("");
    // Colour 5 around the window makes its edges visible: with no rows the right edge is x2_for(0)
    // = 170, which is X1 + 50.
    HSOLIDBARPXY(0, 0, 639, 479, 5);
    press({KEY_ENTER, KEY_DOWN, KEY_UP, KEY_PGDN, KEY_ESC});
    SCROLLBOX(&SBOX);
    ASSERT_EQ(snap_.shots.size(), 5u);
    const scr::Surface &s = shot(0);
    EXPECT_EQ(s.at(X1 - 1, 200), 5);
    EXPECT_EQ(s.at(X1, 200), 0);
    EXPECT_EQ(s.at(X1 + 50, 200), 0);
    EXPECT_EQ(s.at(X1 + 51, 200), 5);
    EXPECT_TRUE(rows_drawn().empty());
    for (size_t i = 1; i < 5; ++i) EXPECT_TRUE(same_rect(s, shot(i), {0, 0, 639, 479})) << i;
}

TEST_F(HelpViewerTest, TitleAndLegend) {
    write_help(numbered_rows(3));
    press({KEY_ESC});
    SCROLLBOX(&SBOX);
    EXPECT_EQ(placed(find_text("HELP")), (Placed{(X1 + x2_for(13) - 32) / 2, Y1 + 6, 15, 4}));
    // Both legend strings start at the same x, and the words of one fall in the blanks of the
    // other: UP- takes cells 0 to 2, UP/PGUP cells 3 to 9. Respacing one alone would make them
    // collide.
    const DrawnText *keys = find_text("UP-          DOWN-            Quit-");
    const DrawnText *names = find_text("   UP/PGUP        DOWN/PGDN        ESC");
    ASSERT_NE(keys, nullptr);
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(keys->x, X1 + 20);
    EXPECT_EQ(keys->y, Y2 - 20);
    EXPECT_EQ(keys->fg, 4);
    EXPECT_EQ(names->x, X1 + 20);
    EXPECT_EQ(names->fg, 9);
}

TEST_F(HelpViewerTest, WaitsForEscEvenInJigMode) {
    AUTOBDFLAG = 1;
    write_help(numbered_rows(3));
    press({KEY_ENTER, KEY_DOWN, KEY_ESC, 'x'});
    SCROLLBOX(&SBOX);
    EXPECT_EQ(snap_.taken, 3u);
    // The 'x' behind Esc is still queued, so the window took Esc and read no further.
    EXPECT_EQ(snap_.keys.size(), 1u);
}

TEST_F(HelpViewerTest, HelpGuardsTheLcdPanel) {
    write_help(numbered_rows(20));
    draw_lcd_panel();
    press({KEY_ESC});
    HELP();
    // This point lies left of the help window, on the LCD panel: blanked while help is open, back
    // to 8 afterwards, with the panel's caption as the last text drawn.
    EXPECT_EQ(shot(0).at(50, 400), 0);
    EXPECT_EQ(px(50, 400), 8);
    EXPECT_EQ(texts().back().text, "LCD Window");
}

TEST_F(HelpViewerTest, MissingFileShowsTheFixedMessage) {
    for (const char *name : {"KVB.HLP", "OTHER.HLP"}) {
        snap_.reset();
        clear_texts();
        ScrollBox_s box = SBOX;
        box.filename = name;
        press({'x'});
        SCROLLBOX(&box);
        const DrawnText *m = find_text(" Cannot open 'GSM.HLP' file ! ");
        ASSERT_NE(m, nullptr) << name;
        EXPECT_EQ(m->fg, 9);
        EXPECT_EQ(m->bg, 0);
        EXPECT_EQ(snap_.taken, 1u); // the box waited for the key
        EXPECT_FALSE(drawn("HELP"));
    }
    press({'x'});
    HELP();
    EXPECT_TRUE(drawn(" Cannot open 'GSM.HLP' file ! "));
    EXPECT_EQ(texts().back().text, "LCD Window");
    EXPECT_EQ(px(50, 400), 8);
}

TEST_F(HelpViewerTest, TheFileIsFoundInAnyCaseAndAFifoIsRefusedWithoutWaiting) {
    write_help(numbered_rows(3), "kvb.hlp");
    press({KEY_ESC});
    SCROLLBOX(&SBOX);
    EXPECT_EQ(rows_drawn().front(), row_name(0));
    // The lower-case file has to go, or the lookup could find it instead of the FIFO.
    fs::remove("kvb.hlp");
    ASSERT_EQ(mkfifo("KVB.HLP", 0600), 0); // opening it to read would wait for a writer
    clear_texts();
    press({'x'});
    SCROLLBOX(&SBOX);
    EXPECT_TRUE(drawn(" Cannot open 'GSM.HLP' file ! "));
}

// How the file is cut into rows: at most 79 characters a row, its line feed included; a
// carriage return before a line feed is dropped; every row is filled to the longest row, and
// no row keeps its line feed.
TEST_F(HelpViewerTest, RowSplitting) {
    // 78 characters and a line feed just fill a row of 79; 79 push the line feed into a row of its
    // own; 200 make rows of 79, 79 and 42, the last shown as 42 letters and 16 blanks.
    const std::string a78(78, 'a'), b79(79, 'b'), c200(200, 'c');
    struct Case {
        const char *what;
        std::string file;
        int longest;
        std::vector<std::string> rows;
    } cases[] = {
        {"CR LF line ends", "abc\r\ndefgh\r\n", 6, {"abc  ", "defgh"}},
        // Rows wider than the screen has room for (58 characters) are shown cut to that width.
        {"78 characters and LF: one row", a78 + "\n", 58, {std::string(58, 'a')}},
        {"79 characters and LF: the LF goes on alone",
         b79 + "\n",
         58,
         {std::string(58, 'b'), std::string(57, ' ')}},
        {"200 characters without LF",
         c200,
         58,
         {std::string(58, 'c'), std::string(58, 'c'), std::string(42, 'c') + std::string(16, ' ')}},
        {"last line without LF", "ab\ncd", 3, {"ab", "cd "}},
        {"empty lines", "\n\nxy\n", 3, {"  ", "  ", "xy"}},
        {"lone CR kept", "a\rb\n", 4, {"a\rb"}},
    };
    for (const Case &c : cases) {
        snap_.reset();
        clear_texts();
        write_help(c.file);
        press({KEY_ESC});
        SCROLLBOX(&SBOX);
        // Padding comes before the line feed is dropped, so with a longest row of 3 "ab" and its
        // line feed end as two cells, but "cd" without one as three.
        EXPECT_EQ(rows_drawn(), c.rows) << c.what;
        const DrawnText *t = find_text("HELP");
        ASSERT_NE(t, nullptr);
        // The title's place reveals the width: a longest row of 6 makes x2 218 and puts the title
        // at 153, and each further character moves it 4 pixels.
        EXPECT_EQ(t->x, (X1 + x2_for(c.longest) - 32) / 2) << c.what;
    }
}

TEST_F(HelpViewerTest, ReadsAtMostThreeHundredRows) {
    write_help(numbered_rows(310));
    // 300 rows allow 282 steps, so 290 presses run into the end; with all 310 rows read, the view
    // could have gone on to row 290. Only the screen before Esc is kept.
    for (int i = 0; i < 290; ++i) snap_.keys.push_back(KEY_PGDN);
    snap_.keys.push_back(KEY_ESC);
    snap_.wanted = {290};
    SCROLLBOX(&SBOX);
    ASSERT_EQ(snap_.shots.size(), 1u);
    expect_rows(shot(0), 300 - PN, PN); // the view stops at row 299
}

// The help text shipped with the station fits the screen: every row within 58 characters, its
// line feed included, plain printable ASCII, well under the 300 rows the viewer reads.
// A row too long for the screen is cut where the window reaches the screen's edge; the window
// is drawn and erased whole. Rows that fit keep the width they give.
TEST_F(HelpViewerTest, RowsTooLongForTheScreenAreCutAndTheWindowStaysOnIt) {
    // With the line feed counted, 57 letters are the most that fit in 58 characters. The row of 58
    // letters loses only its line feed, and the Hangul case has a two-byte character straddling
    // the limit, so a blank takes its first cell.
    struct Case {
        const char *what;
        std::string file;
        int x2;
        std::string first_row;
    } const cases[] = {
        {"the widest row that fits", std::string(57, 'a') + "\n", x2_for(58), std::string(57, 'a')},
        {"one more", std::string(58, 'b') + "\n", x2_for(58), std::string(58, 'b')},
        {"a row of 200", std::string(200, 'c') + "\n", x2_for(58), std::string(58, 'c')},
        {"Hangul at the cut", std::string(57, 'd') + "\xb0\xa1\xb0\xa1\n", x2_for(58),
         std::string(57, 'd') + " "}, // not half of a two-byte character
    };
    for (const Case &c : cases) {
        snap_.reset();
        paint_desktop(5);
        write_help(c.file);
        press({KEY_ESC});
        SCROLLBOX(&SBOX);
        ASSERT_EQ(snap_.shots.size(), 1u) << c.what;
        EXPECT_LE(c.x2, 639) << c.what;
        EXPECT_EQ(shot(0).at(c.x2, Y1 + 100), 0) << c.what << ": the frame";
        EXPECT_EQ(shot(0).at(c.x2 + 1, Y1 + 100), c.x2 < 639 ? 5 : 0) << c.what;
        ASSERT_FALSE(rows_drawn().empty()) << c.what;
        EXPECT_EQ(rows_drawn().front(), c.first_row) << c.what;
        EXPECT_EQ(changed_area(5), (Rect{X1, Y1, c.x2, Y2})) << c.what << ": erased whole";
        EXPECT_TRUE(filled({X1, Y1, c.x2, Y2}, 0)) << c.what;
        clear_texts();
    }
}

TEST_F(HelpViewerTest, ShippedHelpFileFitsTheScreen) {
    const fs::path shipped = fs::path(KVB_SOURCE_DIR) / "data" / "KVB.HLP";
    std::ifstream in(shipped, std::ios::binary);
    ASSERT_TRUE(in) << shipped;
    std::string line;
    int rows = 0;
    size_t longest = 0;
    while (std::getline(in, line)) {
        ++rows;
        // getline has taken the line feed off, while the viewer counts it, hence the + 1.
        EXPECT_LE(line.size() + 1, 58u) << "row " << rows;
        longest = std::max(longest, line.size() + 1);
        // A carriage return (13) fails here too, so the file has to end its lines with a bare line
        // feed.
        for (unsigned char ch : line) EXPECT_TRUE(ch >= 32 && ch <= 126) << "row " << rows;
    }
    EXPECT_LT(rows, 300);
    fs::copy_file(shipped, "KVB.HLP");
    press({KEY_ESC});
    HELP();
    const DrawnText *t = find_text("HELP");
    ASSERT_NE(t, nullptr);
    const int x2 = x2_for((int)longest);
    EXPECT_LE(x2, 639);
    EXPECT_EQ(t->x, (X1 + x2 - 32) / 2);
    EXPECT_EQ(shot(0).at(x2, Y1 + 100), 0); // the frame is drawn
    EXPECT_EQ(shot(0).at(x2 - 30, Y1 + 100), 11);
}
