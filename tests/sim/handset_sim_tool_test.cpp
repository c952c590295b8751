// kvb-handset-sim end to end: the program is started, its port opened with the station's own
// serial backends.
#include "../support/records_sample.h"
#include "platform/serial.h"
#include "records/sqlite_store.h"
#include "sim/handset.h"
#include "support/process.h"
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs the simulator as a child process and checks it from outside: its options, printed text,
// exit codes and the bytes it answers on its port. Each test starts a SimProcess; those that talk
// to it read the first line of its output, which names the port, hand that to open_port and then
// exchange packets through transact. The line must be read before the port is opened, because the
// pty or TCP port is known only from there. Expected answers are either written out byte by byte
// or built with the sim library's own packet functions.
extern char **environ;

using Bytes = std::vector<uint8_t>;

namespace {

// Owns one child process and the read ends of its two output pipes. A pid of -1 means there is no
// child left to signal or reap, and a descriptor of -1 was never opened.
struct SimProcess {
    pid_t pid = -1;
    int out = -1, err = -1;

    explicit SimProcess(std::vector<std::string> args) {
        const std::string exe = KVB_BINARY_DIR "/kvb-handset-sim";
        args.insert(args.begin(), exe);
        // The pointers refer into the strings of args, so args must not change between here and
        // the spawn. The closing null pointer ends the list for the child.
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int o[2], e[2];
        // Close-on-exec keeps the pipe's own descriptors out of the child. The copies made by
        // adddup2 as 1 and 2 don't inherit that flag, so they stay open there.
        if (::pipe2(o, O_CLOEXEC) != 0 || ::pipe2(e, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, o[1], 1);
        posix_spawn_file_actions_adddup2(&fa, e[1], 2);
        // posix_spawn returns an error number instead of setting errno, and pid has no defined
        // value after a failure, hence the reset to -1.
        if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(o[1]);
        ::close(e[1]);
        // With the parent's write ends closed, the child holds the remaining ones, so a read here
        // meets the end of the stream once the child has exited.
        out = o[0];
        err = e[0];
        EXPECT_GT(pid, 0) << "cannot run " << exe;
    }
    ~SimProcess() {
        // wait_exit sets pid to -1 once the child is reaped, so a test that has already stopped it
        // sends no second signal.
        if (pid > 0) stop();
        if (out >= 0) ::close(out);
        if (err >= 0) ::close(err);
    }

    // Text from fd until a line feed or the end, within timeout_ms.
    static std::string read_from(int fd, int timeout_ms, bool one_line) {
        // The time-out starts again for each byte, so it limits a silence and not the whole read.
        // Reading single bytes leaves whatever follows the line feed in the pipe for the next
        // call. The line feed itself is dropped, and on a time-out the text so far is returned.
        std::string s;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, timeout_ms) <= 0) return s;
            char c;
            if (::read(fd, &c, 1) != 1) return s;
            if (one_line && c == '\n') return s;
            s += c;
        }
    }
    std::string line() { return read_from(out, 5000, true); }

    // SIGTERM, then its exit code (-1 when it did not end by itself in time).
    int stop() {
        ::kill(pid, SIGTERM);
        return wait_exit();
    }
    int wait_exit() {
        int status = 0;
        // 500 rounds of 10 ms give the child about 5 s to end. After that it is killed and reaped
        // with a blocking wait, so no zombie is left and the result is -1.
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                // A child ended by a signal also gives -1. An expected 0 from stop() therefore
                // proves that the simulator handles SIGTERM and exits by itself.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        pid = -1;
        return -1;
    }
};

// Sends one request and collects what comes back within timeout_ms (at most want bytes).
Bytes transact(plat::SerialDevice &dev, const Bytes &request, size_t want, int timeout_ms = 2000) {
    // EXPECT and not ASSERT, since ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(dev.write(request.data(), request.size()));
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Ends as soon as want bytes are there, so an expected answer costs no waiting, while an
    // expected silence costs the full timeout_ms. A shorter result means the time ran out.
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
        int b = dev.read_byte();
        if (b >= 0) {
            got.push_back((uint8_t)b);
            continue;
        }
        // Waits for input in steps of 20 ms, so the deadline is looked at again even when nothing
        // arrives.
        pollfd p{dev.fd(), POLLIN, 0};
        ::poll(&p, 1, 20);
    }
    return got;
}

