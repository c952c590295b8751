// The pull-down main menu, its drop-downs, the selection pop-up and the item styles.
#include "platform/keys.h"
#include "screen/screen.h"
#include "support/station_fixture.h"
#include "ui/menus.h"
#include "ui/surface_probe.h"
#include <string>
#include <vector>

using namespace plat;

namespace {

// The boxes are found as the pixels that differ from this colour, so it must be one that they do
// not draw themselves.
constexpr uint8_t DESK = 5;
constexpr int N = ITEM_NORMAL;
constexpr int S = ITEM_SEPARATOR;

// Handlers are plain functions without arguments, so they leave their traces in these globals;
// SetUp clears them before each test.
std::vector<std::string> g_ran; // handlers run, in order
int g_dropdown_pixel = -1;      // a pixel of the drop-down, as a handler saw it

void test_mode() {
    g_ran.push_back("test mode");
    // (4,55) lies just inside the outline of a drop-down at x 3, y 54. It is 15, the bevel, while
    // the drop-down stands and 0 once it has been erased, so the value tells whether the handler
    // ran before the erasing.
    g_dropdown_pixel = scr::surface().at(4, 55);
}
void reset_mob() {
    g_ran.push_back("reset");
}
void battery() {
    g_ran.push_back("battery");
}

// A menu with the item texts of the station's main menu.
PulldownMenu_s make_menu() {
    static char title[] = "KVB-Z730 B'd Test PGM Ver 1.06";
    PulldownMenu_s m{};
    m.no = 3;
    m.ts = title;
    m.ms[0] = " PRODUCTION ";
    m.ms[1] = " Battery ";
    m.ms[2] = " CHANGE CFG ";
    // The values are the item count, the current item, the item texts, the status line helps, the
    // item styles and the handlers, each list indexed by item number. Items 2 and 4 are
    // separators, and a null handler means that Enter has nothing to run.
    m.smenu[0] = {7,
                  0,
                  {" TEST  MODE ", " RESET MOB. ", " ---------- ", " B'D & BATT ", " ---------- ",
                   " HELP       ", " EXIT       "},
                  {"See the communicating PC with Mobile.", "Reset the Mobile.", "",
                   "Write all data to e2prom and Test Baseband, Memory..", "",
                   "About this program.", "Exit the test program. Good Bye. Thanks."},
                  {N, N, S, N, S, N, N},
                  {test_mode, reset_mob, nullptr, nullptr, nullptr, nullptr, nullptr}};
    SubMenu_s &b = m.smenu[1];
    b.no = 8;
    const char *items[] = {" initialize analog  ", " ADC value read     ", " Download data file ",
                           " batt data input    ", " Upload data file   ", " TA state read      ",
                           " Battery Cal Only   ", " Manual Battery Cal "};
    // Each help text repeats its item text, and all eight items share one handler, so only
    // chosen_item can tell a handler which item was entered.
    for (int i = 0; i < 8; ++i) {
        b.ss[i] = items[i];
        b.hs[i] = items[i];
        b.usage[i] = N;
        b.func[i] = battery;
    }
    SubMenu_s &c = m.smenu[2];
    c.no = 7;
    const char *cfg[] = {" Country       ", " Input H/W     ", " Input PN      ", " Sleep Curr    ",
                         " B'd LCA off   ", " LCD contrast  ", " Write H/W ver "};
    for (int i = 0; i < 7; ++i) {
        c.ss[i] = cfg[i];
        c.hs[i] = cfg[i];
        c.usage[i] = N;
    }
    return m;
}

// Pads the help to 60 columns, so that the channel part starts at a fixed place: a help of 37
// characters gets 23 spaces, and the line has 76 characters in all. A help longer than 60 is not
// cut.
std::string status(const std::string &help) {
    std::string s = help;
    if (s.size() < 60) s.append(60 - s.size(), ' ');
    return s + "BCCH[ 0] TCH[ 0]";
}

class MenuTest : public StationTest {
  protected:
    void SetUp() override {
        StationTest::SetUp();
        g_ran.clear();
        g_dropdown_pixel = -1;
        menu = make_menu();
    }
    int popup(int which, int x) {
        SubMenu_s &sm = menu.smenu[which];
        return POPUPMENU(x, 54, sm.no, &sm.cur, sm.ss, sm.hs, sm.usage, sm.func);
    }
    // Runs the main menu until the keys run out and the station ends itself.
    void run_menu() {
        EXPECT_EQ(expect_end([this] { PULLDOWNMENU(&menu); }), 1);
    }
    // Gives the drawings of one text in the order they were made, which tells a normal drawing
    // from a later highlight. The pointers lead into the log of texts, so they must be used before
    // more is drawn or the log is cleared.
    std::vector<const DrawnText *> all(const std::string &text) const {
        std::vector<const DrawnText *> v;
        for (const DrawnText &t : texts())
            if (t.text == text) v.push_back(&t);
        return v;
    }
    std::vector<std::string> status_lines() const {
        std::vector<std::string> v;
        for (const DrawnText &t : texts())
            if (t.x == 10 && t.y == 457) v.push_back(t.text);
        return v;
    }
    PulldownMenu_s menu;
};

TEST_F(MenuTest, DropDownRectanglesOfTheMainMenu) {
    // A box is 8 pixels per character plus 8 wide, and 16 per item plus 8 high. Menu 0 has 12
    // characters and 7 items, so its box is 104 by 120 pixels: x 3 to 106 and y 54 to 173.
    struct Case {
        int which, x;
        Rect box;
    } cases[] = {
        {0, 3, {3, 54, 106, 173}},
        {1, 105, {105, 54, 272, 189}},
        {2, 183, {183, 54, 310, 173}},
    };
    for (const Case &c : cases) {
        // Painted again for each case, since closing leaves a black box rather than the old
        // background. That black box is also what the last check measures. Rows past 400 are left
        // out because the status line is written at y 457.
        paint_desktop(DESK);
        SurfaceSpy spy;
        type({KEY_LEFT});
        EXPECT_EQ(popup(c.which, c.x), KEY_LEFT);
        EXPECT_EQ(changed_area(spy.first(), DESK, 0, 400), c.box) << c.which;
        EXPECT_EQ(spy.first().at(c.box.x1, c.box.y1), 0); // black outline, raised bevel
        EXPECT_EQ(spy.first().at(c.box.x1 + 1, c.box.y1 + 1), 15);
        EXPECT_EQ(spy.first().at(c.box.x2 - 1, c.box.y2 - 1), 7);
        EXPECT_TRUE(filled(c.box, 0)) << "drop-down not erased";
        EXPECT_EQ(changed_area(DESK, 0, 400), c.box);
    }
}

TEST_F(MenuTest, DropDownDrawsItemsSeparatorsAndTheHighlight) {
    SurfaceSpy spy;
    menu.smenu[0].cur = 1;
    type({KEY_RIGHT});
    popup(0, 3);
    // The text starts 4 pixels in from the corner (3,54), and each item takes 16 rows, so item 1
    // stands at y 74 and item 2 at y 90.
    EXPECT_EQ(placed(find_text(" TEST  MODE ")), (Placed{7, 58, 0, 8}));
    auto reset = all(" RESET MOB. ");
    ASSERT_EQ(reset.size(), 2u); // normal, then highlighted
    EXPECT_EQ(reset[1]->y, 74);
    EXPECT_EQ(reset[1]->fg, 15);
    EXPECT_EQ(reset[1]->bg, 0);
    EXPECT_FALSE(drawn(" ---------- ")); // separators are lines, not text
    // etched line of item 2 (row 90): 7 at row 97, 15 at row 98, from x 5 over 100 pixels
    EXPECT_EQ(spy.first().at(5, 97), 7);
    EXPECT_EQ(spy.first().at(104, 97), 7);
    EXPECT_EQ(spy.first().at(5, 98), 15);
    EXPECT_EQ(spy.first().at(104, 98), 15);
    EXPECT_EQ(spy.first().at(50, 96), 8);
    EXPECT_EQ(status_lines(), (std::vector<std::string>{status("Reset the Mobile.")}));
}

TEST_F(MenuTest, UpAndDownSkipSeparatorsAndWrap) {
    // From item 0 of N, N, N, S, Up wraps to item 3, finds a separator and goes on to item 2.
    // Disabled items and the style -1 are passed over in the same way, a lone item comes back to
    // itself, and Esc or a letter neither moves the highlight nor closes the drop-down.
    struct Case {
        std::vector<int> usage;
        int start;
        int key;
        int lands;
    } cases[] = {
        {{N, N, S, N, S, N, N}, 1, KEY_DOWN, 3},
        {{N, N, S, N, S, N, N}, 3, KEY_UP, 1},
        {{N, N, S, N, S, N, N}, 0, KEY_UP, 6},
        {{N, N, S, N, S, N, N}, 6, KEY_DOWN, 0},
        {{N, N, N, S}, 0, KEY_UP, 2},
        {{N, ITEM_DISABLED, N}, 0, KEY_DOWN, 2},
        {{N, -1, N}, 2, KEY_UP, 0},
        {{N}, 0, KEY_DOWN, 0},
        {{N, N}, 0, KEY_ESC, 0},
        {{N, N}, 0, 'a', 0},
    };
    for (const Case &c : cases) {
        SubMenu_s &sm = menu.smenu[0];
        sm.no = (int)c.usage.size();
        for (int i = 0; i < sm.no; ++i) sm.usage[i] = c.usage[i];
        sm.cur = c.start;
        type({c.key, KEY_LEFT});
        EXPECT_EQ(popup(0, 3), KEY_LEFT);
        EXPECT_EQ(sm.cur, c.lands) << c.start << " key " << c.key;
    }
}

TEST_F(MenuTest, DropDownThatHoldsNoSelectableItemDoesNotHang) {
    SubMenu_s &sm = menu.smenu[0];
    sm.no = 2;
    sm.usage[0] = S;
    sm.usage[1] = S;
    // Down and Up both look for a selectable item where there is none, so the search has to end by
    // itself and leave the current item at 0.
    type({KEY_DOWN, KEY_UP, KEY_RIGHT});
    EXPECT_EQ(popup(0, 3), KEY_RIGHT);
    EXPECT_EQ(sm.cur, 0);
}

TEST_F(MenuTest, StatusLineIsWrittenOnlyWhenTheDropDownOpens) {
    // Down goes from 0 to 1, then over the separators to 3 and 5. The helps of those items are not
    // shown; the status line keeps that of item 0.
    type({KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_LEFT});
    popup(0, 3);
    EXPECT_EQ(menu.smenu[0].cur, 5); // " HELP       "
    EXPECT_EQ(status_lines(),
              (std::vector<std::string>{status("See the communicating PC with Mobile.")}));
    const DrawnText *help = find_text(" HELP       ");
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->fg, 15);
}

