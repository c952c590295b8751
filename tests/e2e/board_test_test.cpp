// The board test end to end: the station on the simulated handset program (a real pty) and a
// supply behind scpi-tcp, reading its trace, screen log and result file; and the jig loop over
// --jig tcp:... with a jig played by the test.
#include "support/line_server.h"
#include "support/process.h"
#include "support/pty_pair.h"
#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

// The start-up dialog of a fresh configuration: modify it, keep the hardware version, robot
// use as given, the power supply in use, the rest as they are, the HP6632.
std::string startup_answers(bool robot) {
    return std::string("Left\nEnter\n") + "Enter\n" + (robot ? "Left\nEnter\n" : "Enter\n") +
           "Left\nEnter\n" + "Enter\nEnter\nEnter\n";
}
const char *const BOARD_TEST_ITEM = "Down\nDown\nEnter\n"; // PRODUCTION: B'D & BATT

struct Packet {
    unsigned command;
    std::vector<unsigned> data;
};

// The request packets of the trace's serial tx lines.
std::vector<Packet> requests(const std::string &trace) {
    std::vector<Packet> out;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        const size_t p = line.find(" serial tx ");
        if (p == std::string::npos) continue;
        std::istringstream hex(line.substr(p + 11));
        std::vector<unsigned> b;
        unsigned v;
        while (hex >> std::hex >> v) b.push_back(v);
        if (b.size() < 5 || b[0] != 0x02 || b[1] != 0x0F) continue;
        out.push_back({b[2], std::vector<unsigned>(b.begin() + 4, b.end() - 1)});
    }
    return out;
}

std::string day_file(const TempDir &dir) {
    for (const auto &e : std::filesystem::directory_iterator(dir.file("BATTERY")))
        return read_file(e.path().string());
    return "";
}

// Polls cond every 100 ms for at most `seconds`.
bool wait_until(const std::function<bool()> &cond, double seconds) {
    for (int i = 0; i < (int)(seconds * 10); ++i) {
        if (cond()) return true;
        ::usleep(100000);
    }
    return cond();
}

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

} // namespace

TEST(BoardTestE2E, PassingRunOnAPtyHandsetAndAScpiTcpSupply) {
    TempDir dir;
    std::filesystem::copy_file(std::string(KVB_SOURCE_DIR) + "/data/def.cal", dir.file("def.cal"));
    std::string pty;
    // The simulator's own default: its ADC reads at 3.3, 3.5 and 4.2 V in turn, the order in
    // which the board test sets the supply, which it cannot see.
    pid_t sim = spawn_with_first_line(built_program("kvb-handset-sim"), {}, pty, 10);
    ASSERT_FALSE(pty.empty());
    LineServer supply(scpi_instrument({"0.0100"}));
    write_file(dir.file("keys"), startup_answers(false) + BOARD_TEST_ITEM);
    ProcResult r =
        run_program(built_program("kvbstation"),
                    {"--dir", dir.path, "--display", "headless", "--keys", dir.file("keys"),
                     "--handset", pty, "--bus", "scpi-tcp:" + supply.address(), "--trace",
                     dir.file("trace"), "--screen-log", dir.file("screen.log")},
                    120);
    stop_process(sim);
    ASSERT_EQ(r.exit_code, 1) << r.err;

    const auto req = requests(read_file(dir.file("trace")));
    std::vector<unsigned> commands;
    for (const Packet &p : req) commands.push_back(p.command);
    ASSERT_EQ(commands, (std::vector<unsigned>{0x01, 0x51, 0x52, 0x37, 0x26, 0x24, 0x02, 0x28, 0x29,
                                               0x04, 0x2C, 0x2C, 0x2C, 0x2E, 0x02, 0x02}));
    EXPECT_EQ(req[1].data, std::vector<unsigned>{0x00});
    std::vector<unsigned> reset(2 + 0x20, 0);
    reset[2] = 0x67, reset[3] = 0x27;
    EXPECT_EQ(req[2].data, reset);
    EXPECT_EQ(req[4].data, (std::vector<unsigned>{'M', 'V', 'T', '1', '.', '1', '0', '0'}));
    EXPECT_EQ(req[5].data, std::vector<unsigned>{0x67});
    EXPECT_EQ(req[8].data, std::vector<unsigned>{0x00});
    EXPECT_EQ(req[13].data, (std::vector<unsigned>{160, 200, 200, 60, 160, 200, 200, 60}));
    EXPECT_EQ(req[6].data.size(), 178u);
    EXPECT_EQ(req[14].data, req[6].data);
    EXPECT_EQ(req[15].data, req[6].data);

    // the supply was set to each voltage before its reading, and back to 3.20 V at the end
    std::vector<std::string> volts;
    for (const std::string &l : supply.lines())
        if (l.rfind("VSET ", 0) == 0) volts.push_back(l.substr(5));
    EXPECT_EQ(volts, (std::vector<std::string>{"3.80", "3.20", "3.3", "3.5", "4.2", "3.20"}));

    const std::string screen = read_file(dir.file("screen.log"));
    EXPECT_NE(screen.find("215 118 15 4 B'd Test Result"), std::string::npos) << screen;
    EXPECT_NE(screen.find("199 399 12 8 Elapsed Time ...... 00:2"), std::string::npos);
    EXPECT_EQ(count_of(screen, ": OK  "), 15u);
    EXPECT_EQ(count_of(screen, ": FAIL"), 1u);
    EXPECT_NE(screen.find("\n199 207 0 8 LCD contrast [50]            \n"), std::string::npos);

    const std::string file = day_file(dir);
    EXPECT_NE(file.find(" H/W version : MVT1.100\r\n"), std::string::npos) << file;
    EXPECT_EQ(
        count_of(file, " OFF(3.3V): 160, TALK(3.5V): 200, IDLE(3.5V): 200, FULL(4.2V):  60\r\n"),
        2u);
    EXPECT_EQ(count_of(file, "\r\n"), 8u);
    EXPECT_EQ(count_of(file, "\n"), 8u) << "every line ends in CR LF";
}

