// Four sockets on one PC: four headless stations, each with its own start directory, handset
// (a simulator on a pty of its own) and supply address, run a board test at the same time
// through one kvb-bus broker that owns the simulated bus.
#include "support/process.h"
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// The start-up dialog of a fresh configuration (modify; the power supply in use, HP-IB calls,
// the HP6632), then PRODUCTION: B'D & BATT.
const char *const KEYS = "Left\nEnter\nEnter\nEnter\nLeft\nEnter\nEnter\nEnter\nEnter\n"
                         "Down\nDown\nEnter\n";

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

std::string day_file(const std::string &dir) {
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir + "/BATTERY", ec))
        return read_file(e.path().string());
    return "";
}

// The messages the station sent to the supply ("bus tx" lines of its trace), and its failures.
std::vector<std::string> bus_lines(const std::string &trace, const std::string &what) {
    std::vector<std::string> out;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        const size_t p = line.find(what);
        if (p != std::string::npos) out.push_back(line.substr(p + what.size()));
    }
    return out;
}

} // namespace

TEST(SharedBusE2E, FourStationsRunABoardTestEachThroughOneBroker) {
    TempDir dir;
    const std::string sock = dir.file("bus.sock");
    std::string line;
    const pid_t broker = spawn_with_first_line(
        built_program("kvb-bus"), {"--bus", "sim:address=5+6+7+8", "--socket", sock}, line, 60);
    ASSERT_NE(line.find("serving"), std::string::npos) << line;
    struct Socket {
        std::string dir;
        pid_t handset = -1, station = -1;
        int exit_code = -1;
    } sockets[4];
    for (int i = 0; i < 4; ++i) {
        Socket &s = sockets[i];
        s.dir = dir.file("S" + std::to_string(i + 1));
        std::filesystem::create_directory(s.dir);
        std::filesystem::copy_file(std::string(KVB_SOURCE_DIR) + "/data/def.cal",
                                   s.dir + "/def.cal");
        write_file(s.dir + "/keys", KEYS);
        std::string pty;
        s.handset = spawn_with_first_line(built_program("kvb-handset-sim"), {}, pty, 10);
        ASSERT_FALSE(pty.empty());
        s.station = spawn_program(built_program("kvbstation"),
                                  {"--dir", s.dir, "--display", "headless", "--keys",
                                   s.dir + "/keys", "--handset", pty, "--bus", "shared:" + sock,
                                   "--supply-address", std::to_string(5 + i), "--trace",
                                   s.dir + "/trace", "--screen-log", s.dir + "/screen.log"},
                                  s.dir + "/out");
    }
    for (Socket &s : sockets) s.exit_code = wait_exit(s.station, 170); // a way out only
    for (Socket &s : sockets) stop_process(s.handset);
    stop_process(broker);

    for (int i = 0; i < 4; ++i) {
        const Socket &s = sockets[i];
        SCOPED_TRACE("socket " + std::to_string(i + 1));
        EXPECT_EQ(s.exit_code, 1) << read_file(s.dir + "/out");
        const std::string trace = read_file(s.dir + "/trace");
        // every supply call went through, the set-up and each level of the board test
        EXPECT_TRUE(bus_lines(trace, " failed: ").empty()) << trace;
        std::vector<std::string> volts;
        for (const std::string &m : bus_lines(trace, " bus tx "))
            if (m.rfind("VSET ", 0) == 0) volts.push_back(m.substr(5));
        EXPECT_EQ(volts, (std::vector<std::string>{"3.80", "3.20", "3.3", "3.5", "4.2", "3.20"}));
        // the board test's result as one station alone gets it on this handset
        const std::string screen = read_file(s.dir + "/screen.log");
        EXPECT_EQ(count_of(screen, "B'd Test Result"), 1u);
        EXPECT_EQ(count_of(screen, ": OK  "), 15u) << screen;
        EXPECT_EQ(count_of(screen, " error in call to "), 0u);
        const std::string file = day_file(s.dir);
        EXPECT_NE(file.find(" H/W version : MVT1.100\r\n"), std::string::npos) << file;
    }
}

// The supply address is a GPIB primary address: anything else is refused before the screen
// opens, naming the option.
TEST(SharedBusE2E, SupplyAddressOutsideZeroToThirtyIsRefused) {
    for (const char *bad : {"31", "-1", "5x", "705"}) {
        ProcResult r = run_program(
            built_program("kvbstation"),
            {"--display", "headless", "--handset", "sim", "--bus", "sim", "--supply-address", bad},
            20);
        EXPECT_EQ(r.exit_code, 2) << bad;
        EXPECT_EQ(r.err, "kvbstation: option '--supply-address' wants a GPIB primary address from "
                         "0 to 30, not '" +
                             std::string(bad) + "' (see --help)\n")
            << bad;
    }
}

// A broker that is not there: the station starts, and its supply calls show the HP-IB error
// box as for a lost adapter.
TEST(SharedBusE2E, NoBrokerIsTheStationsGpibErrorBox) {
    TempDir dir;
    write_file(dir.file("keys"), "Left\nEnter\nEnter\nEnter\nLeft\nEnter\nEnter\nEnter\nEnter\n"
                                 "Enter\n");
    ProcResult r = run_program(
        built_program("kvbstation"),
        {"--dir", dir.path, "--display", "headless", "--keys", dir.file("keys"), "--handset", "sim",
         "--bus", "shared:" + dir.file("none.sock"), "--screen-log", dir.file("screen.log")},
        60);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(read_file(dir.file("screen.log")).find(" HPIB error in call to "), std::string::npos);
}
