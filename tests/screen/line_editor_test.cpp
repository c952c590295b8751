// The line editor: keys, insert and overwrite, the field and the hook.
#include "platform/keys.h"
#include "screen/screen.h"
#include "support/station_fixture.h"
#include <cstring>
#include <string>
#include <vector>

using namespace plat;

namespace {

// One call of the hook. has_key keeps a call without a key apart from a key whose code is 0, and
// the defaulted comparison lets whole lists of calls be compared.
struct HookCall {
    bool has_key;
    int key;
    std::string text;
    bool operator==(const HookCall &) const = default;
};
// The hook is a plain function and cannot capture anything, so its record is global and SetUp
// clears it for each test.
std::vector<HookCall> g_calls;

int recording_hook(int *key, unsigned char *str) {
    // The text is copied at once, because str points to a buffer that goes on changing as keys are
    // handled.
    g_calls.push_back({key != nullptr, key ? *key : 0, reinterpret_cast<char *>(str)});
    return 0;
}

class LineEditorTest : public StationTest {
  protected:
    void SetUp() override {
        StationTest::SetUp();
        g_calls.clear();
        // Two different colours, so that the drawing test would notice if they were swapped or not
        // used. They are set after the base SetUp.
        CW->forecolor = 7;
        CW->backcolor = 8;
    }
    // Edits `proposal` in a field of `width` characters at (100, 100).
    int edit(const std::string &proposal, int width, std::vector<int> keys, std::string &out) {
        // All keys are queued before the editor starts. A list that does not end with Enter or Esc
        // would leave it waiting for more.
        for (int k : keys) keys_.keys.push_back(k);
        char buf[64];
        // Filled with a marker so that a write beyond the field can be seen afterwards.
        std::memset(buf, '#', sizeof buf);
        std::memcpy(buf, proposal.c_str(), proposal.size() + 1);
        // The length of the mask sets the width of the field.
        std::string mask((size_t)width, 'E');
        HGOTOPXY(100, 100);
        int r = HGETDATA(buf, mask.c_str());
        out = buf;
        // The editor may use the longer of proposal and field, plus the terminator. For "123456"
        // in a field of 3 that is 7 bytes, so buf[7] up to buf[63] must still be '#'.
        const size_t end = std::max(proposal.size(), (size_t)width) + 1;
        for (size_t i = end; i < sizeof buf; ++i)
            EXPECT_EQ(buf[i], '#') << "written past the field";
        return r;
    }
};

TEST_F(LineEditorTest, Keys) {
    // ended is the value HGETDATA returns: 13 for Enter, 27 for Esc. Insert or overwrite outlasts
    // an edit, so the overwriting cases press Ins a second time to leave the later cases
    // inserting. Moving right can pass the end of the text: "ab" with three steps right and 'c'
    // gives "ab c", the gap filled with a blank.
    struct Case {
        const char *proposal;
        int width;
        std::vector<int> keys;
        const char *result;
        int ended;
    } cases[] = {
        // a first printable key replaces the proposal, a first cursor key keeps it
        {"32", 2, {'4', '5', KEY_ENTER}, "45", 13},
        {"abc", 10, {'x', KEY_ENTER}, "x", 13},
        {"abc", 10, {KEY_END, 'd', KEY_ENTER}, "abcd", 13},
        {"abc", 10, {KEY_LEFT, 'Z', KEY_ENTER}, "Zabc", 13},
        {"abc", 10, {KEY_RIGHT, 'X', KEY_ENTER}, "aXbc", 13},
        {"abc", 10, {KEY_HOME, KEY_RIGHT, KEY_RIGHT, KEY_LEFT, '-', KEY_ENTER}, "a-bc", 13},
        {"ab", 5, {KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, 'c', KEY_ENTER}, "ab c", 13},
        // Esc gives the proposal back whatever was typed
        {"32", 2, {KEY_ESC}, "32", 27},
        {"32", 2, {'4', '5', KEY_ESC}, "32", 27},
        {"one two", 10, {KEY_CTRL_Y, 'x', KEY_ESC}, "one two", 27},
        // deleting
        {"abc", 10, {KEY_HOME, KEY_DEL, KEY_ENTER}, "bc", 13},
        {"abc", 10, {KEY_END, KEY_BACKSPACE, KEY_ENTER}, "ab", 13},
        {"abc", 10, {KEY_BACKSPACE, KEY_ENTER}, "abc", 13},
        {"abc", 10, {KEY_END, KEY_DEL, KEY_ENTER}, "abc", 13},
        {"32", 2, {KEY_CTRL_Y, KEY_ENTER}, "", 13},
        {"one two", 10, {KEY_CTRL_T, KEY_ENTER}, "two", 13},
        {"one two", 10, {KEY_CTRL_RIGHT, KEY_CTRL_T, KEY_ENTER}, "one", 13},
        {"one two", 10, {KEY_RIGHT, KEY_CTRL_T, KEY_ENTER}, "otwo", 13},
        // words
        {"one two", 10, {KEY_END, KEY_CTRL_LEFT, 'X', KEY_ENTER}, "one Xtwo", 13},
        {"one two", 10, {KEY_END, KEY_CTRL_LEFT, KEY_CTRL_LEFT, 'X', KEY_ENTER}, "Xone two", 13},
        {"one two", 10, {KEY_CTRL_RIGHT, KEY_CTRL_RIGHT, 'X', KEY_ENTER}, "one twoX", 13},
        // a full field takes no more characters when inserting
        {"ab", 3, {KEY_HOME, 'x', 'y', KEY_ENTER}, "xab", 13},
        {"ab", 2, {KEY_END, 'c', KEY_ENTER}, "ab", 13},
        // overwriting
        {"abc", 10, {KEY_INS, 'X', 'Y', KEY_INS, KEY_ENTER}, "XYc", 13},
        {"ab", 2, {KEY_INS, KEY_RIGHT, 'z', 'q', KEY_INS, KEY_ENTER}, "az", 13},
        // trailing blanks go, other blanks stay
        {"ab  ", 6, {KEY_ENTER}, "ab", 13},
        {" a b ", 6, {KEY_ESC}, " a b", 27},
        // a proposal longer than the field
        {"123456", 3, {KEY_ENTER}, "123", 13},
        {"123456", 3, {KEY_ESC}, "123456", 27},
        // keys the editor does not know change nothing
        {"abc", 10, {KEY_F1, KEY_UP, KEY_TAB, KEY_ENTER}, "abc", 13},
    };
    for (const Case &c : cases) {
        std::string out;
        EXPECT_EQ(edit(c.proposal, c.width, c.keys, out), c.ended) << c.proposal << " " << c.result;
        EXPECT_EQ(out, c.result) << "proposal '" << c.proposal << "'";
        // The editor must have stopped at the last key and not before. A key left over would also
        // spoil the next case.
        EXPECT_TRUE(keys_.keys.empty());
    }
}

TEST_F(LineEditorTest, InsertOrOverwriteHoldsForLaterEdits) {
    std::string out;
    edit("abc", 5, {KEY_INS, KEY_ENTER}, out); // now overwriting
    // Home comes first because a printable first key would replace the whole proposal in either
    // mode, and the result would not show which mode is on.
    edit("abc", 5, {KEY_HOME, 'X', KEY_ENTER}, out);
    EXPECT_EQ(out, "Xbc");
    scr::reset_screen(); // a fresh start inserts
    edit("abc", 5, {KEY_HOME, 'X', KEY_ENTER}, out);
    EXPECT_EQ(out, "Xabc");
}

TEST_F(LineEditorTest, FieldIsPaddedAndDrawnInTheCurrentColours) {
    std::string out;
    edit("32", 4, {KEY_ESC}, out);
    ASSERT_FALSE(texts().empty());
    const DrawnText &first = texts().front();
    EXPECT_EQ(first.text, "32  ");
    EXPECT_EQ(first.x, 100);
    EXPECT_EQ(first.y, 100);
    EXPECT_EQ(first.fg, 7);
    EXPECT_EQ(first.bg, 8);
    // Drops what the first edit drew, so the text looked for below can only come from the second.
    clear_texts();
    edit("32", 4, {'4', KEY_ENTER}, out);
    ASSERT_NE(find_text("4   "), nullptr);
    EXPECT_EQ(find_text("4   ")->x, 100);
    EXPECT_EQ(CW->apx, 100); // the cursor is back at the start of the field
}

TEST_F(LineEditorTest, HookSeesTheStartTheFirstKeyAndUnknownKeys) {
    set_getdata_hook(&recording_hook);
    std::string out;
    edit("32", 4, {KEY_LEFT, KEY_F1, '7', KEY_F2, KEY_ENTER}, out);
    EXPECT_EQ(out, "732");
    // The start is reported without a key, then Left as the first key, then F1 and F2 as unknown
    // ones. '7' and Enter are known and not first, so they are not reported, but the typed '7'
    // shows in the text that F2 sees.
    EXPECT_EQ(g_calls, (std::vector<HookCall>{{false, 0, "32  "},
                                              {true, KEY_LEFT, "32  "},
                                              {true, KEY_F1, "32  "},
                                              {true, KEY_F2, "732 "}}));
    g_calls.clear();
    edit("32", 4, {KEY_F1, KEY_ENTER}, out); // a first key the editor does not know: once
    // The start and F1. The key is both first and unknown, and must not be reported for each
    // reason.
    EXPECT_EQ(g_calls.size(), 2u);
    g_calls.clear();
    edit("32", 4, {'9', KEY_ENTER}, out); // the hook sees the proposal before it is replaced
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1], (HookCall{true, '9', "32  "}));
}

