// The wait's registered sources: descriptors, timers and wake checks run their handlers from the
// wait, any number of them, and a handler may change what is registered while the wait runs it.
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/fd_io.h"
#include "platform/keyboard.h"
#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int MANY = 40;          // more descriptors than the wait once had room for
constexpr int64_t WAY_OUT = 5000; // a wait that never ends is a failure, not a hang
constexpr int KEY = 0x1C0D;       // Enter: what a handler hands the wait to end it

// Pipes whose read ends are watched; each has a byte in it once filled.
struct Pipes {
    std::vector<int> rd, wr;
    explicit Pipes(int n) {
        for (int i = 0; i < n; ++i) {
            int p[2];
            EXPECT_EQ(::pipe2(p, O_NONBLOCK | O_CLOEXEC), 0);
            rd.push_back(p[0]);
            wr.push_back(p[1]);
        }
    }
    ~Pipes() {
        for (int fd : rd) ::close(fd);
        for (int fd : wr) ::close(fd);
    }
    void fill(int i) { ASSERT_EQ(::write(wr[i], "x", 1), 1); }
    void drain(int i) {
        char b[16];
        while (::read(rd[i], b, sizeof b) > 0) {
        }
    }
};

struct EventsTest : ::testing::Test {
    std::vector<plat::SourceId> ids;
    void TearDown() override {
        for (plat::SourceId id : ids) plat::remove_source(id);
        plat::install_event_pump(nullptr);
        plat::key_buffer().flush();
    }
    // A wait for a key, real clock: ends when a handler pushes KEY.
    unsigned wait_for_key() { return plat::wait_events(WAY_OUT, plat::WAIT_KEY); }
};

// A window-like source that watches many descriptors through the pump: the last of them
// becoming readable must wake the wait.
struct ManyFdPump final : plat::EventPump {
    const Pipes &pipes;
    explicit ManyFdPump(const Pipes &p) : pipes(p) {}
    void pump() override {
        char b;
        if (::read(pipes.rd.back(), &b, 1) == 1) plat::key_buffer().push(KEY);
    }
    void watch(std::vector<int> &fds) const override {
        fds.insert(fds.end(), pipes.rd.begin(), pipes.rd.end());
    }
};

} // namespace

TEST_F(EventsTest, EveryOneOfManyDescriptorsWakesTheWaitAndRunsItsHandler) {
    Pipes pipes(MANY);
    std::vector<int> runs(MANY, 0);
    for (int i = 0; i < MANY; ++i) {
        ids.push_back(plat::watch_fd(pipes.rd[i], POLLIN, [&, i](short revents) {
            EXPECT_TRUE(revents & POLLIN);
            ++runs[i];
            pipes.drain(i);
            if (i == MANY - 1) plat::key_buffer().push(KEY);
        }));
    }
    for (int i = 0; i < MANY; ++i) pipes.fill(i);
    EXPECT_EQ(wait_for_key(), plat::WAIT_KEY);
    EXPECT_EQ(runs, std::vector<int>(MANY, 1)) << "each ready descriptor's handler, once";

    // the last one alone: it is watched as the first is
    std::fill(runs.begin(), runs.end(), 0);
    plat::key_buffer().flush();
    pipes.fill(MANY - 1);
    EXPECT_EQ(wait_for_key(), plat::WAIT_KEY);
    EXPECT_EQ(runs.back(), 1);
    EXPECT_EQ(std::count(runs.begin(), runs.end(), 0), MANY - 1);
}

TEST_F(EventsTest, ThePumpsLastOfManyDescriptorsWakesTheWait) {
    Pipes pipes(MANY);
    ManyFdPump pump(pipes);
    plat::install_event_pump(&pump);
    pipes.fill(MANY - 1);
    EXPECT_EQ(wait_for_key(), plat::WAIT_KEY);
}

