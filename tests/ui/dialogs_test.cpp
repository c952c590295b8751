// The yes/no box, the message box and its eraser, the text input box.
#include "platform/keys.h"
#include "screen/screen.h"
#include "support/station_fixture.h"
#include "ui/dialogs.h"
#include "ui/surface_probe.h"
#include <cstring>
#include <string>
#include <vector>

using namespace plat;

namespace {

// A colour the dialogs do not use, so it marks what they left untouched; black would not do,
// because erasing paints black.
constexpr uint8_t DESK = 5;
// 34 characters, which at 8 pixels each makes 272 pixels of text.
const char *EXIT_QUESTION = " Are you sure Test Program exit ? ";

class DialogTest : public StationTest {
  protected:
    void SetUp() override {
        StationTest::SetUp();
        // The base SetUp clears the event pump, so the spy goes in after it. It keeps pictures of
        // the screen while a dialog is waiting, which are needed because a dialog that has
        // returned has already erased itself.
        plat::install_event_pump(&spy);
        paint_desktop(DESK);
    }
    void expect_text(const char *text, int x, int y, int fg, int bg) {
        // Looks at the latest drawing of the text, so after a redraw it sees the final colours.
        EXPECT_EQ(placed(find_text(text)), (Placed{x, y, fg, bg})) << text;
    }
    // The dialog's rectangle is black and nothing else on the screen changed.
    void expect_erased(const Rect &r) {
        // Both checks are needed: the first bounds the change, the second shows that no part of
        // the box was left standing.
        EXPECT_EQ(changed_area(DESK), r);
        EXPECT_TRUE(filled(r, 0));
    }
    SurfaceSpy spy;
};

TEST_F(DialogTest, YesNoBoxGeometryWithYesPreselected) {
    type({KEY_ENTER});
    EXPECT_EQ(YESNOBOX(EXIT_QUESTION, ANSWER_YES, 15, 4), ANSWER_YES);
    // The text starts at (639 - 272) / 2 = 183, and the box reaches 10 pixels further on each
    // side: 173 to 183 + 272 + 10 = 465.
    const Rect box{173, 210, 465, 268};
    EXPECT_EQ(changed_area(spy.first(), DESK), box);
    expect_text(EXIT_QUESTION, 183, 221, 15, 4);
    expect_text("YES", 237, 244, 15, 0);
    expect_text("NO", 380, 244, 0, 8);
    const scr::Surface &open = spy.first();
    EXPECT_EQ(open.at(185, 243), 0); // the YES half is a black bar
    EXPECT_EQ(open.at(318, 260), 0);
    EXPECT_EQ(open.at(455, 243), 8); // the NO half stays grey
    EXPECT_EQ(open.at(200, 218), 4); // message bar
    expect_erased(box);
}

// Left and Right both switch between the answers and wrap round; from no selection, Left goes to
// YES. Enter returns the current selection, even 0, and Esc returns its own code. Other keys, 'y'
// among them, change nothing.
TEST_F(DialogTest, YesNoBoxAnswers) {
    struct Case {
        int sel;
        std::vector<int> keys;
        int answer;
    } cases[] = {
        {ANSWER_YES, {KEY_ENTER}, ANSWER_YES},
        {ANSWER_YES, {KEY_RIGHT, KEY_ENTER}, ANSWER_NO},
        {ANSWER_YES, {KEY_RIGHT, KEY_RIGHT, KEY_ENTER}, ANSWER_YES},
        {ANSWER_YES, {KEY_LEFT, KEY_ENTER}, ANSWER_NO},
        {ANSWER_YES, {KEY_ESC}, KEY_ESC},
        {ANSWER_YES, {KEY_F1, 'y', KEY_UP, KEY_ENTER}, ANSWER_YES},
        {ANSWER_NO, {KEY_ENTER}, ANSWER_NO},
        {ANSWER_NO, {KEY_RIGHT, KEY_ENTER}, ANSWER_YES},
        {0, {KEY_ENTER}, 0},
        {0, {KEY_LEFT, KEY_ENTER}, ANSWER_YES},
    };
    for (const Case &c : cases) {
        for (int k : c.keys) keys_.keys.push_back(k);
        EXPECT_EQ(YESNOBOX(EXIT_QUESTION, c.sel, 15, 4), c.answer) << c.sel << "/" << c.keys[0];
        // A key left over would be taken by the next case and spoil its answer.
        EXPECT_TRUE(keys_.keys.empty());
    }
}

TEST_F(DialogTest, YesNoBoxHighlightFollowsTheAnswer) {
    type({KEY_RIGHT, KEY_ENTER});
    YESNOBOX(EXIT_QUESTION, ANSWER_YES, 15, 4);
    // the last drawing before Enter: NO highlighted, YES normal
    ASSERT_GE(spy.shots.size(), 2u);
    // The second picture was taken after Right had been handled. The first still shows YES
    // highlighted.
    const scr::Surface &after_right = *spy.shots[1];
    EXPECT_EQ(after_right.at(185, 243), 8);
    EXPECT_EQ(after_right.at(455, 243), 0);
    expect_text("NO", 380, 244, 15, 0);
    expect_text("YES", 237, 244, 0, 8);
}

TEST_F(DialogTest, YesNoBoxWithoutPreselectionHighlightsNothing) {
    type({KEY_ESC});
    EXPECT_EQ(YESNOBOX(EXIT_QUESTION, 0, 15, 4), KEY_ESC);
    EXPECT_EQ(spy.first().at(185, 243), 8);
    EXPECT_EQ(spy.first().at(455, 243), 8);
}

// The box does not shrink below 22 characters: 22 * 8 = 176 gives a left edge of (639 - 176) / 2 -
// 10 = 221. The question is centred by its own 8 characters, at (639 - 64) / 2 = 287.
TEST_F(DialogTest, ShortQuestionGetsTheTwentyTwoCharacterBox) {
    type({KEY_ENTER});
    YESNOBOX(" Save ? ", ANSWER_YES, 15, 4);
    EXPECT_EQ(changed_area(spy.first(), DESK), (Rect{221, 210, 417, 268}));
    expect_text(" Save ? ", 287, 221, 15, 4); // still centred on the screen
    expect_text("YES", 261, 244, 15, 0);
    expect_text("NO", 356, 244, 0, 8);
}

TEST_F(DialogTest, YesNoBoxDiscardsHandsetInputWhileOpen) {
    // These bytes are waiting before the box opens, so they have to be dropped as well.
    serial_.queue({0x02, 0x10, 0x03});
    spy.on_pump = [this] { serial_.queue({0x55}); }; // the handset talks while the box waits
    type({KEY_LEFT, KEY_RIGHT, KEY_ENTER});
    EXPECT_EQ(YESNOBOX(EXIT_QUESTION, ANSWER_YES, 15, 4), ANSWER_YES);
    // Stops the queueing, so the counts below depend only on what happened while the box was open.
    spy.on_pump = nullptr;
    EXPECT_GE(serial_.discards, 3);
    // every byte sent before the last poll pass was thrown away
    EXPECT_LE(serial_.rx.size(), 2u);
    for (uint8_t b : serial_.rx) EXPECT_EQ(b, 0x55);
}

// With no key in the script the box can only wait until the scripted keyboard ends the program.
// The exit code and the elapsed virtual time show that it did not answer by itself.
TEST_F(DialogTest, YesNoBoxWaitsForAKey) {
    EXPECT_EQ(expect_end([] { YESNOBOX(EXIT_QUESTION, ANSWER_YES, 15, 4); }), 1);
    EXPECT_GE(clock_.now_ms(), SCRIPT_END_GRACE_MS);
}

TEST_F(DialogTest, MessageBoxWithoutWaitStaysAndClearMessageBoxErasesIt) {
    const char *text = " Please wait power supply setting.. "; // 36 characters
    type({'x'});
    MSGBOX(text, 15, 4, 0);
    EXPECT_EQ(keys_.keys.size(), 1u); // returned at once, no key taken
    EXPECT_EQ(clock_.now_ms(), 0);
    // 36 characters are 288 pixels: the text starts at 175 and the box reaches 5 pixels further on
    // both sides.
    const Rect box{170, 224, 468, 254};
    EXPECT_EQ(changed_area(DESK), box);
    expect_text(text, 175, 232, 15, 4);
    EXPECT_EQ(px(170, 224), 15); // raised bevel
    EXPECT_EQ(px(468, 254), 7);
    EXPECT_EQ(px(300, 226), 4);
    CLRMSGBOX();
    // The eraser clears the place of the widest box, 70 characters: 39 - 5 = 34 to 39 + 560 + 5 =
    // 604.
    EXPECT_EQ(changed_area(DESK), (Rect{34, 224, 604, 254}));
    EXPECT_TRUE(filled({34, 224, 604, 254}, 0));
}

TEST_F(DialogTest, ClearMessageBoxErasesEveryBoxUpToSeventyCharacters) {
    for (int len : {1, 2, 41, 69, 70}) {
        paint_desktop(DESK);
        std::string text((size_t)len, 'M');
        MSGBOX(text.c_str(), 15, 4, 0);
        CLRMSGBOX();
        // The cleared area is wider than most of these boxes, so black and desktop are both right
        // and any other colour is a remnant. ASSERT stops at the first one instead of reporting
        // thousands.
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                ASSERT_TRUE(px(x, y) == 0 || px(x, y) == DESK) << len << " at " << x << "," << y;
    }
}

TEST_F(DialogTest, MessageBoxWithWaitTakesOneKeyAndErasesItself) {
    type({'x', 'y'});
    MSGBOX(" Battery calibration fail ", 4, 9, 1);
    // 'y' stays in the script because the keyboard hands over a key only when the buffer is empty,
    // so exactly one was taken.
    EXPECT_EQ(keys_.keys.size(), 1u);
    EXPECT_EQ(keys_.keys.front(), 'y');
    EXPECT_TRUE(key_buffer().empty());
    expect_erased({210, 224, 428, 254});
    EXPECT_EQ(changed_area(spy.first(), DESK), (Rect{210, 224, 428, 254}));
    EXPECT_EQ(serial_.discards, 0); // the message box leaves the handset port alone
}

TEST_F(DialogTest, JigModeMessageBoxStandsAtItsPlaceAndNeverWaits) {
    // The base SetUp sets this back to 0 for the next test.
    AUTOBDFLAG = 1;
    MSGBOX(" Board test start ", 15, 4, 0);
    EXPECT_EQ(changed_area(DESK), (Rect{150, 224, 500, 254}));
    expect_text(" Board test start ", 247, 232, 15, 4);
    CLRMSGBOX();
    expect_erased({150, 224, 500, 254});

    // The first box left black behind, which would hide whether the second one erased its own
    // area.
    paint_desktop(DESK);
    clear_texts();
    MSGBOX(" Board test fail ", 4, 9, 1); // no key typed: it must not wait
    EXPECT_EQ(clock_.now_ms(), 0);
    // The box is gone on return, so the record of drawn texts is the proof that it appeared.
    EXPECT_TRUE(drawn(" Board test fail "));
    expect_erased({150, 224, 500, 254});
}

// In jig mode a text wider than the fixed box is drawn beyond it (centred on the screen); what
// it drew is erased with the box, and a text that fits leaves the erasing as it was.
TEST_F(DialogTest, JigModeBoxTextBeyondTheBoxIsErasedWithIt) {
    AUTOBDFLAG = 1;
    struct Case {
        const char *what;
        std::vector<std::string> texts; // boxes shown one after the other
        bool wait;                      // the last one "waits" (erases itself)
        // The fixed box joined with the text's own columns. 43 characters start at 147 and end at
        // 490, inside the right edge, so only the left grows; 70 characters cover 39 to 598 and
        // widen both sides. A short box after a long one must not forget the wider area.
        Rect erased;
    } const cases[] = {
        {"the start-up box",
         {" Please wait. Now setting the equipments ! "},
         false,
         {147, 224, 500, 254}},
        {"a text of 70 characters", {std::string(70, 'x')}, false, {39, 224, 598, 254}},
        {"a long box, then a short one",
         {std::string(60, 'y'), " short "},
         false,
         {79, 224, 558, 254}},
        {"a box that waits",
         {" Please wait. Now setting the equipments ! "},
         true,
         {147, 224, 500, 254}},
        {"a text that fits", {" Board test start "}, false, {150, 224, 500, 254}},
    };
    for (const Case &c : cases) {
        paint_desktop(DESK);
        for (size_t i = 0; i < c.texts.size(); ++i)
            MSGBOX(c.texts[i].c_str(), 15, 4, c.wait && i + 1 == c.texts.size() ? 1 : 0);
        if (!c.wait) CLRMSGBOX();
        // The rows above and below the box must not be touched, however wide the text was.
        EXPECT_TRUE(filled({0, 0, 639, 223}, DESK)) << c.what;
        EXPECT_TRUE(filled({0, 255, 639, 479}, DESK)) << c.what;
        // Nothing of the texts' colours is left in the box's rows.
        bool stray = false;
        for (int y = 224; y <= 254; ++y)
            for (int x = 0; x < 640; ++x) stray |= px(x, y) != DESK && px(x, y) != 0;
        EXPECT_FALSE(stray) << c.what;
        EXPECT_TRUE(filled({150, 224, 500, 254}, 0)) << c.what;
        EXPECT_EQ(changed_area(DESK), c.erased) << c.what;
    }
}

// A hook that shows the proposal inverted until the first key, as the station's own does.
struct HighlightHook {
    // The hook is installed as a plain function pointer without a context, so what it remembers
    // has to be static.
    static inline std::vector<int> calls; // 0 for the call without a key
    static inline bool first = false;
    static int hook(int *key, unsigned char *str) {
        calls.push_back(key ? *key : 0);
        // The cursor is kept in screen coordinates, and HGOTOPXY takes them relative to the
        // window.
        const int x = CW->apx - CW->left, y = CW->apy - CW->top;
        // The call without a key draws the text inverted and sets first; the next one, with a key,
        // draws it normally and clears first. Later calls draw nothing.
        if (!key || first) {
            first = !key;
            HSETREVERSE(!key);
            HGOTOPXY(x, y);
            HPUTS(reinterpret_cast<char *>(str));
            // Printing moved the cursor, so it is put back to the start of the field.
            HGOTOPXY(x, y);
        }
        return 0;
    }
};

class InputBoxTest : public DialogTest {
  protected:
    void SetUp() override {
        DialogTest::SetUp();
        HighlightHook::calls.clear();
        set_getdata_hook(&HighlightHook::hook);
    }
};

TEST_F(InputBoxTest, GeometryAndTheHighlightedProposal) {
    char b[8] = "32";
    // Colours the box does not use itself, so the check at the end shows that they were really
    // restored.
    CW->forecolor = 3;
    CW->backcolor = 6;
    type({'4', '5', KEY_ENTER});
    EXPECT_EQ(GETSTRBOX(" Input LCD Contrast ", b, 2, 15, 4), 1);
    EXPECT_STREQ(b, "45");
    const Rect box{234, 224, 414, 284}; // 20 characters wide
    EXPECT_EQ(changed_area(spy.first(), DESK), box);
    expect_text(" Input LCD Contrast ", 244, 235, 15, 4);
    const DrawnText *field = nullptr;
    // "32" is drawn again in normal colours at the first key, and find_text would return that
    // later drawing. The colours pick out the inverted one.
    for (const DrawnText &t : texts())
        if (t.text == "32" && t.fg == 8 && t.bg == 7) field = &t;
    ASSERT_NE(field, nullptr) << "proposal not drawn inverted";
    EXPECT_EQ(field->x, 244);
    EXPECT_EQ(field->y, 259);
    expect_text("45", 244, 259, 7, 8);
    // The hook ran once before any key and once for the first key; '5' and Enter did not reach it.
    EXPECT_EQ(HighlightHook::calls, (std::vector<int>{0, '4'}));
    EXPECT_EQ(CW->forecolor, 3); // the window colours are given back
    EXPECT_EQ(CW->backcolor, 6);
    expect_erased(box);
}

// Esc gives back the proposal even after typing. A first digit replaces it, while End keeps it for
// editing, so Backspace and '7' make "37". Enter on an emptied field stores the empty text but
// answers 0, like Esc, so a caller must look at the text to tell them apart.
TEST_F(InputBoxTest, Answers) {
    struct Case {
        std::vector<int> keys;
        const char *result;
        int answer;
    } cases[] = {
        {{'4', '5', KEY_ENTER}, "45", 1},
        {{KEY_ESC}, "32", 0},
        {{'4', KEY_ESC}, "32", 0},
        {{KEY_CTRL_Y, KEY_ENTER}, "", 0},
        {{KEY_ENTER}, "32", 1},
        {{KEY_END, KEY_BACKSPACE, '7', KEY_ENTER}, "37", 1},
        {{'1', '2', '3', KEY_ENTER}, "12", 1}, // the field holds two characters
    };
    for (const Case &c : cases) {
        char b[8] = "32";
        // Two characters and the terminator take b[0] to b[2]; the marks behind them reveal a
        // write past the field.
        std::memset(b + 3, '#', sizeof b - 3);
        for (int k : c.keys) keys_.keys.push_back(k);
        EXPECT_EQ(GETSTRBOX(" Input LCD Contrast ", b, 2, 15, 4), c.answer) << c.result;
        EXPECT_STREQ(b, c.result);
        for (size_t i = 3; i < sizeof b; ++i) EXPECT_EQ(b[i], '#') << "written past the field";
    }
}

TEST_F(InputBoxTest, LongFieldWidensTheBox) {
    char b[40] = "";
    type({KEY_ESC});
    EXPECT_EQ(GETSTRBOX(" File ", b, 30, 15, 4), 0);
    // n = 30: x1 = (639 - 240) / 2 - 5 = 194
    EXPECT_EQ(changed_area(spy.first(), DESK), (Rect{194, 224, 454, 284}));
    // The title is centred by its own 6 characters, then moved 5 pixels: (639 - 48) / 2 + 5 = 300.
    expect_text(" File ", 300, 235, 15, 4);
}

} // namespace