TEST_F(MenuTest, DropDownDiscardsHandsetInput) {
    serial_.queue({1, 2, 3});
    type({KEY_DOWN, KEY_LEFT});
    popup(0, 3);
    EXPECT_TRUE(serial_.rx.empty());
    EXPECT_GE(serial_.discards, 2);
}

TEST_F(MenuTest, EnterRunsTheHandlerWithTheDropDownStillDrawn) {
    type({KEY_ENTER});
    UPDATE_MENU = 0;
    EXPECT_EQ(popup(0, 3), KEY_ENTER);
    EXPECT_EQ(g_ran, (std::vector<std::string>{"test mode"}));
    EXPECT_EQ(g_dropdown_pixel, 15);
    EXPECT_EQ(UPDATE_MENU, 1);
    EXPECT_TRUE(filled({3, 54, 106, 173}, 0));
}

TEST_F(MenuTest, MainScreen) {
    SurfaceSpy spy;
    run_menu();
    EXPECT_EQ(placed(find_text("KVB-Z730 B'd Test PGM Ver 1.06")), (Placed{35, 8, 11, 0}));
    EXPECT_EQ(placed(find_text("LCD Window")), (Placed{40, 359, 12, 8}));
    // titles at 3, 105 and 183: raised with text at x + 3, the current one pressed at x + 4
    struct Title {
        const char *text;
        int x, fg;
    } titles[] = {{" PRODUCTION ", 7, 0}, {" Battery ", 108, 7}, {" CHANGE CFG ", 186, 7}};
    for (const Title &tt : titles) {
        const DrawnText *d = find_text(tt.text);
        ASSERT_NE(d, nullptr) << tt.text;
        EXPECT_EQ(d->x, tt.x) << tt.text;
        // On this first drawing the pressed title has the same y as the others; only a later
        // redraw puts it at 34.
        EXPECT_EQ(d->y, 33) << tt.text;
        EXPECT_EQ(d->fg, tt.fg) << tt.text;
    }
    const scr::Surface &s = spy.first();
    EXPECT_EQ(s.at(4, 28), 0);    // pressed title: black outline
    EXPECT_EQ(s.at(4, 29), 7);    // ... dark top edge
    EXPECT_EQ(s.at(106, 29), 15); // raised title: light top edge
    EXPECT_EQ(s.at(400, 40), 8);  // menu bar face
    EXPECT_EQ(s.at(300, 200), 0); // the body stays black
    EXPECT_EQ(s.at(4, 352), 15);  // LCD panel bevel
    EXPECT_EQ(status_lines(),
              (std::vector<std::string>{status("See the communicating PC with Mobile.")}));
}

