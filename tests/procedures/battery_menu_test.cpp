/*
 * Runs items of the Battery menu against a scripted handset, mostly through HANDLE_BATT_KEYPRESS
 * and once through BATTERY(). A test types its keys ahead, lets the item run, then compares the
 * text left in MSG_BUFF, the requests that reached the handset and whether the message window was
 * drawn. The handset's calibration block lives in the fixture: 0x2D answers with it and 0x2E
 * replaces it, so a block can be downloaded, changed and uploaded again within one test. The hook
 * for the battery-only calibration is global, so it is put back after each test.
 */
#include "platform/keys.h"
#include "procedures/battery_cal.h"
#include "procedures/battery_menu.h"
#include "procedures/procedures.h"
#include "station/kvb.h"
#include "support/handset_packets.h"
#include "support/station_fixture.h"
#include "support/temp_cwd.h"
#include "ui/msgtext.h"
#include <cstring>

namespace {

using Lines = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

// Stops at the opening bracket; the field index and "])" complete the prompt, as in
// "batt_adc[0])".
const char *const PROMPT_PREFIX = "Enter update battery field batt_adc[";

// A handset that keeps a battery calibration block: 0x2D reads it, 0x2E stores it.
class BatteryMenuTest : public StationTest {
  protected:
    void SetUp() override {
        StationTest::SetUp();
        handset.answer(0x04, {});
        // 0x9A is the 154 that the ADC reading test expects in decimal.
        handset.answer(0x2C, {0x9A});
        // Reads stored when the request arrives, not when the handler is set up, so a test may
        // change the block between two requests.
        handset.on(0x2D, [this](const tesths::Request &) {
            return tesths::ScriptedHandset::Answer{stored};
        });
        handset.on(0x2E, [this](const tesths::Request &r) {
            // Taken at the moment the store arrives, which proves that all the boxes were shown
            // before anything was sent.
            prompts_before_store = prompts();
            stored = r.data;
            return tesths::ScriptedHandset::Answer{};
        });
    }
    void TearDown() override {
        // A test may have left its own function or null here, and the variable outlives the
        // fixture.
        batteryonly_hook = BATTERYONLY;
        StationTest::TearDown();
    }
    // Empties MSG_BUFF first, so the lines returned belong to this item alone, and checks that the
    // handler leads back to BATT_MENU whatever the item. Keys the item waits for must be typed
    // before the call.
    Lines run(int item) {
        MSG_BUFF[0] = 0;
        EXPECT_EQ(HANDLE_BATT_KEYPRESS(item, (unsigned char *)MSG_BUFF), BATT_MENU);
        return tesths::lines_of(MSG_BUFF);
    }
    // rfind with position 0 can match only at the start of the text, which makes it a test for the
    // prefix.
    std::vector<std::string> prompts() const {
        std::vector<std::string> out;
        for (const DrawnText &t : texts())
            if (t.text.rfind(PROMPT_PREFIX, 0) == 0) out.push_back(t.text);
        return out;
    }
    // The text is matched exactly as the window draws it, spelling included.
    bool window_opened() const { return drawn("Downlink massage"); }
    // Answers one input box. An empty string leaves just the Enter, which is how a field without
    // an entry is typed.
    void name(const std::string &n) {
        type_text(n);
        type({plat::KEY_ENTER});
    }

