// The start-up dialog: the banner, the questions with their preselected answers, the input
// boxes and the supply pop-up, and what is saved.
#include "config_fixture.h"
#include "platform/keys.h"
#include "station/kvb.h"
#include "ui/dialogs.h"

using namespace plat;

namespace {
// Answers to a yes/no box: Enter takes the preselected answer, Right first turns it over.
const std::initializer_list<int> TAKE = {KEY_ENTER};
const std::initializer_list<int> TURN = {KEY_RIGHT, KEY_ENTER};
} // namespace

class DispCfgTest : public ConfigTest {
  protected:
    void SetUp() override {
        ConfigTest::SetUp();
        std::snprintf(menu_title, MENU_TITLE_SIZE, "%s", "placeholder");
    }
    // Starts as the station does: the file loaded (or made), then the dialog.
    void start(const config &on_file) {
        put_file(bytes_of(on_file));
        CHECK_CFG();
        clock_.delays.clear();
    }
    void answer(std::initializer_list<int> keys) { type(keys); }
    // "Want to modify" Yes, hardware version No, robot No: on to the supply question.
    void up_to_power_supply() {
        answer(TURN);
        answer(TAKE);
        answer(TAKE);
    }
    bool saved() const {
        for (int64_t d : clock_.delays)
            if (d == 1500) return true;
        return false;
    }
};

TEST_F(DispCfgTest, NoOrEscToModifyKeepsTheFileAndStillSetsBannerAndRunValues) {
    for (int key : {KEY_ENTER, KEY_ESC}) {
        config c = default_config();
        c.Country = 5;
        c.LineBuffer = 7;
        start(c);
        const std::string on_file = file();
        type({key});
        DISP_CFG();
        EXPECT_STREQ(menu_title, "KVB-Z730 B'd Test PGM Ver 1.06 ");
        EXPECT_EQ(CONF.Country, 0);
        EXPECT_EQ(CONF.LineBuffer, 0);
        EXPECT_EQ(file(), on_file);
        EXPECT_FALSE(saved());
        EXPECT_TRUE(drawn(" Want to modify configuration ? "));
        EXPECT_FALSE(drawn(" Change HardWare Version? "));
    }
}

TEST_F(DispCfgTest, EveryAnswerOfAFullRunIsStoredAndSaved) {
    start(default_config());
    answer(TURN);        // modify: Yes
    answer(TURN);        // hardware version: Yes
    type_text("ABC1.2"); // typing replaces the proposal
    type({KEY_ENTER});
    answer(TURN); // robot: Yes
    answer(TURN); // power supply: No preselected, so Yes
    answer(TURN); // GPIB: Yes
    answer(TURN); // LCD contrast: Yes
    type_text("45");
    type({KEY_ENTER});
    type({KEY_DOWN, KEY_ENTER}); // supply pop-up: HP3632
    DISP_CFG();
    EXPECT_TRUE(keys_.keys.empty());
    EXPECT_STREQ(CONF.hardver, "ABC1.2");
    EXPECT_EQ(AUTOBDFLAG, 1);
    EXPECT_EQ(CONF.Power_s, 1);
    EXPECT_EQ(CONF.NotePc, 1);
    EXPECT_EQ(CONF.WrLcdFlag, 1);
    EXPECT_EQ(CONF.Lcd_cont[0], 2);
    EXPECT_EQ(CONF.Lcd_cont[1], 13);
    EXPECT_EQ(CONF.Lcd_cont[2], 0);
    EXPECT_EQ(CONF.supply, 1);
    EXPECT_TRUE(saved());
    EXPECT_EQ(file(), bytes_of(CONF));
    EXPECT_TRUE(drawn("  Power supply  "));
}

TEST_F(DispCfgTest, QuestionsPreselectWhatTheRecordHolds) {
    config c = default_config();
    c.Power_s = 1;
    c.NotePc = 1;
    c.WrLcdFlag = 1;
    c.supply = 1;
    c.Lcd_cont[0] = 2;
    c.Lcd_cont[1] = 13;
    start(c);
    up_to_power_supply();
    answer(TAKE);      // power supply: Yes preselected
    answer(TAKE);      // GPIB: Yes preselected
    answer(TAKE);      // LCD contrast: Yes preselected
    type({KEY_ENTER}); // contrast box: the proposal "45" kept
    type({KEY_ENTER}); // pop-up opens on HP3632
    DISP_CFG();
    EXPECT_EQ(CONF.Power_s, 1);
    EXPECT_EQ(CONF.NotePc, 1);
    EXPECT_EQ(CONF.WrLcdFlag, 1);
    EXPECT_EQ(CONF.Lcd_cont[0], 2);
    EXPECT_EQ(CONF.Lcd_cont[1], 13);
    EXPECT_EQ(CONF.supply, 1);
}