TEST_F(MenuTest, LeftAndRightSwitchMenusAndWrap) {
    // An item text stands 4 pixels right of its title's x: 3, 105 and 183 give 7, 109 and 187.
    // Three times Right goes through menus 1 and 2 back to 0.
    struct Case {
        std::vector<int> keys;
        int cur;
        int opened_at; // x of the last drop-down's first item text
    } cases[] = {
        {{KEY_LEFT}, 2, 187},
        {{KEY_RIGHT}, 1, 109},
        {{KEY_RIGHT, KEY_RIGHT, KEY_RIGHT}, 0, 7},
        {{KEY_LEFT, KEY_LEFT}, 1, 109},
    };
    for (const Case &c : cases) {
        // PULLDOWNMENU keeps its position in menu.cur, so each case needs a fresh menu, and texts
        // left from the case before could be found by mistake.
        menu = make_menu();
        clear_texts();
        for (int k : c.keys) keys_.keys.push_back(k);
        run_menu();
        EXPECT_EQ(menu.cur, c.cur);
        const char *first_item = menu.smenu[c.cur].ss[0];
        const DrawnText *item = find_text(first_item);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->x, c.opened_at);
        const DrawnText *title = find_text(menu.ms[c.cur]);
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->fg, 0); // pressed
        EXPECT_EQ(title->y, 34);
    }
}

