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
    for (int i = 0; i < 10; ++i) got.push_back(GETXCH());
    std::string warn = testing::internal::GetCapturedStderr();
    std::vector<int> want = {KEY_ENTER, KEY_ESC, KEY_UP,        'x',      'a',
                             '1',       KEY_F10, KEY_CTRL_LEFT, KEY_PGDN, KEY_CTRL_Y};
    EXPECT_EQ(got, want);
    EXPECT_NE(warn.find(":10: unknown key token 'Bogus'"), std::string::npos) << warn;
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
    FLUSH_TYPEAHEAD();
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
    key_buffer().push('c');
    EXPECT_TRUE(KBHIT()); // a waiting key: no idle time
    EXPECT_EQ(clock_.now_ms(), t0);
    key_buffer().flush();
    keys_.keys.clear();
    EXPECT_EQ(GETKEY(), 0); // never blocks
    EXPECT_EQ(clock_.now_ms(), t0);
    EXPECT_FALSE(KBHIT());
    EXPECT_EQ(clock_.now_ms(), t0 + POLL_SLICE_MS);
}

TEST_F(KeyboardTest, EndedScriptEndsTheStationAfterTheGracePeriod) {
    int64_t t0 = clock_.now_ms();
    EXPECT_EQ(expect_end([] { GETXCH(); }), 1);
    EXPECT_GE(clock_.now_ms() - t0, SCRIPT_END_GRACE_MS);
    EXPECT_LE(clock_.now_ms() - t0, SCRIPT_END_GRACE_MS + 2 * POLL_SLICE_MS);
}

TEST_F(KeyboardTest, BufferHoldsFifteenKeysLikeTheBios) {
    for (int i = 0; i < 20; ++i) key_buffer().push('a' + i);
    EXPECT_EQ(key_buffer().size(), 15u);
    EXPECT_EQ(GETKEY(), 'a');
}
