/*
 * Runs the TCP form of the serial device against a real loopback socket, with the test playing the
 * remote end. The fixture opens the device first and accepts afterwards, so each test starts with
 * a connected pair: `dev` on one side, `peer` on the other. Bytes written to one are checked on
 * the other, and tests that depend on arrival poll with a time limit, since even loopback delivery
 * is not instant.
 */
#include "platform/serial.h"
#include "serial_test_util.h"
#include "tcp_listener.h"
#include <gtest/gtest.h>
#include <sys/ioctl.h>

namespace {

struct TcpSerialTest : ::testing::Test {
    void SetUp() override {
        // Connecting before the accept does not block: the kernel completes the handshake in the
        // listen backlog.
        dev = open_ok(server.device());
        ASSERT_TRUE(dev);
        peer = server.accept_one();
        ASSERT_GE(peer, 0);
    }
    void TearDown() override {
        if (peer >= 0) ::close(peer);
    }
    void peer_send(const std::vector<uint8_t> &b) {
        ASSERT_EQ(::send(peer, b.data(), b.size(), 0), (ssize_t)b.size());
    }

    TcpListener server;
    std::unique_ptr<plat::SerialDevice> dev;
    int peer = -1;
};

} // namespace

TEST_F(TcpSerialTest, BytesPassBothWaysAndThereIsNoCarrier) {
    EXPECT_EQ(dev->name(), server.device());
    dev->configure({19200, 8, 0, 1}); // nothing to program on a socket
    const std::vector<uint8_t> req = {0x02, 0x0F, 0x01, 0x01, 0xEC};
    ASSERT_TRUE(dev->write(req.data(), req.size()));
    EXPECT_EQ(receive_bytes(peer, req.size()), req);
    EXPECT_FALSE(dev->readable());
    EXPECT_EQ(dev->read_byte(), -1);
    peer_send({0x02, 0x1F, 0x00});
    ASSERT_TRUE(wait_readable(*dev));
    EXPECT_EQ(dev->read_byte(), 0x02);
    EXPECT_EQ(dev->read_byte(), 0x1F);
    EXPECT_EQ(dev->read_byte(), 0x00);
    EXPECT_FALSE(dev->carrier());
    EXPECT_GE(dev->fd(), 0);
}

TEST_F(TcpSerialTest, DiscardDropsPendingBytes) {
    peer_send({1, 2, 3, 4});
    ASSERT_TRUE(wait_readable(*dev));
    // all four waiting on the socket (the device keeps no buffer of its own)
    int waiting = 0;
    // Waits up to 2000 x 5 ms = 10 s. Discarding after only some bytes had arrived could let the
    // rest turn up later and be read instead of the 9.
    for (int i = 0; i < 2000 && waiting < 4; ++i) {
        ASSERT_EQ(::ioctl(dev->fd(), FIONREAD, &waiting), 0);
        if (waiting < 4) ::usleep(5000);
    }
    ASSERT_EQ(waiting, 4);
    dev->discard_input();
    EXPECT_FALSE(dev->readable());
    peer_send({9});
    ASSERT_TRUE(wait_readable(*dev));
    EXPECT_EQ(dev->read_byte(), 9);
}

TEST_F(TcpSerialTest, ServerClosingIsALostPortThatReconnects) {
    peer_send({0x77});
    ::close(peer);
    // Keeps TearDown from closing the same number twice.
    peer = -1;
    // The byte sent before the close is still delivered, then the end of the stream.
    ASSERT_TRUE(wait_readable(*dev));
    EXPECT_EQ(dev->read_byte(), 0x77);
    // readable() is called on each pass because the device drops its descriptor when polled, not
    // by itself.
    for (int i = 0; i < 100 && dev->fd() >= 0; ++i) {
        EXPECT_FALSE(dev->readable());
        ::usleep(5000);
    }
    EXPECT_EQ(dev->fd(), -1);
    EXPECT_EQ(dev->read_byte(), -1);

    // The next write makes a new connection.
    const uint8_t b = 0x5A;
    ASSERT_TRUE(dev->write(&b, 1));
    peer = server.accept_one();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(receive_bytes(peer, 1), std::vector<uint8_t>{0x5A});
}

TEST(TcpSerialOpen, RefusedConnectionNamesThePort) {
    const std::string given = "tcp:127.0.0.1:" + std::to_string(closed_port());
    std::string error;
    EXPECT_EQ(plat::open_serial(given, error), nullptr);
    EXPECT_EQ(error, "cannot open handset port '" + given + "': Connection refused");
}
