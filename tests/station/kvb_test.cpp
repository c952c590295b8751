/*
 * Checks the main menu table, the hook that redraws the proposed text of an entry field, and the
 * exit dialog. Each test starts with an emptied record of drawn texts, so what it finds in texts()
 * comes from its own calls. Keys are queued before a dialog is called, since the dialog takes them
 * from that queue.
 */
#include "link/serial_port.h"
#include "platform/keys.h"
#include "screen/screen.h"
#include "station/kvb.h"
#include "support/station_fixture.h"
#include "ui/dialogs.h"
#include <cstring>

using namespace plat;

class KvbTest : public StationTest {
  protected:
    void SetUp() override {
        StationTest::SetUp();
        HAN_INIT();
        clear_texts();
    }
};

TEST_F(KvbTest, MenuTableHoldsThreeMenusWithEquallyWideItems) {
    ASSERT_EQ(MENU.no, 3);
    // The counts include the separators: entries 2 and 4 of the first menu are among its 7, so its
    // last command has index 6.
    const int counts[3] = {7, 8, 7};
    const size_t widths[3] = {12, 20, 15};
    for (int m = 0; m < 3; ++m) {
        ASSERT_EQ(MENU.smenu[m].no, counts[m]);
        for (int i = 0; i < counts[m]; ++i) {
            EXPECT_EQ(std::strlen(MENU.smenu[m].ss[i]), widths[m]) << m << "/" << i;
            ASSERT_NE(MENU.smenu[m].hs[i], nullptr); // separators have "" not null
        }
    }
    EXPECT_STREQ(MENU.ms[0], " PRODUCTION ");
    EXPECT_EQ(MENU.smenu[0].usage[2], ITEM_SEPARATOR);
    EXPECT_EQ(MENU.smenu[0].usage[4], ITEM_SEPARATOR);
    EXPECT_EQ(MENU.smenu[0].func[2], nullptr);
    EXPECT_EQ(MENU.smenu[0].func[6], &EXITMENU);
    EXPECT_STREQ(MENU.smenu[0].hs[0], "See the communicating PC with Mobile.");
}

TEST_F(KvbTest, HookShowsTheProposalInvertedUntilTheFirstKey) {
    CW->forecolor = 7;
    CW->backcolor = 8;
    // The call without a key draws at this cursor position, and the redraw at the first key must
    // come back to it.
    HGOTOPXY(100, 200);
    unsigned char text[] = "32";
    HOOKHGETDATA(nullptr, text);
    ASSERT_FALSE(texts().empty());
    EXPECT_EQ(texts().back().x, 100);
    EXPECT_EQ(texts().back().y, 200);
    EXPECT_EQ(texts().back().fg, 8); // inverted: text in the background colour
    EXPECT_EQ(texts().back().bg, 7);
    EXPECT_TRUE(ISREVERSE());
    int key = KEY_LEFT;
    HGOTOPXY(300, 300); // the editor may have moved the cursor; the hook goes back
    EXPECT_EQ(HOOKHGETDATA(&key, text), 0);
    EXPECT_EQ(texts().back().x, 100);
    EXPECT_EQ(texts().back().fg, 7);
    EXPECT_FALSE(ISREVERSE());
    // Counted after the redraw, so an unchanged size shows that the second key drew nothing.
    size_t n = texts().size();
    HOOKHGETDATA(&key, text); // later keys: nothing
    EXPECT_EQ(texts().size(), n);
}

TEST_F(KvbTest, ExitAnsweredYesEndsWithCodeOneAndClearsThePort) {
    // One byte is left waiting, so that an empty queue afterwards shows the exit path discarded
    // it.
    serial_.queue({0x55});
    type({KEY_ENTER});
    EXPECT_EQ(expect_end([] { EXITMENU(); }), 1);
    EXPECT_TRUE(serial_.rx.empty());
}

TEST_F(KvbTest, ExitAnsweredNoOrEscReturns) {
    // KEY_ENTER alone takes the preselected Yes, as in the test above; KEY_RIGHT first moves the
    // choice to No.
    type({KEY_RIGHT, KEY_ENTER});
    EXITMENU();
    type({KEY_ESC});
    EXITMENU();
    EXPECT_TRUE(keys_.keys.empty());
}
