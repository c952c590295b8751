// The end of a board test against a SIGKILL: the station is killed at 100 moments of the last
// 3 s of a run (the final upload, the day file, the supply back to 3.20 V, the result window),
// on the station's clock. Wherever the day file holds the run's record, records.db holds the
// run ended, with the verdict the run had: a run the day file has is never left running.
#include "board_fixture.h"
#include "platform/keys.h"
#include "procedures/board_test.h"
#include "procedures/result_files.h"
#include "records/local_journal.h"
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The fixture's virtual clock, with a SIGKILL at a moment: the process dies in the pause that
// holds the moment, having done all it did before that pause.
struct KillingClock final : plat::Clock {
    plat::VirtualClock &base;
    int64_t kill_at;
    KillingClock(plat::VirtualClock &b, int64_t at) : base(b), kill_at(at) {}
    int64_t now_ms() override { return base.now_ms(); }
    int64_t calendar_ms() override { return base.calendar_ms(); }
    void sleep_ms(int64_t ms) override {
        if (base.now_ms() + std::max<int64_t>(ms, 1) > kill_at) raise(SIGKILL);
        base.sleep_ms(ms);
    }
    bool is_virtual() const override { return true; }
};

class KilledBoardTest : public BoardFixture {
  protected:
    // One board test recorded into records.db; with kill_at >= 0 in a child process killed at
    // that moment (ms after the run's start). The time the run took, when not killed.
    int64_t run(bool passing, int64_t kill_at) {
        std::remove("records.db");
        std::remove("records.db-wal");
        std::remove("records.db-shm");
        std::remove(RADBATWORKFILE.c_str());
        readings(passing ? 160 : 151, 200, 60);
        if (kill_at < 0) return one_run(-1);
        const pid_t pid = fork();
        if (pid == 0) {
            one_run(kill_at);
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 0 : -1;
    }

  private:
    int64_t one_run(int64_t kill_at) {
        records::OpenFault fault;
        std::string err;
        auto store = records::SqliteStore::open("records.db", {}, fault, err);
        EXPECT_TRUE(store) << err;
        records::LocalJournal journal(*store, nullptr);
        records::install_journal(&journal);
        const int64_t start = clock_.now_ms();
        KillingClock killer(clock_, kill_at < 0 ? INT64_MAX : start + kill_at);
        plat::install_clock(&killer);
        type({plat::KEY_ENTER}); // the result window
        BOARDTEST();
        plat::install_clock(&clock_);
        records::install_journal(nullptr);
        return clock_.now_ms() - start;
    }
};

} // namespace

TEST_F(KilledBoardTest, WhereverTheDayFileHoldsTheRunRecordsDbHoldsItEndedWithItsVerdict) {
    const int64_t length[2] = {run(false, -1), run(true, -1)};
    ASSERT_GT(length[0], 3000);
    ASSERT_GT(length[1], 3000);
    const unsigned seed = std::random_device{}();
    std::mt19937 g(seed);
    int in_day_file = 0, before = 0;
    for (int k = 0; k < 100; ++k) {
        const bool passing = k % 2 == 1;
        // a moment inside the run: one at its very end falls in no pause and kills nothing
        std::uniform_int_distribution<int64_t> moment(length[passing] - 3000, length[passing] - 1);
        const int64_t at = moment(g);
        SCOPED_TRACE("kill " + std::to_string(k) + " at " + std::to_string(at) + " ms (seed " +
                     std::to_string(seed) + ")");
        ASSERT_EQ(run(passing, at), 0) << "the station was not killed";
        const bool recorded = TempCwd::read(RADBATWORKFILE).find(" Finish : ") != std::string::npos;
        // the next start, as the station makes it
        records::OpenFault fault;
        std::string err;
        auto store = records::SqliteStore::open("records.db", {}, fault, err);
        ASSERT_TRUE(store) << err;
        ASSERT_GE(store->mark_aborted(), 0);
        std::vector<records::Run> runs;
        ASSERT_TRUE(records::list_runs(*store, {}, runs, err)) << err;
        ASSERT_EQ(runs.size(), 1u);
        if (recorded) {
            ++in_day_file;
            EXPECT_EQ(runs[0].verdict, passing ? "pass" : "fail");
            EXPECT_FALSE(runs[0].ended.utc.empty());
        } else {
            ++before;
            EXPECT_NE(runs[0].verdict, "running");
        }
    }
    // the moments fell on both sides of the day file's record
    EXPECT_GT(in_day_file, 20);
    EXPECT_GT(before, 5);
    std::printf("100 kills: %d with the day file's record, %d before it (seed %u)\n", in_day_file,
                before, seed);
}
