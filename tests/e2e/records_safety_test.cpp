// The station's records when the machine is against them: a file-size limit (ulimit -f) that
// leaves no room for records.db, and a second station started in the same start directory.
#include "support/process.h"
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>

namespace {

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// Polls cond every 100 ms for at most `seconds`.
bool wait_until(const std::function<bool()> &cond, double seconds) {
    for (int i = 0; i < (int)(seconds * 10); ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return cond();
}

std::vector<std::string> station_args(const TempDir &dir) {
    return {"--dir",        dir.path,
            "--handset",    "sim",
            "--bus",        "sim",
            "--display",    "headless",
            "--keys",       dir.file("keys"),
            "--screen-log", dir.file("screen.log")};
}

// The start-up dialog answered No, then the Battery drop-down down to Manual Battery Cal; each
// run on the simulated equipment fails its OFF window after four seconds (its start, the three
// voltage prompts and the failure box take a key each).
const char *TO_MANUAL_CAL = "Esc\nRight\nDown\nDown\nDown\nDown\nDown\nDown\nDown\n";
const char *ONE_MANUAL_RUN = "Enter\nEnter\nEnter\nEnter\nEnter\n";
const char *FAILED_RUN = "FAIL.. OFF Battery SPEC out...";
const char *EXIT_FROM_BATTERY = "Left\nUp\nEnter\nEnter\n"; // PRODUCTION, EXIT, YES

std::string listed(const TempDir &dir) {
    return run_program(built_program("kvb-records"), {"--db", dir.file("records.db"), "list"}, 30)
        .out;
}

} // namespace

TEST(RecordsSafety, UnderAFileSizeLimitTheStationSaysWhyOnceAndWritesItsRunsWhenItCan) {
    TempDir dir;
    KeyFifo keys(dir.file("keys"));
    // 20 KiB: the screen log fits, the schema of a new records.db does not. Only the soft
    // limit, so the test can lift it as space that returns.
    std::vector<std::string> args = {"--fsize=20480:unlimited", built_program("kvbstation")};
    for (const std::string &a : station_args(dir)) args.push_back(a);
    pid_t pid = spawn_program("/usr/bin/prlimit", args, dir.file("out"));
    keys.send(std::string(TO_MANUAL_CAL) + ONE_MANUAL_RUN + ONE_MANUAL_RUN);
    ASSERT_TRUE(wait_until(
        [&] { return count_of(read_file(dir.file("screen.log")), FAILED_RUN) == 2; }, 40))
        << read_file(dir.file("out"));
    const std::string said = read_file(dir.file("out"));
    EXPECT_EQ(count_of(said, "not being written"), 1u) << said;
    EXPECT_NE(said.find("File too large"), std::string::npos) << said;
    EXPECT_EQ(listed(dir).find("manual battery cal"), std::string::npos);

    const rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, &unlimited, nullptr), 0);
    keys.send(ONE_MANUAL_RUN); // its end writes the two that waited, and itself
    ASSERT_TRUE(wait_until([&] { return count_of(listed(dir), "manual battery cal") == 3; }, 40))
        << read_file(dir.file("out"));
    keys.send(EXIT_FROM_BATTERY);
    EXPECT_EQ(wait_exit(pid, 20), 1);
    const std::string end = read_file(dir.file("out"));
    EXPECT_EQ(count_of(end, "not being written"), 1u) << end;
    EXPECT_NE(end.find("records.db takes the test records again"), std::string::npos) << end;
    const std::string runs = listed(dir);
    EXPECT_EQ(count_of(runs, " fail "), 3u) << runs;
}

TEST(RecordsSafety, ASecondStationInTheSameStartDirectoryIsRefused) {
    TempDir dir;
    KeyFifo keys(dir.file("keys"));
    pid_t first = spawn_program(built_program("kvbstation"), station_args(dir), dir.file("out"));
    keys.send(TO_MANUAL_CAL);
    ASSERT_TRUE(wait_until(
        [&] {
            return read_file(dir.file("screen.log")).find("Manual Battery Cal") !=
                   std::string::npos;
        },
        20));
    // A second station there, with the first one's run begun (marked aborted if it got in).
    keys.send("Enter\n");
    ASSERT_TRUE(wait_until([&] { return listed(dir).find("running") != std::string::npos; }, 20));
    ProcResult second = run_program(
        built_program("kvbstation"),
        {"--dir", dir.path, "--handset", "sim", "--bus", "sim", "--display", "headless"}, 20);
    EXPECT_EQ(second.exit_code, 2);
    EXPECT_NE(second.err.find("another station runs in the start directory '" + dir.path),
              std::string::npos)
        << second.err;
    EXPECT_NE(second.err.find(dir.file("records.db.lock")), std::string::npos) << second.err;
    EXPECT_NE(listed(dir).find("running"), std::string::npos); // the first one's run untouched

    // One that keeps no records would still share the configuration and the day's files: it is
    // refused all the same, and the first one's lock stays.
    const std::string config = read_file(dir.file("KVBZ730.CFG"));
    write_file(dir.file("none.keys"), "Esc\nUp\nEnter\nEnter\n");
    ProcResult none =
        run_program(built_program("kvbstation"),
                    {"--dir", dir.path, "--handset", "sim", "--bus", "sim", "--display", "headless",
                     "--records", "none", "--keys", dir.file("none.keys")},
                    30);
    EXPECT_EQ(none.exit_code, 2) << none.err;
    EXPECT_NE(none.err.find("another station runs in the start directory '" + dir.path),
              std::string::npos)
        << none.err;
    EXPECT_EQ(read_file(dir.file("KVBZ730.CFG")), config);
    EXPECT_TRUE(std::filesystem::exists(dir.file("records.db.lock")));

    keys.send(std::string("Enter\nEnter\nEnter\nEnter\n") + EXIT_FROM_BATTERY);
    EXPECT_EQ(wait_exit(first, 30), 1);
    const std::string runs = listed(dir);
    EXPECT_EQ(count_of(runs, " fail "), 1u) << runs;
    EXPECT_EQ(runs.find("aborted"), std::string::npos) << runs;
}
