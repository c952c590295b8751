// The battery-only and the manual battery calibration against the simulated handset and
// supply, on the virtual clock.
#include "board_fixture.h"
#include "platform/keys.h"
#include "procedures/battery_cal.h"
#include "procedures/battery_menu.h"
#include "procedures/result_files.h"
#include "sim/sim_supply.h"
#include "station/config.h"
#include "ui/dialogs.h"
#include <algorithm>
#include <cstring>
#include <filesystem>

namespace {

using Bytes = std::vector<uint8_t>;
using Cmds = std::vector<uint8_t>;

// Waits in ms, in call order, as clock_.delays records them. LEVEL is one change of the supply
// level (1300 ms in all); the two tunes are kept apart because a failed battery-only run plays
// ERR_TUNE and then END_TUNE, while a passing one plays END_TUNE alone.
const std::vector<int64_t> LEVEL = {100, 100, 100, 1000};
const std::vector<int64_t> ERR_TUNE = {100, 100, 100, 100, 100, 100};
const std::vector<int64_t> END_TUNE = {500, 200, 500, 50, 500};

// Joins the pieces in order, so that an expected run can be written as a sequence of named steps.
std::vector<int64_t> cat(std::initializer_list<std::vector<int64_t>> parts) {
    std::vector<int64_t> v;
    for (const auto &p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// Compares backwards from the last element. The size test has to come first: std::equal takes its
// length from tail and would run past the front of a shorter v.
bool ends_with(const std::vector<int64_t> &v, const std::vector<int64_t> &tail) {
    return v.size() >= tail.size() && std::equal(tail.rbegin(), tail.rend(), v.rbegin());
}

// The drawn lines are looked up by their full text, so the padding counts: a reading fills three
// places, which makes 60 appear as "[ 60]".
const char *const OK_LINES[] = {"initialize handset command", "Battery1 Icon OFF    [160]",
                                "Battery1 Icon TALK   [200]", "Battery1 Icon IDLE   [200]",
                                "Battery1 Icon FULL   [ 60]", "Battery2 Icon OFF    [160]",
                                "Battery2 Icon TALK   [200]", "Battery2 Icon IDLE   [200]",
                                "Battery2 Icon FULL   [ 60]", "Save Battery code         "};

class BatteryOnlyTest : public BoardFixture {};

TEST_F(BatteryOnlyTest, PassingRunStoresTheBlockAndWritesTheLastBoardTestsVersion) {
    std::memcpy(RHARD_TEMP, "MVT1.100", 8); // left by the last board test
    type({plat::KEY_ENTER});
    batteryonly_hook(); // item 6 of the Battery menu
    // Verify (0x01), initialize analog (0x04), one ADC reading for each of the three voltages
    // (0x2C), then the store (0x2E).
    EXPECT_EQ(sent_commands(), (Cmds{0x01, 0x04, 0x2C, 0x2C, 0x2C, 0x2E}));
    // Three readings fill eight bytes: 160 at 3.3 V is OFF, 200 at 3.5 V serves both TALK and
    // IDLE, 60 at 4.2 V is FULL, and the same four values are repeated for the second battery.
    EXPECT_EQ(sent().back().data, (Bytes{160, 200, 200, 60, 160, 200, 200, 60}));
    for (const char *line : OK_LINES) EXPECT_EQ(verdict_of(line), ": OK  ") << line;
    const DrawnText *title = find_text("Battery Cal Result");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ((std::vector<int>{title->x, title->y, title->fg, title->bg}),
              (std::vector<int>{215, 118, 15, 4}));
    const DrawnText *first = find_text("initialize handset command ");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->y, 111 + 96);
    const DrawnText *elapsed = find_text("Elapsed Time ...... 00:18");
    ASSERT_NE(elapsed, nullptr);
    EXPECT_EQ(elapsed->y, 111 + 272);
    const DrawnText *hint = find_text("Hit the any key ! ");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->y, 111 + 288);
    // The single Enter has been used up, which shows that the result window waited for a key.
    EXPECT_TRUE(keys_.keys.empty());

    // One reading changes the supply level, then waits another 1000 and 100 ms: 2400 ms in all.
    const std::vector<int64_t> reading = cat({LEVEL, {1000, 100}});
    // The whole sequence is compared, so a wait that is added, dropped or moved in the procedure
    // fails here. The list adds up to 18050 ms, in agreement with the 00:18 drawn as elapsed time.
    EXPECT_EQ(clock_.delays, cat({LEVEL,
                                  {100, 1000, 100, 1000},
                                  {3000},
                                  {300, 300},
                                  reading,
                                  reading,
                                  reading,
                                  {300},
                                  END_TUNE,
                                  {200, 200},
                                  LEVEL}));
    const std::string file = result_file();
    EXPECT_NE(file.find(" H/W version : MVT1.100\r\n"), std::string::npos);
    EXPECT_NE(file.find(" OFF(3.3V): 160, TALK(3.5V): 200, IDLE(3.5V): 200, FULL(4.2V):  60\r\n"),
              std::string::npos);
}

TEST_F(BatteryOnlyTest, TalkOutOfItsWindowTwice) {
    std::memcpy(RHARD_TEMP, "MVT1.100", 8);
    // Only the 3.5 V reading is spoilt: 243 lies outside the TALK window, while OFF and FULL keep
    // the values of a passing run. As that reading also serves IDLE, the file shows 243 in both
    // places.
    readings(160, 243, 60);
    type({plat::KEY_ENTER});
    BATTERYONLY();
    EXPECT_EQ(count_drawn("FAIL.. TALK 570mAh SPEC out..."), 2);
    EXPECT_EQ(count_sent(0x2E), 0) << "the block is not stored";
    // Only the tail is compared: what both attempts waited before it does not matter here.
    EXPECT_TRUE(ends_with(clock_.delays, cat({{50}, LEVEL, ERR_TUNE, END_TUNE, {200, 200}, LEVEL})))
        << "ERR_PROCESS after the second";
    EXPECT_EQ(verdict_of("Battery1 Icon TALK   [243]"), ": FAIL");
    EXPECT_EQ(verdict_of("Battery2 Icon TALK   [243]"), ": FAIL");
    EXPECT_EQ(verdict_of("Battery1 Icon OFF    [160]"), ": OK  ");
    EXPECT_EQ(verdict_of("Save Battery code         "), ": FAIL");
    const std::string file = result_file();
    EXPECT_NE(file.find(" OFF(3.3V): 160, TALK(3.5V): 243, IDLE(3.5V): 243, FULL(4.2V):  60\r\n"),
              std::string::npos);
    EXPECT_NE(file.find(" H/W version :     \r\n"), std::string::npos)
        << "the second attempt cleared the version";
}

TEST_F(BatteryOnlyTest, InJigModeTheWindowStillWaitsAndNoVerdictIsWritten) {
    // AUTOBDFLAG set to 1 selects jig mode.
    AUTOBDFLAG = 1;
    type({plat::KEY_ENTER});
    BATTERYONLY();
    EXPECT_TRUE(keys_.keys.empty());
    EXPECT_TRUE(jig_.outputs.empty());
    // From here on the handset leaves 0x01 unanswered, so the second run fails at its first
    // command. The passing run before it left outputs empty, so the one 0x0A can only come from
    // this failure.
    silence(0x01);
    type({plat::KEY_ENTER});
    BATTERYONLY();
    EXPECT_EQ(jig_.outputs, Bytes{0x0A}) << "only ERR_PROCESS signals";
}

class ManualBattTest : public BoardFixture {
  protected:
    // The three voltage prompts and the closing box.
    void confirm_all() {
        // One Enter each for the 3.3, 3.5 and 4.2 V prompts, and a fourth for the box that ends
        // the run.
        type({plat::KEY_ENTER, plat::KEY_ENTER, plat::KEY_ENTER, plat::KEY_ENTER});
    }
};

TEST_F(ManualBattTest, CompleteRunWritesARecordWithoutVersion) {
    confirm_all();
    MANUAL_BATT();
    EXPECT_EQ(sent_commands(), (Cmds{0x01, 0x04, 0x2C, 0x2C, 0x2C, 0x2E}));
    EXPECT_EQ(sent().back().data, (Bytes{160, 200, 200, 60, 160, 200, 200, 60}));
    EXPECT_TRUE(keys_.keys.empty());
    for (const char *p : {" Chang to Power Supply 3.3 Volt", " Chang to Power Supply 3.5 Volt",
                          " Chang to Power Supply 4.2 Volt", " Battery Cal All Done..."})
        EXPECT_TRUE(drawn(p)) << p;
    EXPECT_NE(result_file().find(" H/W version : (null)\r\n"), std::string::npos);
    EXPECT_FALSE(drawn("Battery Cal Result"));
    EXPECT_EQ(sim::sim_supply().volts, 4.2) << "left at the last voltage";
}

TEST_F(ManualBattTest, FailuresEndTheRunWithAWaitingBoxAndTheErrorTune) {
    // Each row spoils one thing in an otherwise good run (160, 200, 60, every command answered).
    // The prompts column shows when a failure is noticed: a reading outside its window is reported
    // only after all three voltages have been confirmed, an unanswered 0x2C already after the
    // first.
    struct Case {
        int off, talk, full;
        int silent; // command that goes unanswered, or -1
        const char *box;
        size_t prompts; // voltage prompts confirmed before the failure
    } cases[] = {
        {211, 200, 60, -1, "FAIL.. OFF Battery SPEC out...", 3},
        {160, 243, 60, -1, "FAIL.. TALK Battery SPEC out...", 3},
        {160, 200, 99, -1, "FAIL.. FULL Battery SPEC out...", 3},
        {160, 200, 60, 0x01, " FAIL..  verify command to handset ", 0},
        {160, 200, 60, 0x04, "FAIL.. initialize analog command to handset ", 0},
        {160, 200, 60, 0x2C, "FAIL.. Battery1 Off adjust...", 1},
        {160, 200, 60, 0x2E, "FAIL.. Save BATTERY data...", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.box);
        // All rows share one fixture, so readings, faults, drawn texts, keys and delays are set
        // afresh; otherwise a box or a silent command of the row before could decide this one.
        readings(c.off, c.talk, c.full);
        options_.faults.clear();
        if (c.silent >= 0) silence(c.silent);
        clear_texts();
        keys_.keys.clear();
        // The <= types one Enter more than there are prompts, for the failure box: three prompts
        // take four keys, none takes one. A key left over afterwards means that the run stopped
        // earlier than expected.
        for (size_t i = 0; i <= c.prompts; ++i) type({plat::KEY_ENTER});
        clock_.delays.clear();
        MANUAL_BATT();
        EXPECT_TRUE(drawn(c.box));
        EXPECT_TRUE(keys_.keys.empty()) << "the failure box waited";
        EXPECT_TRUE(ends_with(clock_.delays, cat({{50}, ERR_TUNE})));
        // Holds for every row because no earlier row may have written the file either.
        EXPECT_FALSE(std::filesystem::exists(RADBATWORKFILE)) << "no record";
        EXPECT_FALSE(drawn(" Battery Cal All Done..."));
    }
}

TEST_F(ManualBattTest, InJigModeNothingWaits) {
    AUTOBDFLAG = 1;
    MANUAL_BATT(); // no key typed: nothing may wait for one
    EXPECT_EQ(count_sent(0x2E), 1);
    // 600 after the analog initialisation; each reading: supply level, then 1000 ms
    EXPECT_EQ(clock_.delays,
              cat({{600}, LEVEL, {1000}, LEVEL, {1000}, LEVEL, {1000}, END_TUNE, {200, 200}}));
}

TEST_F(ManualBattTest, WithoutTheSupplyNoSupplyCommandIsSent) {
    // Power_s at 0 makes the procedure run without the supply; the operator is still asked to
    // change the voltage by hand.
    CONF.Power_s = 0;
    readings(160, 160, 160); // the supply stays where it was: every reading the same
    // With the simulated voltage standing still, the three readings are told apart by their order
    // instead: 160, then 200, then 60.
    options_.adc_sequence = {160, 200, 60};
    // Drops whatever the supply received before the run, so that the check below concerns
    // MANUAL_BATT() alone.
    sim::sim_supply().received.clear();
    confirm_all();
    MANUAL_BATT();
    EXPECT_TRUE(sim::sim_supply().received.empty());
    EXPECT_EQ(count_sent(0x2E), 1);
}

} // namespace
