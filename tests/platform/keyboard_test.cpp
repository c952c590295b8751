/*
 * Checks the path a key takes from a script to the station: a key source parses script lines and
 * puts codes into key_buffer(), from which KBHIT, GETKEY and GETXCH serve the caller. Time is read
 * from the clock_ that the tests inherit, so pauses and idle polls can be checked to the
 * millisecond. Tests that install a script of their own put keys_ back before that script is
 * destroyed, because the installed source is a plain pointer.
 */
#include "platform/keys.h"
#include "support/process.h"
#include "support/station_fixture.h"

using namespace plat;

class KeyboardTest : public StationTest {};

TEST_F(KeyboardTest, KeyScriptTokensBecomeBiosKeyCodes) {
    TempDir d;
    write_file(d.file("k"), "# comment\n\nEnter\nEsc\n  Up  \nchar:x\ntext:a1\nF10\nCtrl-Left\n"
                            "Bogus\nPgDn\nCtrl-Y\n");
    std::string err;
    auto src = open_key_script(d.file("k"), err);
    ASSERT_TRUE(src) << err;
    install_key_source(src.get());
    testing::internal::CaptureStderr();
    std::vector<int> got;
    // The count must match the keys the script yields, since GETXCH waits for a key and an
    // eleventh call would find none.
    for (int i = 0; i < 10; ++i) got.push_back(GETXCH());
    std::string warn = testing::internal::GetCapturedStderr();
    std::vector<int> want = {KEY_ENTER, KEY_ESC, KEY_UP,        'x',      'a',
                             '1',       KEY_F10, KEY_CTRL_LEFT, KEY_PGDN, KEY_CTRL_Y};
    EXPECT_EQ(got, want);
    EXPECT_NE(warn.find(":10: unknown key token 'Bogus'"), std::string::npos) << warn;
    // src still owns the installed script and frees it at the end of the test, so the pointer has
    // to be replaced first.
    install_key_source(&keys_);
}

TEST_F(KeyboardTest, ScriptFeedsOneKeyAtATimeSoAFlushLosesNothingTyped) {
    TempDir d;
    write_file(d.file("k"), "Enter\nEsc\n");
    std::string err;
    auto src = open_key_script(d.file("k"), err);
    ASSERT_TRUE(src);
    install_key_source(src.get());
    ASSERT_TRUE(KBHIT());
    EXPECT_EQ(key_buffer().size(), 1u); // only the first key is in the buffer
    EXPECT_EQ(GETKEY(), KEY_ENTER);
    // Enter has already been taken and Esc is still in the script, not in the buffer, so the flush
    // has nothing to discard.
    flush_typeahead();
    EXPECT_EQ(GETXCH(), KEY_ESC);
    install_key_source(&keys_);
}

TEST_F(KeyboardTest, SleepTokenHoldsTheNextKeyBack) {
    TempDir d;
    write_file(d.file("k"), "sleep:500\nEnter\n");
    std::string err;
    auto src = open_key_script(d.file("k"), err);
    install_key_source(src.get());
    int64_t t0 = clock_.now_ms();
    EXPECT_EQ(GETXCH(), KEY_ENTER);
    EXPECT_GE(clock_.now_ms() - t0, 500);
    install_key_source(&keys_);
}

TEST_F(KeyboardTest, MissingScriptIsReportedByName) {
    std::string err;
    EXPECT_FALSE(open_key_script("/no/such/script", err));
    EXPECT_NE(err.find("/no/such/script"), std::string::npos);
}

