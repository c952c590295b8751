// Every run keeps its exchange, and a recorded run plays back: runs recorded on simulated
// equipment, then `kvb-records replay` against the station of this build (the replayed handset
// on a pty, the supply from the run's exchange), and under a limits file whose TALK window is
// narrower.
#include "support/process.h"
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

namespace {

// The start-up dialog of a fresh configuration: modify it, keep the hardware version, no
// robot, the power supply in use, the rest as they are, the HP6632.
const char *const STARTUP = "Left\nEnter\nEnter\nEnter\nLeft\nEnter\nEnter\nEnter\nEnter\n";
const char *const BOARD_TEST_ITEM = "Down\nDown\nEnter\n";
const char *const SLEEP_CURRENT_ITEM = "Right\nRight\nDown\nDown\nDown\nEnter\n";

struct Recorded {
    TempDir dir;
    std::string uuid;
    ProcResult station;
};

ProcResult records_tool(const std::vector<std::string> &args, double timeout_s = 60) {
    return run_program(built_program("kvb-records"), args, timeout_s);
}

// kvb-records with its stderr in the same stream as its stdout, in the order written.
std::string records_tool_merged(const std::vector<std::string> &args, double timeout_s) {
    std::vector<std::string> sh = {"-c", "exec \"$0\" \"$@\" 2>&1", built_program("kvb-records")};
    sh.insert(sh.end(), args.begin(), args.end());
    return run_program("/bin/sh", sh, timeout_s).out;
}

// Runs the station once with the keys and the handset and bus given, and finds its one run.
void record(Recorded &r, const std::string &keys, const std::vector<std::string> &equipment) {
    std::filesystem::copy_file(std::string(KVB_SOURCE_DIR) + "/data/def.cal",
                               r.dir.file("def.cal"));
    write_file(r.dir.file("keys"), keys);
    std::vector<std::string> args = {"--dir",    r.dir.path,         "--display",
                                     "headless", "--keys",           r.dir.file("keys"),
                                     "--trace",  r.dir.file("trace")};
    args.insert(args.end(), equipment.begin(), equipment.end());
    r.station = run_program(built_program("kvbstation"), args, 180);
    ASSERT_EQ(r.station.exit_code, 1) << r.station.err;
    ProcResult l = records_tool({"--db", r.dir.file("records.db"), "list"});
    ASSERT_EQ(l.exit_code, 0) << l.err;
    std::istringstream in(l.out);
    std::string heading, line;
    std::getline(in, heading);
    ASSERT_TRUE(std::getline(in, line)) << l.out;
    r.uuid = line.substr(0, 36);
    ASSERT_FALSE(std::getline(in, line)) << "one run only: " << l.out;
}

std::string day_record(const std::string &dir, const char *log = nullptr) {
    if (log) return read_file(dir + "/" + log);
    std::string all;
    if (!std::filesystem::exists(dir + "/BATTERY")) return "";
    for (const auto &e : std::filesystem::directory_iterator(dir + "/BATTERY"))
        all += read_file(e.path().string());
    return all;
}

std::string without_times(const std::string &text) {
    static const std::regex WHEN(
        R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4})");
    return std::regex_replace(text, WHEN, "(time)");
}

// The replay's start directory, from the line --keep prints.
std::string kept_dir(const std::string &out) {
    const std::string mark = "start directory of the replay: ";
    const size_t p = out.find(mark);
    if (p == std::string::npos) return "";
    return out.substr(p + mark.size(), out.find('\n', p) - p - mark.size());
}

// The recorded run replayed by this build: it agrees, and the replay's own day file (or
// sleep-current log) and result-window lines are the recorded run's.
void expect_replay_agrees(const Recorded &r, const char *log = nullptr) {
    ProcResult p =
        records_tool({"--db", r.dir.file("records.db"), "replay", r.uuid, "--keep"}, 240);
    EXPECT_EQ(p.exit_code, 0) << p.out << p.err;
    EXPECT_NE(p.out.find("the replay agrees with the run"), std::string::npos) << p.out;
    const std::string dir = kept_dir(p.out);
    ASSERT_FALSE(dir.empty()) << p.out;
    const std::string recorded = without_times(day_record(r.dir.path, log));
    EXPECT_FALSE(recorded.empty());
    EXPECT_EQ(without_times(day_record(dir, log)), recorded);
    std::filesystem::remove_all(dir);
}

// Every line of the run's exchange but the keys is in the trace file of the same run, at
// exactly the same distance from the run's start.
void expect_exchange_is_the_trace(const Recorded &r) {
    ProcResult t = records_tool({"--db", r.dir.file("records.db"), "trace", r.uuid});
    ASSERT_EQ(t.exit_code, 0) << t.err;
    const std::string trace = read_file(r.dir.file("trace"));
    std::istringstream in(t.out);
    std::string line;
    long long offset = -1;
    size_t lines = 0, at = 0;
    while (std::getline(in, line)) {
        if (line.find(" key rx ") != std::string::npos) continue;
        const size_t sp = line.find(' ');
        const long long ms = std::stoll(line.substr(0, sp));
        const std::string rest = line.substr(sp);
        // the first line fixes the distance between the two clocks
        const size_t found = trace.find(rest + "\n", at);
        ASSERT_NE(found, std::string::npos) << line;
        const size_t start = trace.rfind('\n', found) + 1;
        const long long in_trace = std::stoll(trace.substr(start, found - start));
        if (offset < 0) offset = in_trace - ms;
        // both lines carry the event's one time, so the distance is exact
        EXPECT_EQ(in_trace - ms, offset) << line;
        at = found + 1;
        ++lines;
    }
    EXPECT_GT(lines, 50u);
}

} // namespace

