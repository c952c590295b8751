/*
 * Runs TESTMODE() against the fixture's serial port, key queue and clock, once with a scripted
 * handset that answers and once with a silent line. Both cases queue the Enter beforehand, then
 * compare the lines left in MSG_BUFF with the exact list expected and look for lines on the
 * screen.
 */
#include "platform/keys.h"
#include "procedures/procedures.h"
#include "support/handset_packets.h"
#include "support/station_fixture.h"
#include "ui/msgtext.h"
#include <cstring>

namespace {

using Lines = std::vector<std::string>;

class TestModeTest : public StationTest {};

TEST_F(TestModeTest, VerifiesTheHandsetInTheMessageWindow) {
    // Old text that survived the command would add to the lines compared below and fail the test.
    std::strcpy(MSG_BUFF, "left over from an earlier command");
    tesths::ScriptedHandset handset(serial_);
    handset.answer(0x01, {});
    type({plat::KEY_ENTER});
    TESTMODE();

    EXPECT_EQ(serial_.tx, (std::vector<uint8_t>{0x02, 0x0F, 0x01, 0x01, 0xEC}));
    const Lines expected = {"Verify command to handset ", "-- Downlink --",
                            "COMMAND: Verify handset present", "Command OK "};
    EXPECT_EQ(tesths::lines_of(MSG_BUFF), expected);
    for (const std::string &line : expected) EXPECT_TRUE(shown(line)) << line;
    EXPECT_TRUE(keys_.keys.empty()); // the window waited for the Enter
}

TEST_F(TestModeTest, SilentHandsetShowsTheTimeoutLinesAfterThreeToFourSeconds) {
    type({plat::KEY_ENTER});
    const int64_t start = clock_.now_ms();
    TESTMODE();
    const int64_t waited = clock_.now_ms() - start;
    EXPECT_GE(waited, 3000);
    EXPECT_LE(waited, 4100);
    EXPECT_EQ(
        tesths::lines_of(MSG_BUFF),
        (Lines{"Verify command to handset ", "nERROR: Timeout waiting for data from serial port",
               "(Parse state: 0 - Length: 0 - Remaining: 0)"}));
    // The downlink heading belongs to an answer, so a silent line must not show it.
    EXPECT_FALSE(shown("-- Downlink --"));
    EXPECT_TRUE(shown("(Parse state: 0 - Length: 0 - Remaining: 0)"));
}

} // namespace
