// Descriptor helpers shared by the backends and the bus transports: HOST:PORT texts, line
// reads, bounded draining and the window kept alive while a read or a write waits.
#include "platform/events.h"
#include "platform/fd_io.h"
#include "platform/tcp.h"
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using plat::WaitResult;

namespace {

// A connected pair of non-blocking stream sockets: the station's end and the peer's.
struct SocketPair : ::testing::Test {
    void SetUp() override {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
        ours = sv[0];
        peer = sv[1];
    }
    void TearDown() override {
        plat::install_event_pump(nullptr);
        ::close(ours);
        if (peer >= 0) ::close(peer);
    }
    void peer_sends(const std::string &s) {
        ASSERT_EQ(::send(peer, s.data(), s.size(), 0), (ssize_t)s.size());
    }
    void peer_closes() {
        ::close(peer);
        peer = -1;
    }
    // Fills what the pair buffers from our side; the number of bytes that went in.
    size_t fill_from(int fd) {
        const std::string block(4096, 'x');
        size_t total = 0;
        for (ssize_t n; (n = ::send(fd, block.data(), block.size(), 0)) > 0;) total += (size_t)n;
        return total;
    }
    int ours = -1, peer = -1;
};

struct CountingPump final : plat::EventPump {
    int pumps = 0;
    void pump() override { ++pumps; }
    int64_t max_block_ms() const override { return 5; }
};

} // namespace

TEST(SplitHostPort, PartsAndMalformedTexts) {
    const struct {
        const char *text, *host, *port, *error;
    } cases[] = {
        {"127.0.0.1:5025", "127.0.0.1", "5025", nullptr},
        {"[::1]:4000", "::1", "4000", nullptr},
        {"::1:4000", "::1", "4000", nullptr}, // the last colon ends the host
        {"localhost", nullptr, nullptr, "expected HOST:PORT"},
        {":5025", nullptr, nullptr, "expected HOST:PORT"},
        {"host:", nullptr, nullptr, "expected HOST:PORT"},
        {"[::1]4000", nullptr, nullptr, "expected [ADDRESS]:PORT"},
        {"[::1", nullptr, nullptr, "expected [ADDRESS]:PORT"},
        // a port is a number from 1 to 65535, never taken modulo 65536
        {"h:65535", "h", "65535", nullptr},
        {"h:112786", nullptr, nullptr, "port '112786' is not a number from 1 to 65535"},
        {"h:65536", nullptr, nullptr, "port '65536' is not a number from 1 to 65535"},
        {"h:0", nullptr, nullptr, "port '0' is not a number from 1 to 65535"},
        {"h:-1", nullptr, nullptr, "port '-1' is not a number from 1 to 65535"},
        {"h:50x", nullptr, nullptr, "port '50x' is not a number from 1 to 65535"},
        {"h:99999999999999999999", nullptr, nullptr,
         "port '99999999999999999999' is not a number from 1 to 65535"},
    };
    for (const auto &c : cases) {
        std::string host, port, error;
        const bool ok = plat::split_host_port(c.text, host, port, error);
        EXPECT_EQ(ok, c.error == nullptr) << c.text;
        if (ok) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        } else {
            EXPECT_EQ(error, c.error) << c.text;
        }
    }
}

TEST_F(SocketPair, LinesAreTakenOneAtATimeCutAtTheLimitAndEndWithTheConnection) {
    struct Case {
        std::string sent;
        bool closed;
        size_t max_line;
        std::vector<std::pair<WaitResult, std::string>> reads; // the line only matters when OK
    } const cases[] = {
        {"a\r\nb\n",
         false,
         80,
         {{WaitResult::READY, "a"}, {WaitResult::READY, "b"}, {WaitResult::TIMED_OUT, ""}}},
        {"0123456789\nx\n", false, 4, {{WaitResult::READY, "0123"}, {WaitResult::READY, "x"}}},
        // a line longer than the limit ends the read at once, before its line feed has come;
        // the rest of it is dropped when it comes
        {"0123456789", false, 4, {{WaitResult::READY, "0123"}, {WaitResult::TIMED_OUT, ""}}},
        {"\nlast\nhalf",
         true,
         80,
         {{WaitResult::READY, ""}, {WaitResult::READY, "last"}, {WaitResult::GONE, ""}}},
    };
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        plat::LineReader reader;
        peer_sends(c.sent);
        if (c.closed) peer_closes();
        for (const auto &[status, text] : c.reads) {
            std::string line;
            ASSERT_EQ(reader.read_line(ours, line, 20, c.max_line), status) << c.sent;
            if (status == WaitResult::READY) {
                EXPECT_EQ(line, text) << c.sent;
            }
        }
    }
}

// A peer that keeps sending without a line feed cannot hold a read beyond its time-out.
TEST_F(SocketPair, ALineReadKeepsItsTimeOutWhileBytesKeepArriving) {
    std::atomic<bool> stop{false}, streaming{true};
    std::thread peer_thread([&] {
        for (int i = 0; i < 1000 && !stop; ++i) { // at most 5 s of bytes
            ::send(peer, "z", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        streaming = false;
    });
    plat::LineReader reader;
    std::string line;
    const WaitResult r = reader.read_line(ours, line, 100, 1 << 20);
    const bool still_streaming = streaming;
    stop = true;
    peer_thread.join();
    EXPECT_EQ(r, WaitResult::TIMED_OUT);
    EXPECT_TRUE(still_streaming) << "the read waited for the peer to stop";
    EXPECT_FALSE(line.empty()) << "the bytes that came are handed over";
}

TEST_F(SocketPair, ALineReadPumpsTheWindowWhileItWaits) {
    CountingPump pump;
    plat::install_event_pump(&pump);
    plat::LineReader reader;
    std::string line;
    const int64_t start = plat::monotonic_ms();
    EXPECT_EQ(reader.read_line(ours, line, 100, 80), WaitResult::TIMED_OUT);
    EXPECT_GE(plat::monotonic_ms() - start, 100);
    // at least once per max_block_ms slice, not once per read: twenty slices, of which a
    // loaded machine may lose most and still show more than one pump
    EXPECT_GE(pump.pumps, 3);
}

TEST_F(SocketPair, AStalledWriteTimesOutAndPumpsTheWindowMeanwhile) {
    CountingPump pump;
    plat::install_event_pump(&pump);
    fill_from(ours);
    const uint8_t byte = 'y';
    int err = 0;
    EXPECT_FALSE(plat::write_all(ours, &byte, 1, 40, err));
    EXPECT_EQ(err, ETIMEDOUT);
    EXPECT_GE(pump.pumps, 3);
    peer_closes();
    EXPECT_FALSE(plat::write_all(ours, &byte, 1, 40, err));
    EXPECT_EQ(err, EPIPE);
}

TEST_F(SocketPair, DrainingStopsAtItsLimitAndTellsAClosedConnection) {
    ASSERT_GT(fill_from(peer), 65536u); // more than one drain takes
    EXPECT_TRUE(plat::drain_input(ours));
    EXPECT_EQ(plat::poll_input(ours, 0), plat::InputState::PENDING); // the rest waits for later
    peer_closes();
    int calls = 1;
    while (plat::drain_input(ours) && calls < 16) ++calls;
    EXPECT_LT(calls, 16); // once the rest is read, the end of the connection shows
}