TEST(ReplayE2E, APassingBoardTestIsKeptWithItsExchangeAndReplaysTheSame) {
    Recorded r;
    ASSERT_NO_FATAL_FAILURE(
        record(r, std::string(STARTUP) + BOARD_TEST_ITEM, {"--handset", "sim", "--bus", "sim"}));
    expect_exchange_is_the_trace(r);
    ProcResult s = records_tool({"--db", r.dir.file("records.db"), "show", r.uuid, "--trace"});
    EXPECT_EQ(s.exit_code, 0) << s.err;
    EXPECT_NE(s.out.find(" step 1 TALK reading: pass\n"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find(" bus tx VSET 3.5\n"), std::string::npos);
    expect_replay_agrees(r);
}

TEST(ReplayE2E, ABoardTestFailingItsTalkWindowInBothAttemptsReplaysTheSame) {
    std::string pty;
    pid_t sim = spawn_with_first_line(built_program("kvb-handset-sim"),
                                      {"--adc-sequence", "160,250,60"}, pty, 10);
    ASSERT_FALSE(pty.empty());
    Recorded r;
    // the failure boxes wait for a key: Tab, which the main menu takes for nothing
    record(r, std::string(STARTUP) + BOARD_TEST_ITEM + "Tab\nTab\nTab\nTab\n",
           {"--handset", pty, "--bus", "sim"});
    stop_process(sim);
    ASSERT_FALSE(r.uuid.empty());
    ProcResult s = records_tool({"--db", r.dir.file("records.db"), "show", r.uuid});
    EXPECT_NE(s.out.find("verdict    fail"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("attempts   2"), std::string::npos) << s.out;
    expect_replay_agrees(r);
}

TEST(ReplayE2E, ASilentHandsetAtTheWapResetReplaysTheSame) {
    std::string pty;
    pid_t sim =
        spawn_with_first_line(built_program("kvb-handset-sim"), {"--silent", "0x37"}, pty, 10);
    ASSERT_FALSE(pty.empty());
    Recorded r;
    record(r, std::string(STARTUP) + BOARD_TEST_ITEM + "Tab\nTab\nTab\nTab\n",
           {"--handset", pty, "--bus", "sim"});
    stop_process(sim);
    ASSERT_FALSE(r.uuid.empty());
    ProcResult s = records_tool({"--db", r.dir.file("records.db"), "show", r.uuid});
    EXPECT_NE(s.out.find("verdict    fail"), std::string::npos) << s.out;
    expect_replay_agrees(r);
}

TEST(ReplayE2E, ASleepCurrentTestReplaysItsSupplysReadings) {
    Recorded r;
    // "insert set" waits for a key, and so does the readings' window
    ASSERT_NO_FATAL_FAILURE(record(r, std::string(STARTUP) + SLEEP_CURRENT_ITEM + "Tab\nTab\n",
                                   {"--handset", "sim", "--bus", "sim:baseline=0.0015"}));
    ProcResult t = records_tool({"--db", r.dir.file("records.db"), "trace", r.uuid});
    EXPECT_NE(t.out.find(" key rx Tab\n"), std::string::npos) << t.out;
    expect_replay_agrees(r, "S_cur.dat");
}

TEST(ReplayE2E, ANarrowerTalkWindowFromALimitsFileReportsTheDifferingStep) {
    Recorded r;
    ASSERT_NO_FATAL_FAILURE(
        record(r, std::string(STARTUP) + BOARD_TEST_ITEM, {"--handset", "sim", "--bus", "sim"}));
    write_file(r.dir.file("narrow.toml"),
               "name = \"narrow TALK\"\nrevision = \"2\"\n[TALK]\nlow = 184\nhigh = 199\n");
    ProcResult p = records_tool(
        {"--db", r.dir.file("records.db"), "replay", r.uuid, "--limits", r.dir.file("narrow.toml")},
        240);
    EXPECT_EQ(p.exit_code, 1) << p.out << p.err;
    EXPECT_NE(p.out.find("the replay differs from the run"), std::string::npos) << p.out;
    // the sets each was judged by, and the verdicts the narrower window changes
    const std::regex SETS(
        R"(\nlimit set\n  recorded  [0-9a-f]{12} KVB-Z730 main board, revision 1\n)"
        R"(  replayed  [0-9a-f]{12} narrow TALK, revision 2\n)");
    EXPECT_TRUE(std::regex_search(p.out, SETS)) << p.out;
    EXPECT_NE(p.out.find("\nverdicts that change\n  1 Battery ADC TALK (3.5 V) 200 ADC: pass -> "
                         "fail\n  1 TALK reading: pass -> fail\n"),
              std::string::npos)
        << p.out;
    // the TALK reading of the first attempt fails its window in the replay (a step the run did
    // not have), and so does its measurement
    const std::regex STEP(
        R"(\n\*[^\n|]*\| 1 TALK reading fail \(FAIL\.\. TALK 570mAh SPEC out\.\.\.\)\n)");
    EXPECT_TRUE(std::regex_search(p.out, STEP)) << p.out;
    const std::regex READING(
        R"(\n\* 1 Battery ADC TALK \(3\.5 V\) 200 ADC pass +\| 1 Battery ADC TALK \(3\.5 V\) 200 ADC fail\n)");
    EXPECT_TRUE(std::regex_search(p.out, READING)) << p.out;
    // the second attempt is none of the run's: the replay says where it left the run's path
    // and shows nothing of what the simulator answered from there on as the run's
    const std::regex LEFT(
        R"(\nthe replayed run leaves the recorded path here \(attempt 2 [^,\n]+, (bus message '[^'\n]+'|handset request \[[0-9a-f ]+\])\)\n)");
    EXPECT_TRUE(std::regex_search(p.out, LEFT)) << p.out;
    const std::regex SECOND_ATTEMPT(R"(\| 2 )");
    EXPECT_FALSE(std::regex_search(p.out, SECOND_ATTEMPT)) << p.out;
    // the simulator's own reading at 3.8 V, as a measurement, a result line or a day record
    const std::regex SIMULATED(R"( 140 ADC |\[140\]|: 140,)");
    EXPECT_FALSE(std::regex_search(p.out, SIMULATED)) << p.out;
    EXPECT_EQ(p.out.find("OFF reading fail"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("not compared: the replay wrote them after it left the recorded path"),
              std::string::npos)
        << p.out;
}

TEST(ReplayE2E, ARunsBoardIdIsComparedAndTheEquipmentsMessagesFollowTheComparison) {
    Recorded r;
    ASSERT_NO_FATAL_FAILURE(record(r,
                                   std::string(STARTUP) + BOARD_TEST_ITEM + "text:SN-4711\nEnter\n",
                                   {"--handset", "sim", "--bus", "sim", "--board-id", "prompt"}));
    const std::string out =
        records_tool_merged({"--db", r.dir.file("records.db"), "replay", r.uuid}, 240);
    const std::regex BOARD(R"(\nboard id\n +recorded +\| replayed\n  SN-4711 +\| SN-4711\n)");
    EXPECT_TRUE(std::regex_search(out, BOARD)) << out;
    const size_t agrees = out.find("the replay agrees with the run");
    ASSERT_NE(agrees, std::string::npos) << out;
    // the replayed handset tells of the clock set to the replay's time, after the comparison
    const size_t told = out.find("kvb-handset-sim: request ");
    ASSERT_NE(told, std::string::npos) << out;
    EXPECT_GT(told, agrees) << out;
    EXPECT_EQ(out.find("kvb-handset-sim: "), told) << out;
}

TEST(ReplayE2E, ADamagedTraceIsRefusedNamingItsLine) {
    struct Case {
        const char *what, *trace, *told;
    };
    const Case CASES[] = {
        {"empty", "", "line 1 unreadable"},
        {"random bytes", "\x13\xfe\x80garbage\x01\n", "line 1 unreadable"},
        {"a bad hex digit", "100 serial tx 02 0f 01 01 ec\n140 serial rx 02 1g\n",
         "line 2 unreadable"},
        {"a far-future bus reply", "100 bus tx MEAS:CURR?\n9000000000000 bus rx 0.0014\n",
         "line 2 unreadable"},
        {"the largest time", "9223372036854775807 bus rx 0.0014\n", "line 1 unreadable"},
    };
    for (const Case &c : CASES) {
        TempDir dir;
        write_file(dir.file("trace"), c.trace);
        write_file(dir.file("keys"), "");
        // the station refuses it as it refuses a trace it cannot read, and so does the handset
        ProcResult st = run_program(built_program("kvbstation"),
                                    {"--dir", dir.path, "--display", "headless", "--keys",
                                     dir.file("keys"), "--bus", "replay:" + dir.file("trace")},
                                    60);
        EXPECT_EQ(st.exit_code, 2) << c.what << ": " << st.err;
        EXPECT_NE(st.err.find("'" + dir.file("trace") + "': " + c.told), std::string::npos)
            << c.what << ": " << st.err;
        ProcResult h =
            run_program(built_program("kvb-handset-sim"), {"--replay", dir.file("trace")}, 60);
        EXPECT_EQ(h.exit_code, 2) << c.what << ": " << h.out << h.err;
        EXPECT_NE(h.err.find(c.told), std::string::npos) << c.what << ": " << h.err;
        EXPECT_EQ(h.out, "") << c.what << ": no pty is offered";
    }
}