// The jig controller: records every line; IN is answered from a queue refilled at each ready
// code, so each wait sees the given inputs and then 0x00.
struct TcpJig {
    std::mutex mu;
    std::vector<std::vector<std::string>> per_ready; // the answers after each 0x03 in turn
    std::deque<std::string> pending;
    size_t readies = 0;
    std::vector<std::string> outs;
    LineServer server{[this](const std::string &line) -> std::optional<std::string> {
        std::lock_guard<std::mutex> lock(mu);
        if (line.rfind("OUT ", 0) == 0) {
            outs.push_back(line.substr(4));
            if (line == "OUT 0x03") {
                pending.clear();
                if (readies < per_ready.size())
                    pending.assign(per_ready[readies].begin(), per_ready[readies].end());
                ++readies;
            }
            return std::nullopt;
        }
        if (line != "IN") return std::nullopt;
        if (pending.empty()) return std::string("0x00");
        std::string v = pending.front();
        pending.pop_front();
        return v;
    }};
    std::vector<std::string> outputs() {
        std::lock_guard<std::mutex> lock(mu);
        return outs;
    }
};

TEST(BoardTestE2E, JigLoopOverTcp) {
    TempDir dir;
    std::filesystem::copy_file(std::string(KVB_SOURCE_DIR) + "/data/def.cal", dir.file("def.cal"));
    std::string pty;
    // the first test passes; both attempts of the second read TALK 243
    pid_t sim =
        spawn_with_first_line(built_program("kvb-handset-sim"),
                              {"--adc-sequence", "160,200,60,160,243,60,160,243,60"}, pty, 10);
    ASSERT_FALSE(pty.empty());
    TcpJig jig;
    jig.per_ready = {{"0x03", "0x81", "0x01"}, {"1"}};
    KeyFifo keys(dir.file("keys"));
    pid_t station =
        spawn_program(built_program("kvbstation"),
                      {"--dir", dir.path, "--display", "headless", "--keys", keys.path, "--handset",
                       pty, "--bus", "sim", "--jig", "tcp:" + jig.server.address(), "--trace",
                       dir.file("trace"), "--screen-log", dir.file("screen.log")},
                      dir.file("station.out"));
    keys.send(startup_answers(true) + BOARD_TEST_ITEM);
    auto readies = [&] {
        const std::vector<std::string> o = jig.outputs();
        return std::count(o.begin(), o.end(), "0x03");
    };
    // the third wait for a start signal: both tests are done
    ASSERT_TRUE(wait_until([&] { return readies() >= 3; }, 150))
        << read_file(dir.file("station.out"));
    keys.send("F10\n");
    ASSERT_TRUE(wait_until([&] { return jig.outputs().size() >= 9; }, 10));
    EXPECT_EQ(jig.outputs(), (std::vector<std::string>{"0x03", "0x06", "0x00", "0x03", "0x0A",
                                                       "0x0A", "0x00", "0x03", "0x00"}));
    // back at the menu: the exit item ends the station
    keys.send("Down\nDown\nEnter\nEnter\n"); // HELP, EXIT, YES
    EXPECT_EQ(wait_exit(station, 20), 1);
    stop_process(sim);

    const std::string trace = read_file(dir.file("trace"));
    EXPECT_NE(trace.find("jig tx OUT 0x300 0x03"), std::string::npos);
    EXPECT_NE(trace.find("jig rx IN 0x301 = 0x81"), std::string::npos);
    EXPECT_NE(trace.find("jig rx IN 0x301 = 0x01"), std::string::npos);
    EXPECT_NE(trace.find("jig tx OUT 0x300 0x0a"), std::string::npos);
    const std::string screen = read_file(dir.file("screen.log"));
    EXPECT_EQ(count_of(screen, "B'd Test Result"), 2u);
    EXPECT_EQ(count_of(screen, "FAIL.. TALK 570mAh SPEC out..."), 2u);
    EXPECT_NE(screen.find(" PASS : Battery Calibration !!!"), std::string::npos);
    EXPECT_NE(screen.find("FAIL : Battery Calibration !!!"), std::string::npos);
    EXPECT_EQ(count_of(day_file(dir), " Finish : "), 2u);
}