// Returns null after a failed open, with the error already reported; callers must assert the
// pointer before they use it.
std::unique_ptr<plat::SerialDevice> open_port(const std::string &given) {
    std::string error;
    auto dev = plat::open_serial(given, error);
    EXPECT_TRUE(dev) << error;
    if (dev) dev->configure({19200, 8, 0, 1});
    return dev;
}

} // namespace

TEST(HandsetSimTool, AnswersOnItsPty) {
    SimProcess sim({});
    const std::string path = sim.line();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    auto dev = open_port(path);
    ASSERT_TRUE(dev);
    // The last byte is the complement of the sum of the others: 02+0F+01+01 is 0x13, and 0xFF-0x13
    // is 0xEC. In the answer 02+1F+01+02+00 is 0x24, which gives 0xDB.
    EXPECT_EQ(transact(*dev, {0x02, 0x0F, 0x01, 0x01, 0xEC}, 6),
              (Bytes{0x02, 0x1F, 0x01, 0x02, 0x00, 0xDB}));
    // At 3.3 V, the first voltage a board test sets.
    EXPECT_EQ(transact(*dev, sim::request_packet(0x2C, {}), 7),
              sim::response_packet(0x2C, {160}, 0));
    // The station closing and opening its port again changes nothing for the handset.
    dev.reset();
    dev = open_port(path);
    ASSERT_TRUE(dev);
    EXPECT_EQ(transact(*dev, sim::request_packet(0x01, {}), 6), sim::response_packet(0x01, {}, 0));
    EXPECT_EQ(sim.stop(), 0);
}

TEST(HandsetSimTool, OptionsShapeTheAnswersOverTcp) {
    // Port 0 leaves the choice of a free port to the system, so parallel runs don't collide; the
    // printed line carries the address to open.
    SimProcess sim({"--tcp", "0", "--volts", "3.5", "--error", "0x2E=8", "--stray", "0x04",
                    "--silent", "0x37", "--bad-checksum", "0x24"});
    const std::string given = sim.line();
    ASSERT_EQ(given.rfind("tcp:127.0.0.1:", 0), 0u) << given;
    auto dev = open_port(given);
    ASSERT_TRUE(dev);
    EXPECT_EQ(transact(*dev, sim::request_packet(0x2C, {}), 7),
              sim::response_packet(0x2C, {200}, 0));
    EXPECT_EQ(transact(*dev, sim::request_packet(0x2E, Bytes(8, 1)), 6),
              sim::response_packet(0x2E, {}, 0x08));
    Bytes stray = sim::response_packet(0x04, {}, 0);
    // The stray byte comes ahead of an otherwise normal answer, so 7 bytes are expected instead of
    // 6.
    stray.insert(stray.begin(), 0x00);
    EXPECT_EQ(transact(*dev, sim::request_packet(0x04, {}), 7), stray);
    EXPECT_TRUE(transact(*dev, sim::request_packet(0x37, {}), 1, 300).empty());
    Bytes bad = sim::response_packet(0x24, Bytes(8, 0), 0);
    // Just the checksum is off by one; the rest of the answer stays as it would be.
    bad.back() -= 1;
    EXPECT_EQ(transact(*dev, sim::request_packet(0x24, {0x00}), bad.size()), bad);
    EXPECT_EQ(sim.stop(), 0);
}

