// The station's state as its browser view's status gives it (the sockets' panel shows it): what
// the station is doing, looked at from inside its waits as the view's pump looks at it.
#include "platform/keyboard.h"
#include "records/recorder.h"
#include "station/web_view.h"
#include "support/station_fixture.h"
#include <string>
#include <vector>

namespace {

// A key source that notes the state each time the station looks for a key, and then types one.
struct Watching final : plat::KeySource {
    std::vector<std::string> seen;
    void pump(bool buffer_empty) override {
        seen.push_back(station::station_state());
        if (buffer_empty) plat::key_buffer().push('x');
    }
};

class StationStateTest : public StationTest {
  protected:
    // The state while the station sleeps for a key, and right after the key came.
    std::pair<std::string, std::string> around_a_key() {
        Watching w;
        plat::install_key_source(&w);
        EXPECT_EQ(GETXCH(), 'x');
        plat::install_key_source(&keys_);
        EXPECT_FALSE(w.seen.empty());
        return {w.seen.empty() ? "" : w.seen.back(), station::station_state()};
    }
};

TEST_F(StationStateTest, FollowsTheRunAndTheWaitForAKey) {
    struct Case {
        const char *what;
        void (*act)();
        const char *in_the_wait, *after;
    };
    const Case cases[] = {
        {"a run open", [] { records::begin_run(records::BOARD_TEST, false); }, "waiting",
         "testing"},
        {"the run passed", [] { records::end_run(true); }, "passed", "passed"},
        {"the next run open", [] { records::begin_run(records::SLEEP_CURRENT, false); }, "waiting",
         "testing"},
        {"the run failed", [] { records::end_run(false); }, "failed", "failed"},
        {"a run cut short",
         [] {
             records::begin_run(records::BOARD_TEST, false);
             records::end_run_aborted();
         },
         "aborted", "aborted"},
    };
    for (const Case &c : cases) {
        c.act();
        const auto [in_wait, after] = around_a_key();
        EXPECT_EQ(in_wait, c.in_the_wait) << c.what;
        EXPECT_EQ(after, c.after) << c.what;
        EXPECT_FALSE(plat::waiting_for_key()) << c.what;
    }
}

// KBHIT's polls between steps of work are no wait for the operator: a run polling is testing.
TEST_F(StationStateTest, APollForAKeyIsNoWaitForOne) {
    Watching w;
    records::begin_run(records::BOARD_TEST, false);
    plat::install_key_source(&w);
    EXPECT_TRUE(KBHIT());
    plat::install_key_source(&keys_);
    ASSERT_FALSE(w.seen.empty());
    EXPECT_EQ(w.seen.back(), "testing");
    flush_typeahead();
    records::end_run_aborted();
}

} // namespace