TEST_F(EventsTest, AHandlerMayRemoveSourcesAndAddOnesThatRunFromTheNextWake) {
    Pipes pipes(3);
    int first = 0, second = 0, added = 0;
    plat::SourceId second_id = 0;
    ids.push_back(plat::watch_fd(pipes.rd[0], POLLIN, [&](short) {
        ++first;
        pipes.drain(0);
        plat::remove_source(ids[0]);    // itself
        plat::remove_source(second_id); // one that is ready in the same wake
        ids.push_back(plat::watch_fd(pipes.rd[2], POLLIN, [&](short) {
            ++added;
            pipes.drain(2);
            plat::key_buffer().push(KEY);
        }));
    }));
    second_id = plat::watch_fd(pipes.rd[1], POLLIN, [&](short) { ++second; });
    ids.push_back(second_id);
    pipes.fill(0);
    pipes.fill(1);
    pipes.fill(2);
    EXPECT_EQ(wait_for_key(), plat::WAIT_KEY);
    EXPECT_EQ(first, 1) << "removed by itself: never again, though its pipe is ready again";
    EXPECT_EQ(second, 0) << "removed before its turn in the same wake";
    EXPECT_EQ(added, 1);
    plat::remove_source(0);      // nothing
    plat::remove_source(ids[0]); // again: nothing
}

// Timers run once, at their time on the monotonic clock, and the wait sleeps no longer than
// until the next one; a removed timer never runs.
TEST_F(EventsTest, ATimerRunsOnceAtItsTimeAndARemovedOneNever) {
    const int64_t start = plat::monotonic_ms();
    int early = 0, removed = 0, last = 0;
    ids.push_back(plat::add_timer(start + 20, [&] { ++early; }));
    const plat::SourceId gone = plat::add_timer(start + 10, [&] { ++removed; });
    ids.push_back(plat::add_timer(start + 60, [&] {
        ++last;
        plat::key_buffer().push(KEY);
    }));
    plat::remove_source(gone);
    EXPECT_EQ(wait_for_key(), plat::WAIT_KEY);
    EXPECT_GE(plat::monotonic_ms() - start, 60) << "not before its time";
    EXPECT_EQ(early, 1);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(last, 1);
    // once: a later wait that times out does not run them again
    plat::key_buffer().flush();
    EXPECT_EQ(plat::wait_events(30, plat::WAIT_KEY), plat::WAIT_NONE);
    EXPECT_EQ(early + last, 2);
}

// A wake check runs at every wake of a wait until it is removed: every wait wakes at least
// once.
TEST_F(EventsTest, AWakeCheckRunsAtEveryWakeUntilRemoved) {
    plat::VirtualClock clock(0);
    plat::install_clock(&clock);
    int wakes = 0;
    const plat::SourceId id = plat::add_wake_check([&] { ++wakes; });
    ids.push_back(id);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(plat::wait_events(plat::VIRTUAL_IDLE_STEP_MS, plat::WAIT_KEY), plat::WAIT_NONE);
    EXPECT_GE(wakes, 10);
    plat::remove_source(id);
    const int before = wakes;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(plat::wait_events(plat::VIRTUAL_IDLE_STEP_MS, plat::WAIT_KEY), plat::WAIT_NONE);
    EXPECT_EQ(wakes, before);
    plat::install_clock(nullptr);
}

// On the virtual clock the wait never sleeps on its descriptors: the registered ones are still
// looked at in each step, and one whose handler ran is looked after before time passes.
TEST_F(EventsTest, OnTheVirtualClockARegisteredDescriptorStillRunsItsHandler) {
    plat::VirtualClock clock(0);
    plat::install_clock(&clock);
    Pipes pipes(1);
    ids.push_back(plat::watch_fd(pipes.rd[0], POLLIN, [&](short) {
        pipes.drain(0);
        plat::key_buffer().push(KEY);
    }));
    pipes.fill(0);
    EXPECT_EQ(plat::wait_events(1000, plat::WAIT_KEY), plat::WAIT_KEY);
    EXPECT_LT(clock.now_ms(), 1000);
    plat::install_clock(nullptr);
}

// A look for a key runs what a wake runs: a ready descriptor's handler that types a key is
// seen by the same KBHIT, without a wait.
TEST_F(EventsTest, ALookForAKeyRunsTheHandlersOfReadySources) {
    Pipes pipes(1);
    int checks = 0;
    ids.push_back(plat::add_wake_check([&] { ++checks; }));
    ids.push_back(plat::watch_fd(pipes.rd[0], POLLIN, [&](short) {
        pipes.drain(0);
        plat::key_buffer().push(KEY);
    }));
    pipes.fill(0);
    EXPECT_NE(KBHIT(), 0);
    EXPECT_GE(checks, 1);
    EXPECT_EQ(GETKEY(), KEY);
}