TEST_F(KeyboardTest, IdlePollLetsTimePassInsteadOfSpinning) {
    type({'a'});
    EXPECT_TRUE(KBHIT());
    EXPECT_EQ(GETKEY(), 'a');
    int64_t t0 = clock_.now_ms();
    keys_.keys.push_back('b'); // keeps the script from counting as ended
    // Pushed straight into the buffer, so KBHIT has a key to report without asking the script for
    // one.
    key_buffer().push('c');
    EXPECT_TRUE(KBHIT()); // a waiting key: no idle time
    EXPECT_EQ(clock_.now_ms(), t0);
    // Both places a key could come from are emptied, so the calls below meet a true lack of keys:
    // GETKEY returns 0 at no cost in time, KBHIT spends one KBHIT_IDLE_MS.
    key_buffer().flush();
    keys_.keys.clear();
    EXPECT_EQ(GETKEY(), 0); // never blocks
    EXPECT_EQ(clock_.now_ms(), t0);
    EXPECT_FALSE(KBHIT());
    EXPECT_EQ(clock_.now_ms(), t0 + KBHIT_IDLE_MS);
}

TEST_F(KeyboardTest, APollAfterAPauseAnswersAtOnce) {
    // Gives the first pass an earlier poll to follow; t0 is read afterwards, so any idle time
    // spent here is not counted in the 900 ms of the three pauses.
    EXPECT_FALSE(KBHIT());
    const int64_t t0 = clock_.now_ms();
    for (int i = 0; i < 3; ++i) { // a jig-style loop: pause, then poll
        delay_ms(300);
        EXPECT_FALSE(KBHIT());
    }
    EXPECT_EQ(clock_.now_ms(), t0 + 900) << "each pass takes its pause and nothing more";
    EXPECT_FALSE(KBHIT()); // back to back: idles
    EXPECT_EQ(clock_.now_ms(), t0 + 900 + KBHIT_IDLE_MS);
}

TEST_F(KeyboardTest, EndedScriptEndsTheStationAfterTheGracePeriod) {
    int64_t t0 = clock_.now_ms();
    EXPECT_EQ(expect_end([] { GETXCH(); }), 1);
    EXPECT_GE(clock_.now_ms() - t0, SCRIPT_END_GRACE_MS);
    // The end may be noticed a little late, as the wait advances in idle steps; two of them are
    // allowed for.
    EXPECT_LE(clock_.now_ms() - t0, SCRIPT_END_GRACE_MS + 2 * KBHIT_IDLE_MS);
}

TEST_F(KeyboardTest, BufferHoldsFifteenKeysLikeTheBios) {
    // Codes 'a' to 't' are offered and 15 fit. With 'a' still first, a full buffer is seen to
    // refuse new keys instead of overwriting the oldest.
    for (int i = 0; i < 20; ++i) key_buffer().push('a' + i);
    EXPECT_EQ(key_buffer().size(), 15u);
    EXPECT_EQ(GETKEY(), 'a');
}

namespace {
// The keys a script types and what it reports on stderr.
struct Typed {
    std::vector<int> keys;
    std::string warnings;
};
// Reads exactly the given number of keys, which must not exceed what the text yields, then
// installs the source passed as after while src is still alive. If the script cannot be opened,
// the test is marked failed and an empty result returned, with the installed source left as it
// was.
Typed run_script(const std::string &text, size_t keys, plat::KeySource *after) {
    TempDir d;
    write_file(d.file("k"), text);
    std::string err;
    auto src = open_key_script(d.file("k"), err);
    Typed t;
    if (!src) {
        ADD_FAILURE() << err;
        return t;
    }
    install_key_source(src.get());
    testing::internal::CaptureStderr();
    for (size_t i = 0; i < keys; ++i) t.keys.push_back(GETXCH());
    t.warnings = testing::internal::GetCapturedStderr();
    install_key_source(after);
    return t;
}
} // namespace