TEST(BoardTestE2E, DemoKeyScriptRunsTheBoardTestOnceAndEndsOnItsWindow) {
    TempDir dir;
    for (const char *f : {"def.cal", "KVB.HLP"})
        std::filesystem::copy_file(std::string(KVB_SOURCE_DIR) + "/data/" + f, dir.file(f));
    ProcResult r = run_program(built_program("kvbstation"),
                               {"--dir", dir.path, "--demo", "--display", "headless", "--keys",
                                std::string(KVB_SOURCE_DIR) + "/data/demo.keys", "--screen-log",
                                dir.file("screen.log"), "--snapshot", dir.file("demo.png")},
                               120);
    ASSERT_EQ(r.exit_code, 1) << r.err;
    const std::string screen = read_file(dir.file("screen.log"));
    EXPECT_EQ(count_of(screen, "B'd Test Result"), 1u);
    EXPECT_EQ(count_of(screen, ": OK  "), 15u);
    EXPECT_EQ(screen.rfind("Hit the any key ! "),
              screen.size() - std::strlen("Hit the any key ! \n"))
        << "the window is the last thing drawn: the snapshot shows it";
    EXPECT_EQ(count_of(day_file(dir), " Finish : "), 1u);
    EXPECT_FALSE(read_file(dir.file("demo.png")).empty());
}

// The handset program ends in the middle of a board test (after the clock write was sent) and
// its pty number is free. The test takes that number at once, as the next program asking for a
// pty would: the station sends nothing to it for the rest of the run, which goes on as against
// a silent handset, and says once that the handset's pty has gone. The handset leaves the clock
// read (0x29) unanswered, so that the station waits in it for seconds while the handset ends:
// on a loaded machine the 300 ms before the read were sometimes too short for the test to see
// the write and end the handset, and the run went on to a box that waits for a key.
TEST(BoardTestE2E, AHandsetPtyThatHangsUpMidTestIsNeverOpenedAgain) {
    TempDir dir;
    std::filesystem::copy_file(std::string(KVB_SOURCE_DIR) + "/data/def.cal", dir.file("def.cal"));
    std::string pty;
    pid_t sim =
        spawn_with_first_line(built_program("kvb-handset-sim"), {"--silent", "0x29"}, pty, 10);
    ASSERT_FALSE(pty.empty());
    write_file(dir.file("keys"), startup_answers(false) + BOARD_TEST_ITEM);

    std::atomic<bool> ended{false}, hung_up{false};
    std::unique_ptr<PtyPair> taken;
    std::vector<uint8_t> received;
    std::thread other_program([&] {
        const bool mid_test = wait_until(
            [&] {
                return read_file(dir.file("trace")).find(" serial tx 02 0f 28") !=
                       std::string::npos;
            },
            60);
        stop_process(sim);
        hung_up = mid_test;
        if (!mid_test) return;
        taken = take_pty(pty, 20000);
        if (!taken) return;
        termios raw{};
        ::tcgetattr(taken->master, &raw);
        ::cfmakeraw(&raw); // no echo of its own
        ::tcsetattr(taken->master, TCSANOW, &raw);
        while (!ended) {
            const std::vector<uint8_t> b = taken->receive(256, 100);
            received.insert(received.end(), b.begin(), b.end());
        }
    });
    ProcResult r = run_program(built_program("kvbstation"),
                               {"--dir", dir.path, "--display", "headless", "--keys",
                                dir.file("keys"), "--handset", pty, "--bus", "sim", "--trace",
                                dir.file("trace"), "--screen-log", dir.file("screen.log")},
                               120);
    ended = true;
    other_program.join();
    ASSERT_TRUE(hung_up) << "the clock write was never sent: " << r.err;
    if (!taken) GTEST_SKIP() << "another program took " << pty << " first";
    ASSERT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(received.empty()) << received.size() << " bytes reached the other terminal";
    EXPECT_EQ(count_of(r.err, "the pty has gone"), 1u) << r.err;
    EXPECT_NE(r.err.find("handset port '" + pty + "'"), std::string::npos) << r.err;
    const std::string screen = read_file(dir.file("screen.log"));
    EXPECT_EQ(count_of(screen, "B'd Test Result"), 1u) << "the run ends with its window";
    EXPECT_EQ(count_of(screen, " FAIL..  verify command to handset "), 1u)
        << "the second attempt finds a silent handset";
}
