// A board test killed while a failure box waits for the operator (kill -9, SIGTERM), on the
// simulated handset program (a real pty) that leaves one request unanswered: records.db holds
// what the run had learnt by then. A run that ends at once is there failed with its failing
// step, whose time ended before its box was drawn; a run cut short later keeps the hardware
// version it had read back.
#include "records/source.h"
#include "records/sqlite_store.h"
#include "support/process.h"
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

// The start-up dialog of a fresh configuration (supply in use), then PRODUCTION: B'D & BATT.
const char *const START_BOARD_TEST =
    "Left\nEnter\nEnter\nEnter\nLeft\nEnter\nEnter\nEnter\nEnter\nDown\nDown\nEnter\n";

struct Killed {
    records::Run run;
    std::string box_seen_utc; // when the test saw the box on the screen log
    int left_running = -1;    // runs the next start marked aborted
};

// Runs the board test against a handset that never answers `silent`, kills the station with
// `sig` once `box` is on the screen, and reads records.db as the next start leaves it.
void board_test_killed_at(const char *silent, const char *box, int sig, Killed &out) {
    TempDir dir;
    std::filesystem::copy_file(std::string(KVB_SOURCE_DIR) + "/data/def.cal", dir.file("def.cal"));
    std::string pty;
    const pid_t sim =
        spawn_with_first_line(built_program("kvb-handset-sim"), {"--silent", silent}, pty, 10);
    ASSERT_FALSE(pty.empty());
    KeyFifo keys(dir.file("keys"));
    const pid_t station =
        spawn_program(built_program("kvbstation"),
                      {"--dir", dir.path, "--display", "headless", "--keys", keys.path, "--handset",
                       pty, "--bus", "sim", "--screen-log", dir.file("screen.log")},
                      dir.file("station.out"));
    ASSERT_GT(station, 0);
    keys.send(START_BOARD_TEST); // and nothing more: the box waits
    const bool shown = wait_for_text(dir.file("screen.log"), box, 180);
    const int64_t seen_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    ::kill(station, sig);
    const int code = wait_exit(station, 30);
    stop_process(sim);
    ASSERT_TRUE(shown) << read_file(dir.file("station.out"));
    if (sig == SIGTERM) {
        EXPECT_EQ(code, 1) << read_file(dir.file("station.out"));
    }
    out.box_seen_utc = records::stamp_of(seen_ms).utc;

    records::OpenFault fault;
    std::string err;
    auto store = records::SqliteStore::open(dir.file("records.db"), {}, fault, err);
    ASSERT_TRUE(store) << err;
    out.left_running = store->mark_aborted(); // as the next start does
    std::vector<records::Run> runs;
    ASSERT_TRUE(records::list_runs(*store, {}, runs, err)) << err;
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_TRUE(records::load_run(*store, runs[0].uuid, out.run, err)) << err;
}

std::vector<std::string> steps_of(const records::Run &r) {
    std::vector<std::string> out;
    for (const records::Step &s : r.steps) out.push_back(s.name + ":" + s.verdict);
    return out;
}

void expect_failed_at_once(const Killed &k, const std::vector<std::string> &steps,
                           const char *failure) {
    EXPECT_EQ(k.left_running, 0) << "the run was committed with its verdict";
    EXPECT_EQ(k.run.verdict, "fail");
    EXPECT_FALSE(k.run.ended.utc.empty());
    EXPECT_EQ(steps_of(k.run), steps);
    ASSERT_FALSE(k.run.steps.empty());
    const records::Step &failing = k.run.steps.back();
    EXPECT_EQ(failing.failure, failure);
    // the step and the run ended when the failure was known: before the box was drawn
    EXPECT_LE(failing.at_utc, k.box_seen_utc);
    EXPECT_LE(k.run.ended.utc, k.box_seen_utc);
}

} // namespace

TEST(KilledAtBoxE2E, AnEepromResetLeftUnansweredIsAFailedRunWhateverEndsTheStation) {
    for (int sig : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(sig == SIGKILL ? "SIGKILL" : "SIGTERM");
        Killed k;
        board_test_killed_at("0x51", " FAIL..  E2prom Full reset to handset ", sig, k);
        if (HasFatalFailure()) return;
        expect_failed_at_once(k, {"presence:pass", "EEPROM full reset:fail"},
                              "FAIL..  E2prom Full reset to handset");
    }
}

TEST(KilledAtBoxE2E, AVersionReadBackLeftUnansweredIsAFailedRunAfterAKill) {
    Killed k;
    board_test_killed_at("0x24", " FAIL..  Read Hard ver... ", SIGKILL, k);
    if (HasFatalFailure()) return;
    expect_failed_at_once(k,
                          {"presence:pass", "EEPROM full reset:pass", "WAP reset:pass",
                           "LCD contrast:skipped", "hardware-version write:pass",
                           "hardware-version read:fail"},
                          "FAIL..  Read Hard ver...");
    EXPECT_EQ(k.run.hw_version, "");
}

// The clock write left unanswered: its box waits in the first attempt, after the version was
// read back. The run is cut short there; it keeps the version (and, ended by SIGTERM, its steps
// up to the clock write's failure).
TEST(KilledAtBoxE2E, ARunCutShortAfterItsVersionReadBackKeepsTheVersion) {
    for (int sig : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(sig == SIGKILL ? "SIGKILL" : "SIGTERM");
        Killed k;
        board_test_killed_at("0x28", "FAIL.. Write RTC setting to handset ", sig, k);
        if (HasFatalFailure()) return;
        EXPECT_EQ(k.left_running, sig == SIGKILL ? 1 : 0);
        EXPECT_EQ(k.run.verdict, "aborted");
        EXPECT_EQ(k.run.hw_version, "MVT1.100");
        if (sig == SIGTERM) {
            const std::vector<std::string> steps = steps_of(k.run);
            ASSERT_FALSE(steps.empty());
            EXPECT_EQ(steps.back(), "clock write:fail");
            EXPECT_EQ(k.run.steps.back().failure, "FAIL.. Write RTC setting to handset");
            EXPECT_LE(k.run.steps.back().at_utc, k.box_seen_utc);
        }
    }
}