// Blanks around a key name are ignored, but after char: or text: they are keys. Only the line
// ending is removed, so "text:A \r\n" types 'A' and a blank, without the CR.
TEST_F(KeyboardTest, TheTextAfterTheColonIsTakenAsWritten) {
    struct Case {
        const char *what;
        std::string script;
        std::vector<int> keys;
    } const cases[] = {
        {"a blank character", "char: \nEnter\n", {' ', KEY_ENTER}},
        {"a text of blanks", "text:   \nEnter\n", {' ', ' ', ' ', KEY_ENTER}},
        {"a text ending in a blank", "text:A \nEnter\n", {'A', ' ', KEY_ENTER}},
        {"a tab in a text", "text:\tB\t\nEnter\n", {'\t', 'B', '\t', KEY_ENTER}},
        {"a CR LF file", "text:A \r\nchar: \r\nEnter\r\n", {'A', ' ', ' ', KEY_ENTER}},
        {"blanks after a key name", "Enter \t\nEsc\n", {KEY_ENTER, KEY_ESC}},
        {"a last line without its line feed", "text:x ", {'x', ' '}},
    };
    for (const Case &c : cases) {
        const Typed t = run_script(c.script, c.keys.size(), &keys_);
        EXPECT_EQ(t.keys, c.keys) << c.what;
        EXPECT_EQ(t.warnings, "") << c.what;
    }
}

TEST_F(KeyboardTest, BadTokensAreReportedWithTheirLineAndSkipped) {
    // The value 2147483648 is one more than the longest pause accepted, which is tried after the
    // loop.
    struct Case {
        const char *what;
        std::string line;
    } const cases[] = {
        {"a sleep beyond any number", "sleep:99999999999999999999"},
        {"a sleep beyond its range", "sleep:2147483648"},
        {"a negative sleep", "sleep:-1"},
        {"a sleep without a number", "sleep:"},
        {"a sleep with more than digits", "sleep:5s"},
        {"two characters", "char:ab"},
        {"no character", "char:"},
        {"a line longer than any token", std::string(10000, 'x')},
    };
    for (const Case &c : cases) {
        const int64_t t0 = clock_.now_ms();
        const Typed t = run_script("# first\n" + c.line + "\nEsc\n", 1, &keys_);
        EXPECT_EQ(t.keys, std::vector<int>{KEY_ESC}) << c.what;
        EXPECT_NE(t.warnings.find(":2: unknown key token '"), std::string::npos)
            << c.what << ": " << t.warnings;
        EXPECT_LT(clock_.now_ms() - t0, 1000) << c.what << ": no pause";
    }
    TempDir d; // the longest pause there is
    write_file(d.file("k"), "sleep:2147483647\nEsc\n");
    std::string err;
    auto src = open_key_script(d.file("k"), err);
    ASSERT_TRUE(src) << err;
    testing::internal::CaptureStderr();
    // Pumped directly because GETXCH would wait for Esc through the whole pause, nearly 25 days of
    // clock time.
    src->pump(true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(key_buffer().empty()) << "Esc waits for the pause";
}

// Each look for a key parses a bounded part of the script, each line once: a script of many
// comment lines cannot hold the station away from its window or its signals.
TEST_F(KeyboardTest, ALongScriptIsParsedABoundedPartAtEachLook) {
    TempDir d;
    const int comments = 100000;
    std::string text;
    for (int i = 0; i < comments; ++i) text += "# a comment line\n";
    text += "Enter\n";
    write_file(d.file("k"), text);
    std::string err;
    auto src = open_key_script(d.file("k"), err);
    ASSERT_TRUE(src) << err;
    int looks = 0;
    // The cap on looks ends the loop even if no key ever comes. For 100001 lines, the limits below
    // accept 5 to 999 looks, so an average look must parse more than 100 lines but no more than
    // about 20000.
    while (key_buffer().empty() && looks < comments) {
        src->pump(true);
        ++looks;
    }
    EXPECT_EQ(key_buffer().pop(), KEY_ENTER);
    EXPECT_GT(looks, 4) << "the whole script in a few looks";
    EXPECT_LT(looks, comments / 100) << "a few lines at a look";
}

TEST_F(KeyboardTest, AScriptIsAFileOrAFifo) {
    TempDir d;
    std::string err;
    // A directory is refused on opening, with its path in the error, and not taken for a script
    // without keys.
    EXPECT_FALSE(open_key_script(d.path, err));
    EXPECT_NE(err.find(d.path), std::string::npos) << err;
}