TEST_F(MenuTest, AfterAHandlerTheSameDropDownReopensOnTheSameItem) {
    type({KEY_DOWN, KEY_ENTER});
    run_menu();
    EXPECT_EQ(g_ran, (std::vector<std::string>{"reset"}));
    EXPECT_EQ(menu.cur, 0);
    EXPECT_EQ(menu.smenu[0].cur, 1);
    // One status line per opening: the first for item 0, the second for item 1, on which Enter was
    // pressed.
    EXPECT_EQ(status_lines(),
              (std::vector<std::string>{status("See the communicating PC with Mobile."),
                                        status("Reset the Mobile.")}));
    const DrawnText *item = find_text(" RESET MOB. ");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->fg, 15); // highlighted again
    const DrawnText *title = find_text(" PRODUCTION ");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->y, 34); // the title was redrawn pressed
    // Enter in the drop-down sets the flag to 1, and the main menu has cleared it again by the
    // time it waits for the next key.
    EXPECT_EQ(UPDATE_MENU, 0);
}

TEST_F(MenuTest, NullHandlerOnlyClosesAndReopens) {
    menu.smenu[0].cur = 5;
    type({KEY_ENTER, KEY_ENTER});
    run_menu();
    EXPECT_TRUE(g_ran.empty());
    // One opening at the start and one after each of the two Enters.
    EXPECT_EQ(status_lines().size(), 3u);
    EXPECT_EQ(status_lines().back(), status("About this program."));
}

TEST_F(MenuTest, SharedHandlerTellsItemsApartByTheChosenItem) {
    // Static, because a handler is a plain function pointer, and only a lambda without captures
    // converts to one.
    static int seen = -1;
    menu.smenu[1].func[3] = [] { seen = chosen_item; };
    type({KEY_RIGHT, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_ENTER});
    run_menu();
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(chosen_item, -1); // no handler runs any more
}

TEST_F(MenuTest, PrintMenuStyles) {
    struct Case {
        int attr;
        bool text;
        int fg, bg;
    } cases[] = {
        {ITEM_NORMAL, true, 0, 8},   {ITEM_SELECTED, true, 15, 0},
        {ITEM_DISABLED, true, 7, 8}, {ITEM_SEPARATOR, false, 0, 0},
        {-1, false, 0, 0},
    };
    for (const Case &c : cases) {
        paint_desktop(DESK);
        clear_texts();
        PRINTMENU(100, 100, " item ", c.attr);
        ASSERT_EQ(texts().size(), c.text ? 1u : 0u) << c.attr;
        if (c.text) {
            EXPECT_EQ(texts()[0].x, 100);
            EXPECT_EQ(texts()[0].fg, c.fg);
            EXPECT_EQ(texts()[0].bg, c.bg);
        }
    }
    paint_desktop(DESK);
    PRINTMENU(100, 100, " item ", ITEM_SEPARATOR); // 6 characters: 52 pixels from x 98
    EXPECT_EQ(changed_area(DESK), (Rect{98, 107, 149, 108}));
    EXPECT_TRUE(filled({98, 107, 149, 107}, 7));
    EXPECT_TRUE(filled({98, 108, 149, 108}, 15));
    paint_desktop(DESK);
    PRINTMENU(100, 100, " item ", ITEM_DISABLED - 1);
    // This inverted rectangle is the starting value of changed_area, which stays as it is when no
    // pixel differs.
    EXPECT_EQ(changed_area(DESK), (Rect{640, 480, -1, -1})); // nothing drawn
}