// A fault from a command's Nth request on: the ones before it are answered, the fault holds for
// every one from it; without @N from the first, as always.
TEST(HandsetSimTool, AFaultBeginsAtTheRequestItNames) {
    const Bytes answer = sim::response_packet(0x37, {}, 0);
    Bytes bad = answer;
    bad.back() -= 1;
    const struct {
        std::vector<std::string> args;
        std::vector<Bytes> answers; // to 0x37, request after request (empty: none)
    } cases[] = {
        {{"--silent", "0x37"}, {{}, {}, {}}},
        {{"--silent", "0x37@1"}, {{}, {}}},
        {{"--silent", "0x37@2"}, {answer, {}, {}}},
        {{"--silent", "55@3"}, {answer, answer, {}, {}}},
        {{"--bad-checksum", "0x37@2"}, {answer, bad, bad}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        // A new process for each case, so the count of requests starts again at one.
        SimProcess sim(c.args);
        auto dev = open_port(sim.line());
        ASSERT_TRUE(dev);
        for (const Bytes &want : c.answers)
            EXPECT_EQ(transact(*dev, sim::request_packet(0x37, {}), answer.size(),
                               want.empty() ? 300 : 2000),
                      want);
        // another command is answered as ever
        EXPECT_EQ(transact(*dev, sim::request_packet(0x01, {}), 6),
                  sim::response_packet(0x01, {}, 0));
    }
}

TEST(HandsetSimTool, AdcOptions) {
    // The expected values follow from straight lines between points: 3.4 V between 3.0=100 and
    // 4.0=200 gives 140, and 3.8 V between 3.5=200 and 4.2=60 gives 200-140*0.3/0.7 = 140. Lists
    // one longer than the sequence show that it starts over.
    const struct {
        std::vector<std::string> args;
        Bytes readings;
    } cases[] = {
        {{"--adc-fixed", "77"}, {77, 77}},
        {{"--adc-sequence", "160,200,60"}, {160, 200, 60, 160}},
        {{"--volts", "3.4", "--adc", "3.0=100", "--adc", "4.0=200"}, {140}},
        // Told nothing: the curve at 3.3, 3.5 and 4.2 V in turn, as a board test sets them.
        {{}, {160, 200, 60, 160, 200}},
        {{"--adc", "3.3=150", "--adc", "3.5=190", "--adc", "4.2=70"}, {150, 190, 70, 150}},
        // A voltage of its own: every reading is there (3.8 V lies between 200 and 60).
        {{"--volts", "3.8"}, {140, 140}},
    };
    for (const auto &c : cases) {
        SimProcess sim(c.args);
        auto dev = open_port(sim.line());
        ASSERT_TRUE(dev);
        for (uint8_t r : c.readings)
            EXPECT_EQ(transact(*dev, sim::request_packet(0x2C, {}), 7),
                      sim::response_packet(0x2C, {r}, 0))
                << (c.args.empty() ? std::string("no options") : c.args[0]);
    }
}

TEST(HandsetSimTool, BadOptionsAreRefused) {
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--bogus"}, "kvb-handset-sim: unknown option '--bogus' (see --help)\n"},
        {{"--adc", "3.3"}, "kvb-handset-sim: --adc: expected V=N, got '3.3' (see --help)\n"},
        {{"--error", "0x2E=300"},
         "kvb-handset-sim: --error: '300' is not a number from 0 to 255 (see --help)\n"},
        {{"--tcp"}, "kvb-handset-sim: --tcp needs a value (see --help)\n"},
        {{"--silent", "0x51@0"},
         "kvb-handset-sim: --silent: '0' is not a number from 1 to 1000000 (see --help)\n"},
        {{"--silent", "0x51@x"},
         "kvb-handset-sim: --silent: 'x' is not a number from 1 to 1000000 (see --help)\n"},
    };
    for (const auto &c : cases) {
        SimProcess sim(c.args);
        EXPECT_EQ(sim.wait_exit(), 2) << c.args[0];
        // Reading after the exit works because the short message stays in the pipe; the end of the
        // stream then ends the read, and the whole text is compared.
        EXPECT_EQ(SimProcess::read_from(sim.err, 2000, false), c.message);
    }
    SimProcess help({"--help"});
    EXPECT_EQ(help.wait_exit(), 0);
    EXPECT_NE(SimProcess::read_from(help.out, 2000, false).find("usage: kvb-handset-sim"),
              std::string::npos);
}

