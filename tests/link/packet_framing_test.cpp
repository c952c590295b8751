/*
 * Checks the packet layer in both directions. Requests go through SEND_PACKET and are read back
 * from the port's tx bytes; responses are queued on the port, taken by RECEIVE_NEXT_PACKET and
 * judged by its outputs and the text in MSG_BUFF. A request is 0x02, 0x0F, command, length,
 * payload, checksum; a response has 0x1F in second place and an error byte before the checksum.
 * The length byte counts what follows it, so it is payload plus 1 in a request and data plus 2 in
 * a response. The checksum brings the sum of the whole frame to 0xFF modulo 256.
 */
#include "link/packet.h"
#include "support/handset_packets.h"
#include "support/station_fixture.h"
#include "ui/msgtext.h"
#include <cstring>
#include <numeric>

namespace {

using Bytes = std::vector<uint8_t>;

class PacketTest : public StationTest {
  protected:
    // Receives one packet from the queued bytes into a 256-byte buffer of 0xAA.
    unsigned char receive(const Bytes &bytes) {
        serial_.queue(bytes);
        // A position that still holds 0xAA afterwards was not written, which is how the tests see
        // where the received data ends.
        std::memset(data, 0xAA, sizeof data);
        return RECEIVE_NEXT_PACKET(&command, &length, data, &error, (unsigned char *)MSG_BUFF);
    }
    std::vector<std::string> lines() const { return tesths::lines_of(MSG_BUFF); }