SelectPopupMenu_s supply_menu() {
    SelectPopupMenu_s m{};
    m.x = 250;
    m.y = 180;
    m.no = 2;
    m.cur = 0;
    m.ttc = 15;
    m.tbc = 4;
    m.ts = "  Power supply  ";
    m.mtc = 0;
    m.mbc = 8;
    m.rmtc = 15;
    m.rmbc = 0;
    m.ms[0] = "     HP6632     ";
    m.ms[1] = "     HP3632     ";
    return m;
}

TEST_F(MenuTest, SelectionPopUpGeometry) {
    paint_desktop(DESK);
    SurfaceSpy spy;
    SelectPopupMenu_s m = supply_menu();
    m.cur = 1;
    type({KEY_PGUP, KEY_ESC});
    EXPECT_EQ(SELECTPOPUPMENU(&m), KEY_ESC);
    EXPECT_EQ(m.cur, 0);
    const Rect box{250, 180, 391, 251};
    EXPECT_EQ(changed_area(spy.first(), DESK), box);
    EXPECT_EQ(spy.first().at(260, 190), 4); // title bar
    EXPECT_EQ(placed(find_text("  Power supply  ")), (Placed{256, 191, 15, 4}));
    auto hp3632 = all("     HP3632     ");
    // Item 1 is drawn normal, then highlighted as the current item, and normal again when PgUp
    // moves the highlight to item 0.
    ASSERT_GE(hp3632.size(), 2u);
    EXPECT_EQ(hp3632[1]->x, 257);
    EXPECT_EQ(hp3632[1]->y, 229);
    EXPECT_EQ(hp3632[1]->fg, 15); // highlighted when it opened
    EXPECT_EQ(hp3632.back()->fg, 0);
    const DrawnText *hp6632 = find_text("     HP6632     ");
    ASSERT_NE(hp6632, nullptr);
    EXPECT_EQ(hp6632->y, 213);
    EXPECT_EQ(hp6632->fg, 15); // after PgUp
    EXPECT_TRUE(filled(box, 0));
    EXPECT_EQ(changed_area(DESK), box);
    EXPECT_EQ(serial_.discards, 0); // the handset port is not touched
}

TEST_F(MenuTest, SelectionPopUpKeys) {
    // The field ended is the key code that closed the pop-up, 13 for Enter and 27 for Esc, and
    // with either the last position stays in cur. With 15 items, PgUp goes from 3 to 0, then Up
    // wraps to 14 and moves on to 13.
    struct Case {
        int no, start;
        std::vector<int> keys;
        int ended, cur;
    } cases[] = {
        {2, 0, {KEY_ENTER}, 13, 0},
        {2, 0, {KEY_DOWN, KEY_ENTER}, 13, 1},
        {2, 1, {KEY_DOWN, KEY_ESC}, 27, 0},
        {2, 0, {KEY_UP, KEY_ENTER}, 13, 1},
        {15, 3, {KEY_PGDN, KEY_ENTER}, 13, 14},
        {15, 3, {KEY_PGUP, KEY_UP, KEY_UP, KEY_ENTER}, 13, 13},
        {2, 1, {KEY_LEFT, 'x', KEY_ENTER}, 13, 1},
        {2, 7, {KEY_ENTER}, 13, 0}, // a preset beyond the list starts at the top
    };
    for (const Case &c : cases) {
        SelectPopupMenu_s m = supply_menu();
        m.no = c.no;
        for (int i = 2; i < c.no; ++i) m.ms[i] = "     other      ";
        m.cur = c.start;
        for (int k : c.keys) keys_.keys.push_back(k);
        EXPECT_EQ(SELECTPOPUPMENU(&m), c.ended);
        EXPECT_EQ(m.cur, c.cur) << c.no << "/" << c.start << "/" << c.keys[0];
    }
}

} // namespace