    TempCwd cwd_;
    tesths::ScriptedHandset handset{serial_};
    Bytes stored = {0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68};
    std::vector<std::string> prompts_before_store;
};

TEST_F(BatteryMenuTest, InitializeAnalogIsShownWithTheUplinkHeading) {
    type({plat::KEY_ENTER});
    EXPECT_EQ(run(BATT_INIT_ANALOG),
              (Lines{"-- Uplink --", "Sending initialize analog command to handset",
                     "-- Downlink --", "COMMAND: Initialize analog command", "Command OK "}));
    EXPECT_EQ(serial_.tx, (Bytes{0x02, 0x0F, 0x04, 0x01, 0xE9}));
    EXPECT_TRUE(window_opened());
}

TEST_F(BatteryMenuTest, AdcReadShowsTheValue) {
    type({plat::KEY_ENTER});
    EXPECT_EQ(
        run(BATT_ADC_READ),
        (Lines{"-- Uplink --", "Sending read ADC value read command to handset", "-- Downlink --",
               "COMMAND: READ BATT ADC", "Battery ADC value: 154 ", "Command OK "}));
}

// An entry without a number keeps the number of the box before it (the first box's is 0).
TEST_F(BatteryMenuTest, DataInputAsksEightFieldsThenSendsTheirLowBytes) {
    const struct {
        // Low bytes in the first row: 300 is 0x12C and gives 0x2C, 256 gives 0x00, "x" keeps 256
        // and so gives 0x00 again, -1 gives 0xFF, and 70000 is 0x11170 and gives 0x70. In the
        // second row "1 2" counts as 1; in the third, "-" is no number and keeps the 8.
        std::vector<std::string> typed;
        Bytes payload;
    } cases[] = {
        {{"300", "1", "255", "256", "x", "-1", "127", "70000"},
         {0x2C, 0x01, 0xFF, 0x00, 0x00, 0xFF, 0x7F, 0x70}},
        {{"127", "300", "x", "", "-1", "1 2", "255", "0"}, {127, 44, 44, 44, 255, 1, 255, 0}},
        {{"", "x", "7", "", "", "y", "8", "-"}, {0, 0, 7, 7, 7, 7, 8, 8}},
    };
    std::vector<std::string> expected_prompts;
    for (int i = 0; i < 8; ++i)
        expected_prompts.push_back(PROMPT_PREFIX + std::to_string(i) + "])");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed[0] + "," + c.typed[1] + "," + c.typed[2] + ",...");
        // The rows share one handset and one screen; without clearing, the requests and prompts of
        // the row before would be counted again.
        handset.requests.clear();
        clear_texts();
        for (const std::string &t : c.typed) name(t);
        type({plat::KEY_ENTER}); // closes the window
        Lines lines = run(BATT_DATA_INPUT);

        EXPECT_EQ(prompts_before_store, expected_prompts);
        ASSERT_EQ(handset.requests.size(), 1u);
        EXPECT_EQ(stored, c.payload);
        EXPECT_EQ(lines,
                  (Lines{"-- Uplink --", "Sending battery calibration data update to handset",
                         "-- Downlink --", "COMMAND: STORE BATT CAL DATA", "Command OK "}));
    }
}

TEST_F(BatteryMenuTest, TaStateReadSendsNothingAndOpensNoWindow) {
    EXPECT_EQ(run(BATT_TA_STATE), Lines{"-- Uplink --"});
    EXPECT_TRUE(serial_.tx.empty());
    EXPECT_FALSE(window_opened());
    // Numbers outside the menu must do no more than write the heading.
    for (int other : {-1, 8, 100}) EXPECT_EQ(run(other), Lines{"-- Uplink --"});
    EXPECT_TRUE(serial_.tx.empty());
}

TEST_F(BatteryMenuTest, UploadSendsTheLowBytesOfTheFileValues) {
    // The first line is a heading; eight hexadecimal values follow. Those wider than a byte lose
    // their upper digits on the way: 0x1A5 is sent as 0xA5, 0x100 as 0x00.
    TempCwd::write("wide.cal",
                   "BatteryADC value\n0x1A5\n0x2FF\n0x100\n0x12\n0x134\n0x56\n0x778\n0x9A\n");
    name("wide.cal");
    type({plat::KEY_ENTER});
    Lines lines = run(BATT_UPLOAD_FILE);
    EXPECT_EQ(stored, (Bytes{0xA5, 0xFF, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A}));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "Sending battery calibration data file to handset");
}

