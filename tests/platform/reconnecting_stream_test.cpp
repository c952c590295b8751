// The one reconnecting stream behind the TCP handset port, the TCP jig and the bus transports:
// a lost stream is closed at once, a new attempt comes at the next use and no sooner than the
// policy allows, and a background attempt never holds the caller.
#include "platform/reconnecting_stream.h"
#include "tcp_listener.h"
#include <gtest/gtest.h>

namespace {

using plat::InputState;
using plat::ReconnectingStream;
using plat::WaitResult;

int opens = 0;
int counting_tcp_opener(const std::string &target, std::string &error) {
    ++opens;
    plat::TcpAddress addr;
    return plat::tcp_open(target, 1000, addr, error);
}

std::string host_port(const TcpListener &l) {
    return "127.0.0.1:" + std::to_string(l.port);
}

} // namespace

TEST(ReconnectingStream, LostStreamIsClosedAndOpenedAgainAtTheNextUse) {
    TcpListener server;
    ReconnectingStream s;
    s.reopen_with(counting_tcp_opener, host_port(server));
    opens = 0;
    bool fresh = false;
    ASSERT_TRUE(s.ensure_up(0, &fresh));
    EXPECT_TRUE(fresh);
    int peer = server.accept_one();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(s.ensure_up(0, &fresh));
    EXPECT_FALSE(fresh); // already up: no new open
    EXPECT_EQ(opens, 1);

    ASSERT_EQ(::send(peer, "one\n", 4, 0), 4);
    std::string line;
    EXPECT_EQ(s.read_line(line, 1000, 80), WaitResult::READY);
    EXPECT_EQ(line, "one");
    ::close(peer);
    EXPECT_EQ(s.read_line(line, 1000, 80), WaitResult::GONE);
    EXPECT_FALSE(s.is_up());
    EXPECT_EQ(s.fd(), -1);
    EXPECT_EQ(s.write_all("x", 100), WaitResult::GONE); // down: nothing written, no reopen

    ASSERT_TRUE(s.ensure_up(0, &fresh));
    EXPECT_TRUE(fresh);
    EXPECT_EQ(opens, 2);
    peer = server.accept_one();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(s.write_all("two\n", 1000), WaitResult::READY);
    EXPECT_EQ(receive_bytes(peer, 4), (std::vector<uint8_t>{'t', 'w', 'o', '\n'}));
    ::close(peer);
}

TEST(ReconnectingStream, AttemptsAreSpacedAndAFailureSaysWhy) {
    const std::string nobody = "127.0.0.1:" + std::to_string(closed_port());
    ReconnectingStream s;
    s.reopen_with(counting_tcp_opener, nobody, {.retry_every_ms = 60000});
    opens = 0;
    EXPECT_FALSE(s.ensure_up());
    EXPECT_EQ(opens, 1);
    EXPECT_FALSE(s.failure().empty());
    EXPECT_FALSE(s.ensure_up()); // too soon: no attempt, so no failure to tell
    EXPECT_EQ(opens, 1);
    EXPECT_TRUE(s.failure().empty());
}

TEST(ReconnectingStream, BackgroundAttemptDoesNotHoldTheCaller) {
    TcpListener server;
    plat::TcpAddress addr;
    std::string error;
    const int first = plat::tcp_open(host_port(server), 1000, addr, error);
    ASSERT_GE(first, 0) << error;
    int peer = server.accept_one();
    ASSERT_GE(peer, 0);
    ReconnectingStream s;
    s.reconnect_to(addr, {.retry_every_ms = 0, .attempt_ms = 3000, .in_background = true});
    s.adopt(first);
    EXPECT_EQ(s.target(), host_port(server));
    ::close(peer);
    for (int i = 0; i < 2000 && s.pending() != InputState::GONE; ++i) ::usleep(5000);
    EXPECT_FALSE(s.is_up());

    // The new connection is started at the next use and finished at a later one; while it is
    // pending the stream has no descriptor to read or write.
    bool up = false;
    bool fresh = false;
    for (int i = 0; i < 200 && !up; ++i) {
        up = s.ensure_up(5, &fresh);
        if (!up) {
            EXPECT_EQ(s.fd(), -1);
        }
    }
    ASSERT_TRUE(up);
    EXPECT_TRUE(fresh);
    peer = server.accept_one();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(s.write_all("ok", 1000), WaitResult::READY);
    EXPECT_EQ(receive_bytes(peer, 2), (std::vector<uint8_t>{'o', 'k'}));
    ::close(peer);
}