TEST(HandsetSimTool, ClockDriftAndEepromSizes) {
    // A drift of 86400 is one day in seconds, which moves the clock from the 2nd to the 3rd. The
    // size 300 is 0x012C and comes back low byte first, as 2C 01.
    SimProcess sim({"--rtc-drift", "86400", "--eeprom-size", "0x00=300"});
    auto dev = open_port(sim.line());
    ASSERT_TRUE(dev);
    // 2 March 1999, 10:00:00 set; read back a day later
    EXPECT_EQ(transact(*dev, sim::request_packet(0x28, {0, 0xCF, 0x07, 3, 2, 10, 0, 0}), 6),
              sim::response_packet(0x28, {}, 0));
    const Bytes back = transact(*dev, sim::request_packet(0x29, {0}), 13);
    ASSERT_EQ(back.size(), 13u);
    // The data begins after four header bytes: year low byte first (0x07CF is 1999), weekday,
    // month, day, hour. Minutes and seconds are left out, so time passing between the two requests
    // can't fail the test.
    EXPECT_EQ(Bytes(back.begin() + 4, back.begin() + 9), (Bytes{0xCF, 0x07, 3, 3, 10}));
    EXPECT_EQ(transact(*dev, sim::request_packet(0x51, {0x00}), 10),
              sim::response_packet(0x51, {0x00, 0x00, 0x2C, 0x01}, 0));
    EXPECT_EQ(transact(*dev, sim::request_packet(0x51, {0x16}), 10),
              sim::response_packet(0x51, {0x16, 0x01, 0x01, 0x00}, 0))
        << "items without a size of their own keep theirs";
    EXPECT_EQ(sim.stop(), 0);
}

TEST(HandsetSimTool, ReplaysARunKeptInARecordsDatabase) {
    TempDir dir;
    const std::string db = dir.file("records.db");
    records::Run run = testsupport::sample_run(1);
    run.exchange.trace = "5 serial tx 02 0f 01 01 ec\n"
                         "45 serial rx 02 1f 01 02 00 db\n";
    {
        // The store lives in this block alone, so it is destroyed before the simulator process
        // opens the same database.
        records::OpenFault fault;
        std::string err;
        auto store = records::SqliteStore::open(db, {}, fault, err);
        ASSERT_TRUE(store) << err;
        ASSERT_TRUE(store->finish_run(run)) << store->last_error();
    }
    // records.db:UUID, and the database and the UUID as two arguments
    for (const std::vector<std::string> &source :
         {std::vector<std::string>{db + ":" + run.uuid}, std::vector<std::string>{db, run.uuid}}) {
        std::vector<std::string> args = {"--replay"};
        args.insert(args.end(), source.begin(), source.end());
        SimProcess sim(args);
        const std::string path = sim.line();
        ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
        auto dev = open_port(path);
        ASSERT_TRUE(dev);
        // The trace has the request at 5 ms and its answer at 45 ms, a delay of 40 ms; asking for
        // 35 leaves 5 ms of tolerance.
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(transact(*dev, {0x02, 0x0F, 0x01, 0x01, 0xEC}, 6),
                  (Bytes{0x02, 0x1F, 0x01, 0x02, 0x00, 0xDB}));
        // the simulator counts the delay from the request's last byte as it read it, a little
        // after the test's clock started; without the delay the answer comes within 1 ms
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(35))
            << "the answer keeps its recorded delay";
        // a request the run did not have: told with both texts, answered as the simulator would
        const Bytes adc = sim::request_packet(0x2C, {});
        // Only the length is checked here, since the answer comes from the simulator and not from
        // the run.
        EXPECT_EQ(transact(*dev, adc, 7).size(), 7u);
        EXPECT_EQ(sim.stop(), 0);
        // Read after stop(), so that the stream has ended and everything the simulator told is in
        // the text.
        const std::string err = SimProcess::read_from(sim.err, 1000, false);
        EXPECT_NE(err.find("request 2 is not the run's: the station sent [02 0f 2c 01 c1], the "
                           "run had no more requests"),
                  std::string::npos)
            << err;
    }
    // The database exists but holds no run of this UUID, so the refusal concerns the run and not
    // the file.
    SimProcess missing({"--replay", db + ":11111111-2222-4333-8444-555555555555"});
    EXPECT_EQ(missing.wait_exit(), 2);
    EXPECT_NE(SimProcess::read_from(missing.err, 1000, false).find("no exchange"),
              std::string::npos);
}