TEST_F(BatteryMenuTest, UploadOfAnUnreadableFileSendsNothingAndOpensNoWindow) {
    // Only the name is typed: no window opens, so there is none to close with a further Enter.
    name("none.cal");
    EXPECT_EQ(run(BATT_UPLOAD_FILE),
              (Lines{"-- Uplink --", "-- ERROR : Could not open none.cal --\n\n"}));
    EXPECT_TRUE(serial_.tx.empty());
    EXPECT_FALSE(window_opened());
}

TEST_F(BatteryMenuTest, DownloadedBlockIsUploadedAgainUnchanged) {
    name("batt1.cal");
    type({plat::KEY_ENTER});
    Lines lines = run(BATT_DOWNLOAD_FILE);
    ASSERT_EQ(handset.requests.size(), 1u);
    EXPECT_EQ(handset.requests[0].command, 0x2D);
    EXPECT_EQ(handset.requests[0].data, Bytes(8, 0)); // content the handset does not look at
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[1], "Requesting battery calibration data from handset");
    EXPECT_EQ(lines[4], "batt_adc[00]:0x61\n");
    EXPECT_EQ(lines.back(), "Command OK ");
    ASSERT_TRUE(std::filesystem::exists("batt1.cal"));

    const Bytes downloaded = stored;
    // Wiping the handset's block leaves the file as the only source of the old values, so the
    // comparison at the end really tests what was written and read back.
    stored.assign(8, 0);
    name("batt1.cal");
    type({plat::KEY_ENTER});
    run(BATT_UPLOAD_FILE);
    ASSERT_EQ(handset.requests.size(), 2u);
    EXPECT_EQ(handset.requests[1].command, 0x2E);
    EXPECT_EQ(handset.requests[1].data, downloaded);
}

TEST_F(BatteryMenuTest, DownloadWithAnErrorCodeWritesNoFile) {
    // Replaces the fixture's handler for 0x2D with an answer that carries eight data bytes and the
    // error code 0x09. The data must be ignored because of the code, and the working directory
    // stays empty.
    handset.answer(0x2D, Bytes(8, 0x11), 0x09);
    type({plat::KEY_ENTER});
    EXPECT_EQ(run(BATT_DOWNLOAD_FILE),
              (Lines{"-- Uplink --", "Requesting battery calibration data from handset",
                     "-- Downlink --", "COMMAND: READ BATT CAL DATA", "ERROR: NV read error "}));
    EXPECT_TRUE(std::filesystem::is_empty(cwd_.dir()));
}

TEST_F(BatteryMenuTest, CalibrationOnlyRunsTheHookWhenThereIsOne) {
    EXPECT_EQ(batteryonly_hook, &BATTERYONLY) << "item 6 starts the battery-only calibration";
    // Without a hook the item writes its heading and does nothing else.
    batteryonly_hook = nullptr;
    EXPECT_EQ(run(BATT_CAL_ONLY), Lines{"-- Uplink --"});
    // Static because the hook is a plain function pointer: only a lambda without captures converts
    // to one, and such a lambda cannot count in an ordinary local variable.
    static int calls;
    // A static keeps its value if the test is repeated in the same process.
    calls = 0;
    batteryonly_hook = [] { ++calls; };
    run(BATT_CAL_ONLY);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(serial_.tx.empty());
}

TEST_F(BatteryMenuTest, BatteryTakesTheItemFromTheMenuAndStartsAFreshText) {
    // Old text left on purpose: the heading can be the first line only if BATTERY() empties the
    // buffer itself.
    std::strcpy(MSG_BUFF, "old|lines");
    chosen_item = BATT_ADC_READ;
    type({plat::KEY_ENTER});
    BATTERY();
    // The choice is a global, so it is cleared before a failed assertion below can end the test
    // and leave it set for the next one.
    chosen_item = -1;
    Lines lines = tesths::lines_of(MSG_BUFF);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "-- Uplink --");
    EXPECT_EQ(lines[1], "Sending read ADC value read command to handset");
    ASSERT_EQ(handset.requests.size(), 1u);
    EXPECT_EQ(handset.requests[0].command, 0x2C);
}

} // namespace