int redrawing_hook(int *key, unsigned char *str) {
    // Changes the text only in the call at the start, which comes without a key. Later calls leave
    // it alone.
    if (key) return 0;
    str[0] = '!';
    return 1; // text changed: the editor draws it again
}

TEST_F(LineEditorTest, HookThatChangesTheTextGetsItRedrawn) {
    set_getdata_hook(&redrawing_hook);
    std::string out;
    edit("ab", 3, {KEY_ENTER}, out);
    // The padded "ab " becomes "!b ", Enter keeps it, and the trailing blank is removed from the
    // result.
    EXPECT_EQ(out, "!b");
    EXPECT_TRUE(drawn("!b "));
}

TEST_F(LineEditorTest, FieldEndsAtTheWindowEdge) {
    char buf[8] = "xy";
    // "xy" and its terminator take the first three bytes, and the rest are markers.
    std::memset(buf + 3, '#', 5);
    type({'a', 'b', 'c', KEY_ENTER});
    HGOTOPXY(624, 0); // room for two characters
    // The mask asks for five characters but only two fit. 'a' replaces the proposal, 'b' fills the
    // field and 'c' is not taken, so the result is "ab".
    EXPECT_EQ(HGETDATA(buf, "EEEEE"), 13);
    EXPECT_STREQ(buf, "ab");
    for (int i = 3; i < 8; ++i) EXPECT_EQ(buf[i], '#');
    EXPECT_EQ(texts().front().text, "xy");
}

TEST_F(LineEditorTest, NoRoomOrNoFieldDoesNotStart) {
    char buf[8] = "keep";
    type({'x', KEY_ENTER});
    HGOTOPXY(636, 0);
    // Not even one character fits here. A negative result cannot be mistaken for the 13 or 27 of a
    // finished edit.
    EXPECT_LT(HGETDATA(buf, "EEE"), 0);
    HGOTOPXY(0, 0);
    EXPECT_LT(HGETDATA(buf, ""), 0);
    EXPECT_LT(HGETDATA(nullptr, "EEE"), 0);
    EXPECT_STREQ(buf, "keep");
    // Both keys are still waiting and nothing was drawn: the refusal comes before any key is read,
    // so the keys are left for whoever reads next.
    EXPECT_EQ(keys_.keys.size(), 2u);
    EXPECT_TRUE(texts().empty());
}

TEST_F(LineEditorTest, WaitsForKeys) {
    char buf[8] = "32";
    HGOTOPXY(0, 0);
    // No key is queued, so HGETDATA has no reason to return by itself, and expect_end has to see
    // the wait ended from outside.
    EXPECT_EQ(expect_end([&] { HGETDATA(buf, "EE"); }), 1);
}

} // namespace
