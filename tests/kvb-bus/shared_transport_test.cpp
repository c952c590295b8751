// The stations' side of a shared bus against the kvb-bus program: four transports asking at
// once from four threads, each of its own supply; a broker that goes away and comes back.
#include "instruments/gpib.h"
#include "instruments/shared_bus.h"
#include "instruments/transport_select.h"
#include "support/process.h"
#include <algorithm>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace instruments;

namespace {

struct BrokerProcess {
    pid_t pid = -1;
    std::string line;
    BrokerProcess(const std::string &bus, const std::string &path) {
        pid = spawn_with_first_line(built_program("kvb-bus"), {"--bus", bus, "--socket", path},
                                    line, 60.0);
    }
    ~BrokerProcess() { stop(); }
    void stop() {
        if (pid > 0) stop_process(pid);
        pid = -1;
    }
};

} // namespace

TEST(SharedBus, BrokerSaysWhereAndForWhom) {
    TempDir dir;
    BrokerProcess broker("sim:address=5+6", dir.file("bus.sock"));
    EXPECT_EQ(broker.line, "kvb-bus: serving sim on " + dir.file("bus.sock") +
                               " (mode 0660: its owner and group only)");
}

TEST(SharedBus, FourStationsAskingAtOnceEachReadTheirOwnSupply) {
    TempDir dir;
    const std::string path = dir.file("bus.sock");
    BrokerProcess broker("sim:address=5+6+7+8", path);
    ASSERT_NE(broker.line.find("serving"), std::string::npos) << broker.line;
    constexpr int QUERIES = 40;
    std::atomic<int> wrong{0}, failed{0}, right{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            std::string error;
            std::unique_ptr<Transport> t = open_transport("shared:" + path, error);
            if (!t) {
                ++failed;
                return;
            }
            const int addr = 5 + i;
            for (int q = 0; q < QUERIES; ++q) {
                // a value of this station and this query: 1.005 .. 4.395
                char volts[16];
                std::snprintf(volts, sizeof volts, "%d.%02d5", 1 + i, q);
                std::string reply;
                if (!t->write(addr, std::string("VSET ") + volts).ok() ||
                    !t->write(addr, "VOUT?").ok() || !t->read(addr, 20, reply).ok()) {
                    ++failed;
                    continue;
                }
                (reply == volts ? right : wrong)++;
            }
        });
    }
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(right, 4 * QUERIES);
}

// The broker gone is one failed call with no interface (the GPIB error box of a station that
// has lost its adapter); once it is back, the next call connects again and works.
TEST(SharedBus, BrokerRestartIsOneFailedCallThenRecovery) {
    TempDir dir;
    const std::string path = dir.file("bus.sock");
    auto broker = std::make_unique<BrokerProcess>("sim", path);
    std::string error, reply;
    std::unique_ptr<Transport> t = open_transport("shared:" + path, error);
    ASSERT_TRUE(t) << error;
    ASSERT_TRUE(t->write(5, "VOUT?").ok());
    ASSERT_TRUE(t->read(5, 20, reply).ok());
    EXPECT_EQ(reply, "3.800");

    broker->stop(); // reaped: gone for certain
    EXPECT_EQ(t->write(5, "VOUT?").error, BusError::NO_INTERFACE);
    EXPECT_EQ(t->read(5, 20, reply).error, BusError::NO_INTERFACE); // still none there

    broker = std::make_unique<BrokerProcess>("sim", path);
    ASSERT_NE(broker->line.find("serving"), std::string::npos) << broker->line;
    EXPECT_TRUE(t->write(5, "VSET 2.50").ok());
    EXPECT_TRUE(t->write(5, "VOUT?").ok());
    ASSERT_TRUE(t->read(5, 20, reply).ok());
    EXPECT_EQ(reply, "2.500");
}

// No broker at all when the station starts: the transport is there, its calls fail as a lost
// adapter does, and the HP-IB call style shows its own code for it.
TEST(SharedBus, NoBrokerIsTheCallStylesNoInterfaceError) {
    TempDir dir;
    std::string error;
    std::unique_ptr<Transport> t = open_transport("shared:" + dir.file("none.sock"), error);
    ASSERT_TRUE(t) << error;
    install_transport(t.get());
    char text[] = "VOUT?";
    const int hp = IOOUTPUTS(705, text, 5);
    EXPECT_NE(hp, HPIB_NOERR);
    install_transport(nullptr);
    // the same code as with no transport installed at all
    EXPECT_EQ(IOOUTPUTS(705, text, 5), hp);
}

TEST(SharedBus, TransportNeedsItsSocket) {
    std::string error;
    EXPECT_FALSE(open_transport("shared:", error));
    EXPECT_NE(error.find("shared"), std::string::npos) << error;
}

// What the broker cannot serve is refused at its start with one line and exit code 2.
TEST(SharedBus, BrokerRefusesWhatItCannotServe) {
    TempDir dir;
    write_file(dir.file("plain"), "not a socket");
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--bus", "gpib", "--socket", dir.file("a.sock")}, "unknown bus transport 'gpib'"},
        {{"--bus", "shared:" + dir.file("b.sock"), "--socket", dir.file("a.sock")},
         "unknown bus transport 'shared:"},
        {{"--bus", "sim", "--socket", dir.file("plain")}, "exists and is not a socket"},
        {{"--bus", "sim", "--socket", dir.file("no/such/dir.sock")}, "cannot listen on"},
        {{"--bus"}, "option needs a value"},
        {{"--speed", "9"}, "unknown option '--speed'"},
    };
    for (const auto &c : cases) {
        ProcResult r = run_program(built_program("kvb-bus"), c.args, 20);
        EXPECT_EQ(r.exit_code, 2) << c.error;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(read_file(dir.file("plain")), "not a socket"); // left as it was
}
