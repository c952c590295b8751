// The handset link end to end through a real pty: the station's TEST MODE item against the
// simulated handset program, and stray handset bytes while the menu waits.
#include "support/process.h"
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct LinkRun {
    TempDir dir;
    pid_t sim = -1, station = -1;
    std::string pty;
    std::unique_ptr<KeyFifo> keys;

    void start_station(const std::string &handset) {
        keys = std::make_unique<KeyFifo>(dir.file("keys"));
        station = spawn_program(built_program("kvbstation"),
                                {"--dir", dir.path, "--display", "headless", "--keys", keys->path,
                                 "--screen-log", dir.file("screen.log"), "--handset", handset,
                                 "--bus", "sim", "--trace", dir.file("trace")},
                                dir.file("station.out"));
        keys->send("Esc\n"); // no to the start-up configuration question
        ASSERT_TRUE(wait_for_text(dir.file("screen.log"), "BCCH[ 0] TCH[ 0]", 20));
    }
    void start_sim(const std::vector<std::string> &args) {
        sim = spawn_with_first_line(built_program("kvb-handset-sim"), args, pty, 10);
        ASSERT_FALSE(pty.empty());
    }
    std::string screen() { return read_file(dir.file("screen.log")); }
    ~LinkRun() {
        if (station > 0) {
            if (keys) keys->send("Up\nEnter\nEnter\n");
            wait_exit(station, 10);
        }
        stop_process(sim);
    }
};

} // namespace

TEST(HandsetLinkE2E, TestModeVerifiesTheSimulatedHandset) {
    LinkRun run;
    run.start_sim({});
    run.start_station(run.pty);
    run.keys->send("Enter\n");
    ASSERT_TRUE(wait_for_text(run.dir.file("screen.log"), "Command OK ", 10)) << run.screen();
    std::string s = run.screen();
    for (const char *t : {"Downlink massage", "Verify command to handset ", "-- Downlink --",
                          "COMMAND: Verify handset present", "Command OK "})
        EXPECT_NE(s.find(t), std::string::npos) << t;
    std::string trace = read_file(run.dir.file("trace"));
    EXPECT_NE(trace.find("serial tx 02 0f 01 01 ec"), std::string::npos) << trace;
    run.keys->send("Esc\n");
}

TEST(HandsetLinkE2E, SilentHandsetGivesTheTimeOutLinesAfterThreeToFourSeconds) {
    LinkRun run;
    run.start_sim({"--silent"});
    run.start_station(run.pty);
    auto t0 = Clock::now();
    run.keys->send("Enter\n");
    ASSERT_TRUE(wait_for_text(run.dir.file("screen.log"),
                              "(Parse state: 0 - Length: 0 - Remaining: 0)", 10));
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_GE(secs, 3.0);
    EXPECT_LE(secs, 5.0); // 4 s at most, plus drawing the window and noticing it in the log
    std::string s = run.screen();
    EXPECT_NE(s.find("nERROR: Timeout waiting for data from serial port"), std::string::npos);
    EXPECT_EQ(s.find("-- Downlink --"), std::string::npos);
    run.keys->send("Esc\n");
}

TEST(HandsetLinkE2E, BytesSentWhileTheMenuWaitsNeverReachALaterRead) {
    // The test plays the handset on a pty of its own.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave = ptsname(master);
    LinkRun run;
    run.start_station(slave);
    // Stray output while the menu waits for a key.
    const unsigned char junk[] = {0x02, 0x1F, 0x01, 0x02, 0x00, 0xDB, 0x55, 0xAA};
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(write(master, junk, sizeof junk), (ssize_t)sizeof junk);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    run.keys->send("Enter\n"); // TEST MODE
    // Read the request, answer with a verify response carrying error 0x05 so that only this
    // answer - not a stray copy of the earlier bytes - can produce the error line.
    std::string req;
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (req.size() < 5 && Clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char b;
            if (read(master, &b, 1) == 1) req.push_back(b);
        }
    }
    ASSERT_EQ(req, std::string("\x02\x0F\x01\x01\xEC", 5));
    const unsigned char resp[] = {0x02, 0x1F, 0x01, 0x02, 0x05, 0xD6};
    ASSERT_EQ(write(master, resp, sizeof resp), (ssize_t)sizeof resp);
    ASSERT_TRUE(wait_for_text(run.dir.file("screen.log"), "ERROR: Comms timeout ", 10))
        << run.screen();
    EXPECT_EQ(run.screen().find("Received invalid header"), std::string::npos);
    run.keys->send("Esc\n");
    run.keys->send("Up\nEnter\nEnter\n");
    EXPECT_EQ(wait_exit(run.station, 10), 1);
    run.station = -1;
    close(master);
}

// Bytes the station throws away are what someone reads a trace for.
TEST(HandsetLinkE2E, StrayBytesAtTheMenuAppearInTheTraceMarkedAsDiscarded) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave = ptsname(master);
    LinkRun run;
    run.start_station(slave);
    const unsigned char stray[] = {0x55, 0x02, 0x1F, 0x01, 0x02, 0x00, 0xDB};
    ASSERT_EQ(write(master, stray, sizeof stray), (ssize_t)sizeof stray);
    // Every discarded byte in order, however the discards cut them.
    auto discarded = [&] {
        std::string bytes;
        const std::string trace = read_file(run.dir.file("trace"));
        for (size_t at = trace.find(" serial rx-discarded "); at != std::string::npos;
             at = trace.find(" serial rx-discarded ", at + 1)) {
            const size_t from = at + 21, end = trace.find('\n', from);
            if (end == std::string::npos) break; // a line still being written
            bytes += (bytes.empty() ? "" : " ") + trace.substr(from, end - from);
        }
        return bytes;
    };
    // the menu's wait throws them away as they come: waited for in the trace, not for a time
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (discarded().size() < 20 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    run.keys->send("Up\nEnter\nEnter\n");
    EXPECT_EQ(wait_exit(run.station, 10), 1);
    run.station = -1;
    close(master);
    const std::string trace = read_file(run.dir.file("trace"));
    EXPECT_EQ(discarded(), "55 02 1f 01 02 00 db") << trace;
    EXPECT_EQ(trace.find(" serial rx "), std::string::npos) << "none of them was read";
}
