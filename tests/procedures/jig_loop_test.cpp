// The jig loop of the board test: ready code, start signal, verdict, idle code, F10.
#include "board_fixture.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "procedures/board_test.h"
#include "ui/dialogs.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Gives one key once the jig's input port has been read `after` times.
struct KeyAfterReads final : plat::KeySource {
    KeyAfterReads(const ScriptedJig &jig, int after, int key)
        : jig_(jig), after_(after), key_(key) {}
    void pump(bool buffer_empty) override {
        if (!given_ && buffer_empty && jig_.reads >= after_) {
            plat::key_buffer().push(key_);
            given_ = true;
        }
    }
    bool exhausted() const override { return false; }

  private:
    const ScriptedJig &jig_;
    int after_, key_;
    bool given_ = false;
};

class JigLoopTest : public BoardFixture {
  protected:
    void SetUp() override {
        BoardFixture::SetUp();
        AUTOBDFLAG = 1;
    }
    // Runs the loop with the input port reading `inputs` in turn, F10 after `f10_after` reads.
    void run(std::initializer_list<uint8_t> inputs, int f10_after) {
        jig_.inputs.assign(inputs.begin(), inputs.end());
        KeyAfterReads f10(jig_, f10_after, plat::KEY_F10);
        plat::install_key_source(&f10);
        LCA_BOARD();
        plat::install_key_source(&keys_);
    }
};

TEST_F(JigLoopTest, OnlyExactlyOneStartsAndAPassIsSignalled) {
    run({0x00, 0x03, 0x02, 0x81, 0x01}, 6);
    // ready; the test after the fifth read; pass; idle; ready again; F10: idle
    EXPECT_EQ(jig_.outputs, (Bytes{0x03, 0x06, 0x00, 0x03, 0x00}));
    EXPECT_EQ(count_sent(0x01), 1);
    EXPECT_TRUE(drawn(" PASS : Battery Calibration !!!"));
    EXPECT_TRUE(drawn(" LCA mode on...  "));
    EXPECT_EQ(count_drawn(" Wait Start signal...Quit is F10..."), 6);
    // the window was not awaited: "Hit the any key" stands, no key was needed
    EXPECT_TRUE(drawn("Hit the any key ! "));
    EXPECT_TRUE(drawn("B'd Test Result"));
}

TEST_F(JigLoopTest, FailIsSignalledByErrProcessAndTheVerdict) {
    silence(sim::ALL_COMMANDS);
    run({0x01}, 2);
    // attempt 2 fails: ERR_PROCESS 0x0A; final upload fails twice: ERR_PROCESS 0x0A; verdict
    EXPECT_EQ(jig_.outputs, (Bytes{0x03, 0x0A, 0x0A, 0x0A, 0x00, 0x03, 0x00}));
    const DrawnText *box = find_text("FAIL : Battery Calibration !!!");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->fg, 4);
    EXPECT_EQ(box->bg, 9);
}

TEST_F(JigLoopTest, EarlyExitWritesNoVerdict) {
    silence(0x51);
    run({0x01}, 2);
    EXPECT_EQ(jig_.outputs, (Bytes{0x03, 0x00, 0x03, 0x00}));
    EXPECT_FALSE(drawn("B'd Test Result"));
}

TEST_F(JigLoopTest, PollPacingAndTheF10Exit) {
    run({}, 3);
    EXPECT_EQ(jig_.outputs, (Bytes{0x03, 0x00}));
    ASSERT_EQ(jig_.output_ms.size(), 2u);
    // ready, 300 ms, three polls of a read and 300 ms each (KBHIT's idle slices between)
    EXPECT_GE(jig_.output_ms[1] - jig_.output_ms[0], 300 + 3 * 300);
    EXPECT_LE(jig_.output_ms[1] - jig_.output_ms[0], 300 + 3 * (300 + 2 * 20));
    EXPECT_EQ(clock_.delays.back(), 300) << "300 ms after the idle code";
    EXPECT_EQ(jig_.reads, 3);
}

TEST_F(JigLoopTest, OtherKeysOnlyRedrawTheWaitBox) {
    jig_.inputs.assign({0x00, 0x00, 0x00, 0x00});
    // 'x' after the first read, F10 after the third
    struct Chain final : plat::KeySource {
        KeyAfterReads a, b;
        Chain(const ScriptedJig &j) : a(j, 1, 'x'), b(j, 3, plat::KEY_F10) {}
        void pump(bool empty) override {
            a.pump(empty);
            b.pump(plat::key_buffer().empty());
        }
    } chain(jig_);
    plat::install_key_source(&chain);
    LCA_BOARD();
    plat::install_key_source(&keys_);
    EXPECT_EQ(jig_.outputs, (Bytes{0x03, 0x00}));
    EXPECT_EQ(jig_.reads, 3);
    EXPECT_EQ(count_sent(0x01), 0) << "no test ran";
    EXPECT_EQ(count_drawn(" Wait Start signal...Quit is F10..."), 3);
}

TEST_F(JigLoopTest, OutsideJigModeTheTestRunsOnce) {
    AUTOBDFLAG = 0;
    type({plat::KEY_ENTER});
    LCA_BOARD();
    EXPECT_TRUE(jig_.outputs.empty());
    EXPECT_EQ(count_sent(0x01), 1);
    EXPECT_FALSE(drawn(" PASS : Battery Calibration !!!"));
}

} // namespace
