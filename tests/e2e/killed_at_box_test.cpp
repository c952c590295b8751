// A board test killed while a failure box waits for the operator (kill -9, SIGTERM), on the
// simulated handset program (a real pty) that leaves one request unanswered: records.db holds
// what the run had learnt by then. A run that ends at once is there failed with its failing
// step, whose time ended before its box was drawn; a run cut short later keeps the hardware
// version it had read back.
#include "records/source.h"
#include "records/sqlite_store.h"
#include "support/process.h"
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace {

// The start-up dialog of a fresh configuration (supply in use), then PRODUCTION: B'D & BATT.
const char *const START_BOARD_TEST =
    "Left\nEnter\nEnter\nEnter\nLeft\nEnter\nEnter\nEnter\nEnter\nDown\nDown\nEnter\n";

struct Killed {
    records::Run run;
    std::string box_seen_utc; // when the test saw the box on the screen log
    int left_running = -1;    // runs the next start marked aborted
    std::string screen_log;   // the screen log as the station left it
};

// The start-up dialog alone, the main menu's items, and what the main menu shows once it is up.
const char *const START_UP = "Left\nEnter\nEnter\nEnter\nLeft\nEnter\nEnter\nEnter\nEnter\n";
// The start-up dialog with the LCD contrast written (its proposal, 50, taken).
const char *const START_UP_WITH_LCD =
    "Left\nEnter\nEnter\nEnter\nLeft\nEnter\nEnter\nLeft\nEnter\nEnter\nEnter\n";
const char *const BOARD_TEST_ITEM = "Down\nDown\nEnter\n";
const char *const SLEEP_CURRENT_ITEM = "Right\nRight\nDown\nDown\nDown\nEnter\n";
const char *const MAIN_MENU = "BCCH[ 0] TCH[ 0]";

// How a run is brought to the box it is killed at.
struct Scenario {
    std::vector<std::string> handset = {}; // kvb-handset-sim's options (the handset on a pty)
    std::string bus = "sim";
    bool def_cal = true;                // def.cal in the start directory
    const char *item = BOARD_TEST_ITEM; // the main menu's item, after the start-up dialog
    const char *box = nullptr;          // the box, as drawn, the station is killed at
    const char *answered = nullptr;     // a box answered with Enter until the menu is up
    int drawing = 1;                    // the box's drawing in the run it is killed at (the
                                        // ones before answered with Enter)
    const char *start_up = START_UP;    // the keys of the start-up dialog
};

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Runs the scenario, kills the station with `sig` once its box is on the screen, and reads
// records.db as the next start leaves it.
void killed_at(const Scenario &sc, int sig, Killed &out) {
    TempDir dir;
    if (sc.def_cal)
        std::filesystem::copy_file(std::string(KVB_SOURCE_DIR) + "/data/def.cal",
                                   dir.file("def.cal"));
    std::string pty;
    const pid_t sim = spawn_with_first_line(built_program("kvb-handset-sim"), sc.handset, pty, 10);
    ASSERT_FALSE(pty.empty());
    KeyFifo keys(dir.file("keys"));
    const std::string log = dir.file("screen.log");
    const pid_t station =
        spawn_program(built_program("kvbstation"),
                      {"--dir", dir.path, "--display", "headless", "--keys", keys.path, "--handset",
                       pty, "--bus", sc.bus, "--screen-log", log},
                      dir.file("station.out"));
    ASSERT_GT(station, 0);
    keys.send(sc.start_up);
    size_t before = 0; // the boxes answered before the run
    if (sc.answered) {
        // each such box of the start-up waits for a key; the menu comes after the last
        bool menu = false;
        for (int i = 0; i < 3600 && !menu; ++i) { // a way out of a hang only
            const std::string text = read_file(log);
            menu = text.find(MAIN_MENU) != std::string::npos;
            if (count_of(text, sc.answered) > before) {
                keys.send("Enter\n");
                ++before;
            }
            if (!menu) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(menu) << read_file(dir.file("station.out"));
    } else {
        ASSERT_TRUE(wait_for_text(log, MAIN_MENU, 180)) << read_file(dir.file("station.out"));
    }
    keys.send(sc.item); // and nothing more than Enter at the box's drawings before its last
    bool shown = false;
    int answered = 0;
    for (int i = 0; i < 3600 && !shown; ++i) { // the box drawn once more than before the run
        const size_t drawn = count_of(read_file(log), sc.box) - before;
        shown = drawn >= (size_t)sc.drawing;
        if (!shown && drawn > (size_t)answered) {
            keys.send("Enter\n");
            ++answered;
        }
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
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
    out.screen_log = read_file(log);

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

// The board test against a handset that never answers `silent`, killed at `box`.
void board_test_killed_at(const char *silent, const char *box, int sig, Killed &out) {
    killed_at({.handset = {"--silent", silent}, .box = box}, sig, out);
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
// read back. The run is cut short there; it keeps the version, its steps up to the clock
// write's failure and the wait it was ended in.
TEST(KilledAtBoxE2E, ARunCutShortAfterItsVersionReadBackKeepsTheVersion) {
    for (int sig : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(sig == SIGKILL ? "SIGKILL" : "SIGTERM");
        Killed k;
        board_test_killed_at("0x28", "FAIL.. Write RTC setting to handset ", sig, k);
        if (HasFatalFailure()) return;
        EXPECT_EQ(k.left_running, sig == SIGKILL ? 1 : 0);
        EXPECT_EQ(k.run.verdict, "aborted");
        EXPECT_EQ(k.run.hw_version, "MVT1.100");
        // its steps up to the clock write's failure, however the station was ended
        const std::vector<std::string> steps = steps_of(k.run);
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back(), "clock write:fail");
        EXPECT_EQ(k.run.steps.back().failure, "FAIL.. Write RTC setting to handset");
        EXPECT_LE(k.run.steps.back().at_utc, k.box_seen_utc);
        ASSERT_EQ(k.run.waits.size(), 1u);
        EXPECT_EQ(k.run.waits[0].box, "FAIL.. Write RTC setting to handset");
        EXPECT_TRUE(k.run.waits[0].ended_utc.empty()) << "ended while it waited";
    }
}

// A box that waits inside a step's work, or between steps, of a run that goes on after it:
// killed there (SIGKILL, SIGTERM), records.db holds the run aborted with the steps it had done
// and the wait it was cut short in, its box's text as the screen showed it; no step done holds
// the wait.
TEST(KilledAtBoxE2E, AtEachKindOfBoxTheStepsDoneSoFarAndTheOpenWaitAreKept) {
    struct Case {
        const char *what;
        Scenario sc;
        const char *wait;      // the box's text as the record keeps it
        const char *last_step; // the last step done before it
    } cases[] = {
        {"def.cal missing, inside the upload",
         {.def_cal = false, .box = "ERROR : Could not open def.cal --"},
         "ERROR : Could not open def.cal --",
         "hardware-version read:pass"},
        {"a GPIB error box inside the sleep test's baseline, the simulated supply at another "
         "address",
         {.bus = "sim:address=9",
          .item = SLEEP_CURRENT_ITEM,
          .box = " HPIB error in call to ",
          .answered = " HPIB error in call to "},
         nullptr,
         nullptr},
        {"\"insert set\"",
         {.item = SLEEP_CURRENT_ITEM, .box = "insert set "},
         "insert set",
         "baseline:pass"},
    };
    for (const Case &c : cases) {
        for (int sig : {SIGKILL, SIGTERM}) {
            SCOPED_TRACE(std::string(c.what) + (sig == SIGKILL ? ", SIGKILL" : ", SIGTERM"));
            Killed k;
            killed_at(c.sc, sig, k);
            if (HasFatalFailure()) return;
            EXPECT_EQ(k.run.verdict, "aborted");
            ASSERT_FALSE(k.run.waits.empty()) << "the wait it was ended in";
            const records::OperatorWait &w = k.run.waits.back();
            EXPECT_TRUE(w.ended_utc.empty()) << "ended while it waited";
            EXPECT_FALSE(w.duration_s.has_value());
            EXPECT_LE(w.started_utc, k.box_seen_utc);
            if (c.wait)
                EXPECT_EQ(w.box, c.wait);
            else
                EXPECT_EQ(w.box.rfind(std::string(c.sc.box).substr(1), 0), 0u) << w.box;
            // the box's text is the screen's
            EXPECT_NE(k.screen_log.find(w.box), std::string::npos) << w.box;
            if (c.last_step) {
                ASSERT_FALSE(k.run.steps.empty());
                const std::vector<std::string> steps = steps_of(k.run);
                EXPECT_EQ(steps.back(), c.last_step);
            }
            for (const records::Step &s : k.run.steps) {
                EXPECT_LE(s.at_utc, w.started_utc) << s.name << " ended before the box waited";
            }
        }
    }
}

// def.cal missing: the closing uploads' box waits after the attempts, once the run's verdict is
// known. Killed there (SIGKILL, SIGTERM), records.db holds the run ended with its verdict and the
// steps of both attempts, its wait open; the next start has nothing to mark aborted.
TEST(KilledAtBoxE2E, AtTheClosingUploadsBoxTheRunIsKeptWithItsVerdict) {
    const struct {
        int drawing;           // the box's drawing: the attempts' two, then the closing's
        const char *last_step; // the last step done before it
    } cases[] = {{3, "default calibration upload:fail"}, {4, "final calibration upload:fail"}};
    for (const auto &c : cases) {
        for (int sig : {SIGKILL, SIGTERM}) {
            SCOPED_TRACE("drawing " + std::to_string(c.drawing) +
                         (sig == SIGKILL ? ", SIGKILL" : ", SIGTERM"));
            Killed k;
            killed_at({.def_cal = false,
                       .box = "ERROR : Could not open def.cal --",
                       .drawing = c.drawing},
                      sig, k);
            if (HasFatalFailure()) return;
            EXPECT_EQ(k.left_running, 0) << "the run was committed with its verdict";
            EXPECT_EQ(k.run.verdict, "fail");
            EXPECT_FALSE(k.run.ended.utc.empty());
            EXPECT_EQ(k.run.attempts, 2);
            const std::vector<std::string> steps = steps_of(k.run);
            ASSERT_FALSE(steps.empty());
            EXPECT_EQ(steps.back(), c.last_step);
            EXPECT_EQ(std::count(steps.begin(), steps.end(), "default calibration upload:fail"), 2)
                << "both attempts' steps";
            ASSERT_EQ(k.run.waits.size(), (size_t)c.drawing);
            const records::OperatorWait &w = k.run.waits.back();
            EXPECT_EQ(w.box, "ERROR : Could not open def.cal --");
            EXPECT_TRUE(w.ended_utc.empty()) << "ended while it waited";
            EXPECT_LE(w.started_utc, k.box_seen_utc);
            for (const records::Step &s : k.run.steps)
                EXPECT_LE(s.at_utc, w.started_utc) << s.name << " ended before the box waited";
        }
    }
}

// The LCD contrast read (the EEPROM offset request that also serves the reset) left unanswered
// from its second request on: the reset passes, the contrast step's box waits; killed there,
// records.db holds the steps done so far and the open wait, the run aborted by the next start.
TEST(KilledAtBoxE2E, AtTheLcdContrastBoxTheStepsDoneSoFarAndTheOpenWaitAreKept) {
    Killed k;
    killed_at({.handset = {"--silent", "0x51@2"},
               .box = " Fail LCD contrast read ",
               .start_up = START_UP_WITH_LCD},
              SIGKILL, k);
    if (HasFatalFailure()) return;
    EXPECT_EQ(k.left_running, 1);
    EXPECT_EQ(k.run.verdict, "aborted");
    EXPECT_EQ(steps_of(k.run), (std::vector<std::string>{"presence:pass", "EEPROM full reset:pass",
                                                         "WAP reset:pass", "LCD contrast:fail"}));
    EXPECT_EQ(k.run.steps.back().failure, "Fail LCD contrast read");
    ASSERT_EQ(k.run.waits.size(), 1u);
    EXPECT_EQ(k.run.waits[0].box, "Fail LCD contrast read");
    EXPECT_TRUE(k.run.waits[0].ended_utc.empty()) << "ended while it waited";
    EXPECT_LE(k.run.steps.back().at_utc, k.run.waits[0].started_utc);
    EXPECT_LE(k.run.waits[0].started_utc, k.box_seen_utc);
}