    // 0xEE is none of the values the tests expect, so an output the receiver fails to set is
    // noticed.
    unsigned char command = 0xEE, length = 0xEE, error = 0xEE;
    unsigned char data[256];
};

// First frame: 0x02 + 0x0F + 0x01 + 0x01 = 0x13, and 0xFF - 0x13 = 0xEC. A zero payload byte adds
// nothing to the sum but still raises the length byte to 2.
TEST_F(PacketTest, RequestsAreFramedWithTheirChecksum) {
    EXPECT_TRUE(SEND_PACKET(0x01, nullptr, 0));
    EXPECT_EQ(serial_.tx, (Bytes{0x02, 0x0F, 0x01, 0x01, 0xEC}));

    serial_.tx.clear();
    const unsigned char zero = 0x00;
    EXPECT_TRUE(SEND_PACKET(0x29, &zero, 1));
    EXPECT_EQ(serial_.tx, (Bytes{0x02, 0x0F, 0x29, 0x02, 0x00, 0xC3}));
}

// 250 payload bytes give a length byte of 251 and a frame of 4 + 250 + 1 = 255 bytes.
TEST_F(PacketTest, LongestRequestIs255BytesInOneWrite) {
    int writes = 0;
    serial_.responder = [&](plat::MemorySerial &, const Bytes &) { ++writes; };
    unsigned char payload[250];
    // Neighbouring bytes differ, so a dropped or shifted byte fails the comparison.
    for (int i = 0; i < 250; ++i) payload[i] = (unsigned char)(i * 7);
    EXPECT_TRUE(SEND_PACKET(0x52, payload, 250));
    ASSERT_EQ(serial_.tx.size(), 255u);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(serial_.tx[3], 251);
    EXPECT_EQ(0, std::memcmp(serial_.tx.data() + 4, payload, 250));
    EXPECT_EQ(std::accumulate(serial_.tx.begin(), serial_.tx.end(), 0u) & 0xFF, 0xFFu);
}

TEST_F(PacketTest, PayloadOver250BytesIsRefusedAndNothingIsSent) {
    unsigned char payload[255] = {};
    // 251 is the first size refused, although its length byte of 252 would still fit; at 255 the
    // length would be 256 and no longer fit in a byte.
    for (unsigned char n : {251, 255}) {
        EXPECT_FALSE(SEND_PACKET(0x52, payload, n)) << int(n);
    }
    EXPECT_TRUE(serial_.tx.empty());
}

// Length byte 2 covers just the error byte and the checksum, so the reported length is 2 - 2 = 0.
TEST_F(PacketTest, ResponseWithoutDataLeavesTheBufferUntouched) {
    ASSERT_EQ(receive({0x02, 0x1F, 0x01, 0x02, 0x00, 0xDB}), 1);
    EXPECT_EQ(command, 0x01);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(error, 0x00);
    EXPECT_EQ(data[0], 0xAA);
    EXPECT_STREQ(MSG_BUFF, "");
}

TEST_F(PacketTest, ResponseDataGoesStraightIntoTheBuffer) {
    ASSERT_EQ(receive({0x02, 0x1F, 0x2C, 0x03, 0x9A, 0x00, 0x15}), 1);
    EXPECT_EQ(command, 0x2C);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(data[0], 0x9A);
    EXPECT_EQ(data[1], 0xAA);
    EXPECT_EQ(error, 0x00);
}

// The largest length byte, 255, less the error byte and the checksum leaves 253. data[253] is the
// first position past the data and must keep its fill.
TEST_F(PacketTest, LongestResponseCarries253DataBytes) {
    Bytes payload(253);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = (uint8_t)i;
    ASSERT_EQ(receive(tesths::response(0x53, payload, 0x09)), 1);
    EXPECT_EQ(length, 253);
    EXPECT_EQ(0, std::memcmp(data, payload.data(), 253));
    EXPECT_EQ(data[253], 0xAA);
    EXPECT_EQ(error, 0x09);
}

// The receiver stops by the length byte and does not drain the port; the next read would start
// with 0x55.
TEST_F(PacketTest, BytesAfterTheChecksumStayInThePort) {
    Bytes bytes = tesths::response(0x01);
    bytes.push_back(0x55);
    ASSERT_EQ(receive(bytes), 1);
    EXPECT_EQ(serial_.rx.size(), 1u);
}

struct FramingError {
    const char *name;
    std::vector<uint8_t> bytes;
    std::vector<std::string> lines;
};

class PacketErrorTest : public PacketTest, public ::testing::WithParamInterface<FramingError> {};

TEST_P(PacketErrorTest, FailsWithItsLines) {
    const FramingError &c = GetParam();
    EXPECT_EQ(receive(c.bytes), 0);
    EXPECT_EQ(lines(), c.lines);
}

const char *const TIMEOUT_LINE = "nERROR: Timeout waiting for data from serial port";

// The timeout rows pin the parser's position. In TimeoutInData the length byte 0x07 means 5 data
// bytes; two arrive, so 3 remain in state 4. State 5 waits for the error byte and state 6 for the
// checksum. The bytes of ChecksumSumFE add up to 0xFE, one short of the required 0xFF.
INSTANTIATE_TEST_SUITE_P(
    Framing, PacketErrorTest,
    ::testing::Values(FramingError{"StrayByteBeforeHeader",
                                   {0x55, 0x02, 0x1F},
                                   {"ERROR: Received invalid header byte (0x55)"}},
                      FramingError{"RequestDirection",
                                   {0x02, 0x0F, 0x01, 0x01, 0xEC},
                                   {"ERROR: Received invalid data direction byte (0x0f)"}},
                      FramingError{"LengthZero",
                                   {0x02, 0x1F, 0x01, 0x00},
                                   {"ERROR: Data segment length too small"}},
                      FramingError{"LengthOne",
                                   {0x02, 0x1F, 0x01, 0x01},
                                   {"ERROR: Data segment length too small"}},
                      FramingError{"ChecksumSumFE",
                                   {0x02, 0x1F, 0x01, 0x02, 0x00, 0xDA},
                                   {"ERROR: Invalid data packet checksum (0xda)"}},
                      FramingError{"TimeoutBeforeFirstByte",
                                   {},
                                   {TIMEOUT_LINE, "(Parse state: 0 - Length: 0 - Remaining: 0)"}},
                      FramingError{"TimeoutInData",
                                   {0x02, 0x1F, 0x10, 0x07, 0x11, 0x22},
                                   {TIMEOUT_LINE, "(Parse state: 4 - Length: 5 - Remaining: 3)"}},
                      FramingError{"TimeoutBeforeError",
                                   {0x02, 0x1F, 0x2C, 0x03, 0x9A},
                                   {TIMEOUT_LINE, "(Parse state: 5 - Length: 1 - Remaining: 0)"}},
                      FramingError{"TimeoutBeforeChecksum",
                                   {0x02, 0x1F, 0x01, 0x02, 0x00},
                                   {TIMEOUT_LINE, "(Parse state: 6 - Length: 0 - Remaining: 0)"}}),
    [](const auto &info) { return std::string(info.param.name); });

// Outputs are filled in as bytes arrive and are not rolled back, so after a result of 0 they may
// hold part of a packet.
TEST_F(PacketTest, TimeoutKeepsWhatWasReceived) {
    EXPECT_EQ(receive({0x02, 0x1F, 0x10, 0x07, 0x11, 0x22}), 0);
    EXPECT_EQ(command, 0x10);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(data[0], 0x11);
    EXPECT_EQ(data[1], 0x22);
    EXPECT_EQ(data[2], 0xAA);
}

TEST_F(PacketTest, TimeoutComesAfterThreeToFourSecondsWithoutAByte) {
    const int64_t start = clock_.now_ms();
    EXPECT_EQ(receive({}), 0);
    const int64_t waited = clock_.now_ms() - start;
    EXPECT_GE(waited, 3000);
    EXPECT_LE(waited, 4000);
}

} // namespace