TEST_F(DispCfgTest, EscOnThePowerSupplyQuestionClearsItAndSkipsThePopUp) {
    config c = default_config();
    c.Power_s = 1;
    c.supply = 1;
    start(c);
    up_to_power_supply();
    type({KEY_ESC}); // power supply
    answer(TAKE);    // GPIB
    answer(TAKE);    // LCD contrast: No
    DISP_CFG();
    EXPECT_TRUE(keys_.keys.empty());
    EXPECT_EQ(CONF.Power_s, 0);
    EXPECT_EQ(CONF.WrLcdFlag, 0);
    EXPECT_EQ(CONF.supply, 1); // left as it was
    EXPECT_FALSE(drawn("  Power supply  "));
    EXPECT_TRUE(saved());
}

TEST_F(DispCfgTest, AHardwareVersionLeftEmptyOrCancelledBecomesTheStandardOne) {
    struct Case {
        std::vector<int> keys;
        const char *hardver;
    } const cases[] = {
        {{'M', '2', KEY_ENTER}, "M2"},
        {{KEY_ESC}, "P10-200"},
        {{KEY_CTRL_Y, KEY_ENTER}, "P10-200"},
        {{KEY_ENTER}, "MVT1.100"}, // the proposal kept
    };
    for (const Case &c : cases) {
        start(default_config());
        answer(TURN); // modify
        answer(TURN); // hardware version: Yes
        for (int k : c.keys) type({k});
        answer(TAKE); // robot
        answer(TAKE); // power supply
        answer(TAKE); // GPIB
        answer(TAKE); // LCD contrast
        DISP_CFG();
        EXPECT_STREQ(CONF.hardver, c.hardver);
        EXPECT_EQ(file(), bytes_of(CONF));
    }
}

TEST_F(DispCfgTest, TheContrastEnteredIsStoredAsItsTwoDigits) {
    struct Case {
        const char *what;
        char held0, held1;
        std::vector<int> keys;
        char byte0, byte1;
    } const cases[] = {
        {"one digit", '3', '2', {'7', KEY_ENTER}, 0, 7},
        {"two digits", '3', '2', {'4', '5', KEY_ENTER}, 2, 13},
        {"cancelled", 2, 13, {KEY_ESC}, '3', '2'},
        {"left empty", 2, 13, {KEY_CTRL_Y, KEY_ENTER}, '3', '2'},
        {"not a number", 2, 13, {'x', KEY_ENTER}, '3', '2'},
        {"the value form proposed and kept", 2, 13, {KEY_ENTER}, 2, 13},
        // "32" in character form is the contrast byte 0x32: proposed as 50, kept as 3, 2
        {"the character form proposed and kept", '3', '2', {KEY_ENTER}, 3, 2},
    };
    for (const Case &c : cases) {
        config rec = default_config();
        rec.Lcd_cont[0] = c.held0;
        rec.Lcd_cont[1] = c.held1;
        start(rec);
        up_to_power_supply();
        answer(TAKE); // power supply: No
        answer(TAKE); // GPIB: No
        answer(TURN); // LCD contrast: Yes
        for (int k : c.keys) type({k});
        DISP_CFG();
        EXPECT_EQ(CONF.WrLcdFlag, 1) << c.what;
        EXPECT_EQ(CONF.Lcd_cont[0], c.byte0) << c.what;
        EXPECT_EQ(CONF.Lcd_cont[1], c.byte1) << c.what;
        EXPECT_EQ(CONF.Lcd_cont[2], 0) << c.what;
        EXPECT_EQ(CONF.Lcd_cont + 3, reinterpret_cast<char *>(&CONF.WrLcdFlag));
        EXPECT_TRUE(keys_.keys.empty()) << c.what;
    }
}

TEST_F(DispCfgTest, ThePopUpOpensOnTheStoredModelAndKeepsWhatIsHighlighted) {
    struct Case {
        int16_t held;
        std::vector<int> keys;
        int16_t stored;
    } const cases[] = {
        {1, {KEY_ESC}, 1},
        {1, {KEY_PGUP, KEY_ESC}, 0},
        {0, {KEY_UP, KEY_ENTER}, 1},
        {9, {KEY_ENTER}, 1}, // any other model number stands for the HP3632
    };
    for (const Case &c : cases) {
        config rec = default_config();
        rec.Power_s = 1;
        rec.supply = c.held;
        start(rec);
        up_to_power_supply();
        answer(TAKE); // power supply: Yes preselected
        answer(TAKE); // GPIB
        answer(TAKE); // LCD contrast
        for (int k : c.keys) type({k});
        DISP_CFG();
        EXPECT_EQ(CONF.supply, c.stored) << c.held;
    }
}
