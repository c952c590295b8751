// The settings commands: power cycle, hardware version, product number, jig flag, LCD contrast
// and the hardware-version write into the handset.
#include "platform/keys.h"
#include "procedures/procedures.h"
#include "settings_fixture.h"
#include "support/handset_packets.h"
#include "ui/dialogs.h"
#include <numeric>
#include <string>
#include <vector>

using namespace plat;

namespace {

using Texts = std::vector<std::string>;

// Shared checks for the command tests below. A box is recognised by its exact drawn text, spaces
// included, and then by its two colours: 15 on 4 for an ordinary box, 4 on 9 for a failure.
class SettingsCommandTest : public SettingsTest {
  protected:
    void expect_box(const std::string &text, int fg, int bg) {
        const DrawnText *t = find_text(text);
        ASSERT_NE(t, nullptr) << text;
        EXPECT_EQ(t->fg, fg) << text;
        EXPECT_EQ(t->bg, bg) << text;
    }
    // Takes the field at its full fixed width, so zero bytes are part of the string and a leftover
    // byte after a terminator shows up in a comparison.
    std::string lcd() const { return std::string(fields_.lcd, LCD_CONT_SIZE); }
};

// ---- RESET -----------------------------------------------------------------------------------

TEST_F(SettingsCommandTest, ResetPowerCyclesTheHandsetAtThreeEightyVolts) {
    // RESET talks to the supply only with this set; the next test leaves it alone and gets the
    // failure box instead.
    fields_.power = 1;
    serial_.rx.assign({0x55, 0x66}); // stray handset bytes are discarded first
    const int64_t start = clock_.now_ms();
    RESET();
    EXPECT_TRUE(serial_.rx.empty());
    // The order matters: voltage and current limit are set before the output is first switched on,
    // and only then does the off/on pair make the power cycle.
    EXPECT_EQ(sim::sim_supply().received,
              (Texts{"VSET 3.80", "ISET 3.0", "OUT 1", "OUT 0", "OUT 1"}));
    // five commands with 100 ms each, the level change's 1000 ms, two cycle steps of 1000 ms
    EXPECT_EQ(clock_.now_ms() - start, 3500);
    expect_box(" Power Supply on/off ", 15, 4);
    EXPECT_EQ(px(320, 239), 0); // the box is cleared
    EXPECT_FALSE(drawn(" FAIL..  Need Power Supply...Try again "));
}

TEST_F(SettingsCommandTest, ResetWithoutThePowerSupplySaysSoAndSendsNothing) {
    type({KEY_ENTER});
    RESET();
    EXPECT_TRUE(sim::sim_supply().received.empty());
    expect_box(" FAIL..  Need Power Supply...Try again ", 4, 9);
    EXPECT_TRUE(keys_.keys.empty()); // the failure box waited for the key
    EXPECT_EQ(px(320, 239), 0);
}

// ---- CHANGE_VER ------------------------------------------------------------------------------

struct VersionCase {
    const char *what;
    std::vector<int> keys;
    const char *saved;
};

const VersionCase VERSION_CASES[] = {
    {"typed and Enter", {'P', '2', '0', KEY_ENTER}, "P20"},
    {"Esc keeps the text and still saves", {'P', '2', KEY_ESC}, "MVT1.100"},
    {"cleared and Enter saves the empty text", {KEY_CTRL_Y, KEY_ENTER}, ""},
    {"at most eight characters",
     {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', KEY_ENTER},
     "ABCDEFGH"},
};

TEST_F(SettingsCommandTest, ChangeVersionSavesWhateverTheBoxReported) {
    for (const VersionCase &c : VERSION_CASES) {
        // Each row needs the default version back: without this the Esc row would start from the
        // P20 saved by the row before and not from MVT1.100.
        fields_ = Fields{};
        saves_.clear();
        clear_texts();
        for (int k : c.keys) keys_.keys.push_back(k);
        CHANGE_VER();
        EXPECT_STREQ(fields_.hardver, c.saved) << c.what;
        ASSERT_EQ(saves_.size(), 1u) << c.what;
        EXPECT_EQ(saves_[0].hardver, c.saved) << c.what;
        expect_box(" Input The H/W version", 15, 4);
        // A guard byte in the fields: it still holds its starting value only if the entry, up to
        // its eight characters, stayed inside its own field.
        EXPECT_EQ(fields_.after_lcd, 0xA5) << c.what;
    }
}

// ---- CHANGE_PN -------------------------------------------------------------------------------

TEST_F(SettingsCommandTest, ChangeProductNumberDoesNothing) {
    // Queued as bait: a box that waited would consume this key, and the count of one below would
    // fail.
    type({KEY_ENTER});
    const int64_t start = clock_.now_ms();
    CHANGE_PN();
    EXPECT_TRUE(saves_.empty());
    EXPECT_TRUE(texts().empty());
    EXPECT_EQ(keys_.keys.size(), 1u);
    EXPECT_EQ(clock_.now_ms(), start);
}

// ---- BDTESTLCA -------------------------------------------------------------------------------

struct FlagCase {
    const char *what;
    int16_t before;
    std::vector<int> keys;
    int16_t after;
};

// Every row starts from the opposite of its expected flag, so a command that left the flag alone
// would fail all four. The box opens on No, hence the Left key before Enter to reach Yes.
const FlagCase FLAG_CASES[] = {
    {"Enter takes the preselected No", 1, {KEY_ENTER}, 0},
    {"Yes sets it", 0, {KEY_LEFT, KEY_ENTER}, 1},
    {"Esc clears it", 1, {KEY_ESC}, 0},
    {"Esc after moving to Yes clears it", 1, {KEY_LEFT, KEY_ESC}, 0},
};

TEST_F(SettingsCommandTest, BoardTestFlagIsSetOnYesOnlyAndNeverSaved) {
    for (const FlagCase &c : FLAG_CASES) {
        AUTOBDFLAG = c.before;
        for (int k : c.keys) keys_.keys.push_back(k);
        BDTESTLCA();
        EXPECT_EQ(AUTOBDFLAG, c.after) << c.what;
    }
    EXPECT_TRUE(saves_.empty());
    expect_box(" Do you want to BoardTest flag change? ", 15, 4);
}

// ---- CHANGE_LCD ------------------------------------------------------------------------------

struct ContrastCase {
    const char *what;
    // Raw bytes, not a C string: a digit may be stored as its character ('3') or as its plain
    // value (2, 13).
    std::array<char, 3> before;
    std::vector<int> keys;
    std::array<char, 3> after;
    const char *proposal; // what the box shows at the start
    bool refused;         // the three-character failure box
};

// In value form 2 and 13 are shown as "2d", and Enter alone leaves those bytes as they were, not
// turned into characters; typing 41 replaces them with characters. A single 7 also clears the old
// second digit. The refused row needs two Enters, one to end the entry 123 and one to dismiss the
// failure box.
const ContrastCase CONTRAST_CASES[] = {
    {"two characters", {'3', '2', 0}, {'4', '5', KEY_ENTER}, {'4', '5', 0}, "32", false},
    {"hex low digit", {'3', '2', 0}, {'2', 'd', KEY_ENTER}, {'2', 'd', 0}, "32", false},
    {"one character", {'3', '2', 0}, {'7', KEY_ENTER}, {'7', 0, 0}, "32", false},
    {"Esc keeps it", {'3', '2', 0}, {'9', KEY_ESC}, {'3', '2', 0}, "32", false},
    {"an empty entry keeps it", {'3', '2', 0}, {KEY_CTRL_Y, KEY_ENTER}, {'3', '2', 0}, "32", false},
    {"a third character keeps it",
     {'3', '2', 0},
     {'1', '2', '3', KEY_ENTER, KEY_ENTER},
     {'3', '2', 0},
     "32",
     true},
    {"value form shown as its digits", {2, 13, 0}, {KEY_ENTER}, {2, 13, 0}, "2d", false},
    {"value form replaced", {2, 0, 0}, {'4', '1', KEY_ENTER}, {'4', '1', 0}, "20", false},
};

TEST_F(SettingsCommandTest, ContrastTakesOneOrTwoCharactersAndAlwaysSaves) {
    for (const ContrastCase &c : CONTRAST_CASES) {
        fields_ = Fields{};
        std::copy(c.before.begin(), c.before.end(), fields_.lcd);
        saves_.clear();
        clear_texts();
        for (int k : c.keys) keys_.keys.push_back(k);
        CHANGE_LCD();
        EXPECT_EQ(lcd(), std::string(c.after.data(), 3)) << c.what;
        EXPECT_EQ(fields_.after_lcd, 0xA5) << c.what; // nothing past the field
        // Exactly one save in each row, including Esc, the empty entry and the refused one, which
        // save the old bytes again.
        ASSERT_EQ(saves_.size(), 1u) << c.what;
        EXPECT_EQ(saves_[0].lcd, std::string(c.after.data(), 3)) << c.what;
        expect_box("Input LCD contrast", 15, 4);
        EXPECT_TRUE(shown(c.proposal)) << c.what;
        EXPECT_EQ(drawn(" FAIL..  LCD contrast takes two digits "), c.refused) << c.what;
        EXPECT_TRUE(keys_.keys.empty()) << c.what;
    }
}

// ---- WRHWVERSION -----------------------------------------------------------------------------

struct HwCase {
    const char *what;
    bool answer_write, answer_read;
    Texts boxes; // the boxes that waited, in order
};

// A failed write does not stop the read, so with neither answered both failure boxes appear, write
// first, and each needs its own Enter.
const HwCase HW_CASES[] = {
    {"both answered", true, true, {" Write H/W version : Success !!! "}},
    {"write not answered", false, true, {" FAIL..  Write Hard ver.. "}},
    {"read not answered", true, false, {" FAIL..  Read Hard ver... "}},
    {"neither answered",
     false,
     false,
     {" FAIL..  Write Hard ver.. ", " FAIL..  Read Hard ver... "}},
};

TEST_F(SettingsCommandTest, HardwareVersionIsWrittenThenReadBack) {
    const Texts all = {" Write H/W version : Success !!! ", " FAIL..  Write Hard ver.. ",
                       " FAIL..  Read Hard ver... "};
    for (const HwCase &c : HW_CASES) {
        clear_texts();
        // The search for the 300 ms pause below covers the whole list, so a pause left from the
        // previous row would satisfy it.
        clock_.delays.clear();
        tesths::ScriptedHandset handset(serial_);
        if (c.answer_write) handset.answer(0x26, {});
        // The reply MVT differs from the MVT1.100 just written, yet the row expects success: the
        // outcome depends on the handset answering, not on the text it returns.
        if (c.answer_read) handset.answer(0x24, {'M', 'V', 'T'});
        for (size_t i = 0; i < c.boxes.size(); ++i) keys_.keys.push_back(KEY_ENTER);
        WRHWVERSION();

        // Two requests in every row means a request without an answer is not sent again.
        ASSERT_EQ(handset.requests.size(), 2u) << c.what;
        EXPECT_EQ(handset.requests[0].command, 0x26);
        EXPECT_EQ(handset.requests[0].data,
                  (std::vector<uint8_t>{'M', 'V', 'T', '1', '.', '1', '0', '0'}));
        EXPECT_EQ(handset.requests[1].command, 0x24);
        EXPECT_EQ(handset.requests[1].data, (std::vector<uint8_t>{0x00}));
        EXPECT_NE(std::find(clock_.delays.begin(), clock_.delays.end(), 300), clock_.delays.end())
            << c.what;
        // Keeps just the three outcome boxes, in drawing order, so other drawn text is ignored but
        // a repeated or swapped box is caught.
        Texts boxes;
        for (const DrawnText &t : texts())
            if (std::find(all.begin(), all.end(), t.text) != all.end()) boxes.push_back(t.text);
        EXPECT_EQ(boxes, c.boxes) << c.what;
        if (c.answer_write && c.answer_read)
            expect_box(all[0], 15, 4);
        else
            expect_box(c.boxes.back(), 4, 9);
        EXPECT_TRUE(keys_.keys.empty()) << c.what; // each box waited for its key
    }
    EXPECT_TRUE(saves_.empty());
}

// The data length follows the text: none for the empty version, eight bytes for 12345678, with no
// terminator or padding sent.
TEST_F(SettingsCommandTest, HardwareVersionSendsItsCharactersOnly) {
    for (const char *v : {"", "A", "P10-200", "12345678"}) {
        std::strcpy(fields_.hardver, v);
        tesths::ScriptedHandset handset(serial_);
        handset.answer(0x26, {});
        handset.answer(0x24, {});
        type({KEY_ENTER});
        WRHWVERSION();
        ASSERT_FALSE(handset.requests.empty());
        EXPECT_EQ(handset.requests[0].data, std::vector<uint8_t>(v, v + std::strlen(v))) << v;
    }
}

} // namespace
