/*
 * Checks the text that DISPLAY_COMMAND_DATA() makes from a handset response, and the name tables
 * and serial port state that go with it. The fixture's decode() lays the bytes in a buffer,
 * empties MSG_BUFF, runs the decoder and splits the result into lines. Plain decoders are covered
 * by a table of cases run through one parameterised test, while baud rate changes and downloads
 * have tests of their own because they act on the port, the keyboard or the disk. MSG_BUFF, the
 * baud rates and the UART registers are global, so a test sets what it depends on first. The last
 * test sweeps all 256 command codes with several lengths.
 */
#include "link/commands.h"
#include "link/serial_port.h"
#include "platform/keys.h"
#include "support/handset_packets.h"
#include "support/station_fixture.h"
#include "support/temp_cwd.h"
#include "ui/msgtext.h"
#include <cstring>
#include <memory>

namespace {

using Lines = std::vector<std::string>;

class DecodeTest : public StationTest {
  protected:
    // Decodes `bytes` as the data of a response to `command`, received into a zero-filled
    // 256-byte buffer; `n` defaults to the number of bytes.
    Lines decode(uint8_t command, const std::vector<uint8_t> &bytes, int n = -1,
                 uint8_t error = 0) {
        // The zeros matter to the expected lines: a gain stage profile of four bytes still prints
        // eight rows, and the seven without data read 0x0000.
        unsigned char buffer[256] = {};
        // An empty vector may return a null data(), which memcpy() must not be given even for zero
        // bytes.
        if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
        // Decoders append to the text, so lines of an earlier call would otherwise come back with
        // the new ones.
        MSG_BUFF[0] = 0;
        // The length travels as one byte, so 255 is the most that can be passed. A separate `n`
        // lets a case hold more bytes than it reports: KeypadWithoutData stores 0x05 but passes 0
        // and expects no line.
        DISPLAY_COMMAND_DATA(command, buffer, (unsigned char)(n < 0 ? bytes.size() : n), error,
                             (unsigned char *)MSG_BUFF);
        return tesths::lines_of(MSG_BUFF);
    }
};

struct DecodeCase {
    // Becomes the end of the test's name, so it has to be unique in the table and made of letters,
    // digits or underscores.
    const char *name;
    uint8_t command;
    std::vector<uint8_t> data;
    int n; // -1: the number of data bytes
    Lines lines;
};

// DecodeTest is an ordinary fixture, so the parameter interface is added beside it to provide
// GetParam().
class DecodeCaseTest : public DecodeTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeCaseTest, AppendsItsLines) {
    const DecodeCase &c = GetParam();
    // The error code keeps its default 0 here; responses with an error are tested separately.
    EXPECT_EQ(decode(c.command, c.data, c.n), c.lines);
}

// The 32 bytes fill offsets 0 to 31, with the calibration byte at 30 and the mode at 31. Words are
// low byte first, so 0x34, 0x12 reads 0x1234, and the imbalance bytes are signed, so 0xFF is -1
// and 0x80 is -128. The last polynomial word is 0xAA55, but its line is cut after 50 characters
// and ends in 0xaa5 and three dots.
const std::vector<uint8_t> RF_STATUS = {
    0x3E, 0x00,                                                 // channel 62
    0x05,                                                       // transmit power
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, // Tx parameters
    0xFF, 0x02, 0x80,                                           // Q/I imbalance
    0x34, 0x12,                                                 // VCXO DAC
    0x11, 0x00, 0x22, 0x00, 0x33, 0x00, 0x44, 0x00, 0x55, 0xAA, // VCXO polynomial
    0xCD, 0xAB,                                                 // Rx gain code
    0x00,                                                       // calibration corrupt
    0x02,                                                       // RF mode
};

// Only the channel received; the status byte at offset 30 comes from the rest of the buffer.
const std::vector<uint8_t> RF_STATUS_GOOD = [] {
    // 31 bytes are just enough to reach offset 30, where 1 reads as good calibration and the 0 in
    // RF_STATUS as corrupt. The mode at offset 31 comes from the zeroed buffer.
    std::vector<uint8_t> d(31, 0);
    d[0] = 0x01;
    d[30] = 0x01;
    return d;
}();

// Values worth tracing: RSSI 0xFF80 is -128, and -128 / 256 = -0.50. Frequency error 0xFF38 is
// -200. The IMEI is read high digit first, so the final 0x20 gives check digit 2. In the clock
// data 0xCF, 0x07 is 0x07CF = 1999. Key 0x13 is the last one in the table and 0x14 the first
// outside it. The six-byte CCXO profile has rows of four bytes, so its second row takes its value
// from the zeros behind the data.
INSTANTIATE_TEST_SUITE_P(
    Responses, DecodeCaseTest,
    ::testing::Values(
        DecodeCase{"RssiNegative", 0x0D, {0x80, 0xFF}, -1, {"RSSI - 0xff80 (-0.50)"}},
        DecodeCase{"FrequencyErrorNegative",
                   0x0E,
                   {0x38, 0xFF},
                   -1,
                   {"Frequency error - 0xff38 (-200ppb)"}},
        DecodeCase{"FrequencyErrorPositive",
                   0x0E,
                   {0xE8, 0x03},
                   -1,
                   {"Frequency error - 0x03e8 (1000ppb)"}},
        DecodeCase{"ImeiGroups",
                   0x1B,
                   {0x35, 0x10, 0x20, 0x30, 0x45, 0x67, 0x89, 0x01, 0x20},
                   -1,
                   {"Raw:  351020304567890120 ", "IMEI: 351020-30-456789-01-2 ", " ",
                    "Decomposed: ", "FAC: 351020 ", "TAC: 30 ", "SNR: 456789 ", "SVN: 01 ",
                    "CD:  2 "}},
        DecodeCase{"KeyReleaseCode", 0x14, {0x85}, -1, {"Keycode: FIVE_KEY_OUT (0x85) "}},
        DecodeCase{"KeyPressCode", 0x14, {0x13}, -1, {"Keycode: VOL_UP_KEY_IN (0x13) "}},
        DecodeCase{"KeyOutsideTable", 0x14, {0x14}, -1, {"Keycode: Unknown (0x14) "}},
        DecodeCase{"KeypadWithoutData", 0x14, {0x05}, 0, {}},
        DecodeCase{"GainStageProfileOfFourBytes",
                   0x10,
                   {0x01, 0x02, 0x80, 0xFF},
                   -1,
                   {"  0x0201 - 0xFF80 (-1.128)", "  0x0000 - 0x0000 (0.0)",
                    "  0x0000 - 0x0000 (0.0)", "  0x0000 - 0x0000 (0.0)", "  0x0000 - 0x0000 (0.0)",
                    "  0x0000 - 0x0000 (0.0)", "  0x0000 - 0x0000 (0.0)",
                    "  0x0000 - 0x0000 (0.0)"}},
        DecodeCase{"CcxoProfileOfSixBytes",
                   0x0F,
                   {0x01, 0x00, 0x38, 0xFF, 0x02, 0x00},
                   -1,
                   {"  0x0001 - 0xFF38 (-200)", "  0x0002 - 0x0000 (0)"}},
        DecodeCase{"RfStatus",
                   0x11,
                   RF_STATUS,
                   -1,
                   {"RF mode: 2", "Channel: 62", "Transmit power: 5",
                    "Tx parameters: 0x0201 0x0403 0x0605 0x0807 0x0a09",
                    "Tx Q I Imbalance: -1 2 -128 ", "VCXO DAC: 0x1234 ",
                    "VCXO polynomial: 0x0011 0x0022 0x0033 0x0044 0xaa5...",
                    "Rx gain code: 0xabcd ", "EEPROM calibration data corrupt "}},
        DecodeCase{"RfStatusCalibrationGood",
                   0x11,
                   RF_STATUS_GOOD,
                   2,
                   {"RF mode: 0", "Channel: 1", "Transmit power: 0",
                    "Tx parameters: 0x0000 0x0000 0x0000 0x0000 0x0000", "Tx Q I Imbalance: 0 0 0 ",
                    "VCXO DAC: 0x0000 ", "VCXO polynomial: 0x0000 0x0000 0x0000 0x0000 0x000...",
                    "Rx gain code: 0x0000 ", "EEPROM calibration data OK "}},
        DecodeCase{"AudioStatus",
                   0x21,
                   {1, 2, 3},
                   -1,
                   {"Alerter mode: 1 ", "Audio mode: 2 ", "Loopback configuration: 3 "}},
        DecodeCase{"RtcRead",
                   0x29,
                   {0xCF, 0x07, 12, 31, 23, 59, 58},
                   -1,
                   {"RTC DATA year: 1999 ", "RTC DATA months: 12 ", "RTC DATA days: 31 ",
                    "RTC DATA hours: 23 ", "RTC DATA mins: 59 ", "RTC DATA secs: 58 "}},
        DecodeCase{"AlarmRinging", 0x2A, {1}, -1, {"* Alarm is ringing * "}},
        DecodeCase{"AlarmSilent", 0x2A, {0}, -1, {"* Silence is in the air * "}},
        DecodeCase{"AlarmInvalid", 0x2A, {7}, -1, {"* Invaild data set* "}},
        DecodeCase{"BatteryAdc", 0x2C, {0x9A}, -1, {"Battery ADC value: 154 "}},
        DecodeCase{"EepromOffset",
                   0x51,
                   {0xA0, 0x01, 0x02, 0x00},
                   -1,
                   {"E2P DATA Offset: 0x1a0", "E2P DATA Size  : 0x2"}},
        DecodeCase{"EepromBytesOffsetOnly", 0x53, {0x10, 0x00}, -1, {"E2P DATA Offset: 10"}},
        DecodeCase{"EepromBytes",
                   0x53,
                   {0x10, 0x00, 0x67, 0x27},
                   -1,
                   {"E2P DATA Offset: 10", "E2P DATA[0] : 67", "E2P DATA[1] : 27"}},
        DecodeCase{"EepromBytesShort", 0x53, {0x10}, -1, {"E2P DATA Offset: 10"}},
        DecodeCase{"CommunicationsErrorByte",
                   0x00,
                   {0x7F},
                   -1,
                   {"Handset could not process incoming data byte (0x7f..."}},
        DecodeCase{"CommunicationsErrorPacket",
                   0x00,
                   {},
                   -1,
                   {"Handset could not process incoming data packet"}},
        DecodeCase{"CommandWithoutDecoder", 0x01, {1, 2, 3}, -1, {}},
        DecodeCase{"CommandAboveTable", 0x60, {1, 2, 3}, -1, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CommandTables, NamesErrorsAndKeysAreComplete) {
    // Codes without a command hold an empty string, not a null pointer, so the table can be
    // printed for any index below COMMAND_COUNT.
    for (int c = 0; c < COMMAND_COUNT; ++c) ASSERT_NE(COMMAND_DESCRIPTION[c], nullptr) << c;
    EXPECT_STREQ(COMMAND_DESCRIPTION[0x00], "Communications Error");
    EXPECT_STREQ(COMMAND_DESCRIPTION[0x0F], "Recover CCXO frequnecy error profile");
    EXPECT_STREQ(COMMAND_DESCRIPTION[0x35], "HARDWARE RESET");
    EXPECT_STREQ(COMMAND_DESCRIPTION[0x36], "");
    EXPECT_STREQ(COMMAND_DESCRIPTION[0x50], "");
    EXPECT_STREQ(COMMAND_DESCRIPTION[0x51], "READ EEPROM_OFFSET");
    EXPECT_STREQ(COMMAND_DESCRIPTION[0x55], "READ GPIO STATE");
    EXPECT_STREQ(COMMAND_DESCRIPTION[0x5B], "");
    // The codes 0x00 to 0x35 have no gap; 0x36 is the first with an empty name.
    for (int c = 0; c <= 0x35; ++c) EXPECT_STRNE(COMMAND_DESCRIPTION[c], "") << c;

    // Unlike the commands, the error table may not have empty entries.
    for (int e = 0; e < ERROR_COUNT; ++e) {
        ASSERT_NE(ERROR_MESSAGE[e], nullptr) << e;
        EXPECT_STRNE(ERROR_MESSAGE[e], "") << e;
    }
    EXPECT_STREQ(ERROR_MESSAGE[0x08], "NV write error");
    EXPECT_STREQ(ERROR_MESSAGE[0x1F], "Invalid baud");
    EXPECT_STREQ(ERROR_MESSAGE[0x2F], "PMIC error");

    // Presses fill entries 0 to 19 and releases entries 20 to 39 in the same key order, with 0x80
    // added to the code. For k = 5 the press is entry 5 with code 0x05 and the release is entry 25
    // with code 0x85, FIVE_KEY_OUT.
    for (int k = 0; k < 20; ++k) {
        const key_lookup_entry &press = KEY_LOOKUP[k], &release = KEY_LOOKUP[k + 20];
        EXPECT_EQ(press.code, k);
        EXPECT_EQ(release.code, k + 0x80);
        std::string name = press.string;
        ASSERT_EQ(name.substr(name.size() - 3), "_IN");
        // The two names differ in their ending alone: VOL_UP_KEY_IN has to pair with
        // VOL_UP_KEY_OUT.
        EXPECT_EQ(std::string(release.string), name.substr(0, name.size() - 3) + "_OUT");
    }
}

TEST_F(DecodeTest, BaudRateSetupWithoutARateChangesNothing) {
    // Puts the line into a known state, so that the comparison below does not depend on an earlier
    // test.
    BAUDSET(19200);
    COMPARM(0, 1, 8);
    const UartRegisters_s before = uart_regs;
    // Programming the port again with the same values would leave the registers equal; the call
    // count shows that too.
    const int configured = serial_.configure_calls;
    DESIRED_BAUD_RATE = 0;
    BAUD_RATE = 0;
    EXPECT_EQ(decode(0x1C, {}), Lines{});
    EXPECT_EQ(uart_regs.dll, before.dll);
    EXPECT_EQ(uart_regs.lcr, before.lcr);
    EXPECT_EQ(serial_.configure_calls, configured);
    EXPECT_EQ(BAUD_RATE, 0);
}

TEST_F(DecodeTest, AcceptedBaudRateSetupSwitchesThePortAndProgramsTheLineAgain) {
    DESIRED_BAUD_RATE = 9600;
    BAUD_RATE = 0;
    decode(0x1C, {}, -1, 0x1F); // refused by the handset: no switch
    EXPECT_EQ(BAUD_RATE, 0);

    // DESIRED_BAUD_RATE is still 9600 after the refusal, so the same request takes effect once the
    // error is 0.
    EXPECT_EQ(decode(0x1C, {}), Lines{});
    EXPECT_EQ(BAUD_RATE, 9600);
    // The divisor is 115200 / 9600 = 12, which fits the low byte and leaves the high byte 0.
    EXPECT_EQ(uart_regs.dll, 12);
    EXPECT_EQ(uart_regs.dlm, 0);
    EXPECT_EQ(uart_regs.lcr, 0x03); // divisor latch deselected, 8N1
    EXPECT_EQ(serial_.format.baud, 9600);
    // The rates and the line settings are global, so 9600 must not remain for the tests that
    // follow.
    DESIRED_BAUD_RATE = 0;
    BAUD_RATE = 0;
    BAUDSET(19200);
    COMPARM(0, 1, 8);
}

TEST_F(DecodeTest, DownloadWithAnErrorWritesNoFileAndNoLine) {
    TempCwd cwd;
    // Long enough that the same download without an error would go on to ask for a file name, so
    // the missing line and file are due to the error code.
    std::vector<uint8_t> block(178, 0x11);
    // Eight bytes are the seven letters and the closing zero.
    std::memcpy(block.data(), "KVBZ730", 8);
    EXPECT_EQ(decode(0x03, block, -1, 0x0A), Lines{});
    EXPECT_EQ(decode(0x2D, {1, 2, 3, 4, 5, 6, 7, 8}, -1, 0x09), Lines{});
    // The current folder is a temporary one, so a file written under a relative name would show up
    // here.
    EXPECT_TRUE(std::filesystem::is_empty(cwd.dir()));
    EXPECT_TRUE(keys_.keys.empty());
}

TEST_F(DecodeTest, DownloadShowsTheRadioNameUpToTheReceivedBytes) {
    TempCwd cwd;
    type({plat::KEY_ESC}); // the file-name box is left without a name
    std::vector<uint8_t> block(120, 0);
    std::memcpy(block.data(), "KVBZ730", 8);
    Lines lines = decode(0x03, block);
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Data ready from radio <KVBZ730>");

    // A name without its zero byte ends with the received data.
    const std::vector<uint8_t> cut = {'K', 'V', 'B', 'Z', '7', '3', '0', 'X'};
    // The buffer holds all eight letters but the length says four, so the name must end at KVBZ
    // and not run on into the bytes behind it.
    lines = decode(0x03, cut, 4);
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Data ready from radio <KVBZ>");
}

// Whatever a caller passes as the length, decoding reads nothing outside the 256-byte buffer
// (AddressSanitizer builds catch any read past it).
TEST_F(DecodeTest, NoDecoderReadsPastTheReceiveBuffer) {
    TempCwd cwd;
    // A heap block of exactly this size lets AddressSanitizer notice a read of the very next byte.
    auto buffer = std::make_unique<unsigned char[]>(RESPONSE_BUFFER_SIZE);
    // The factor 31 is odd, so 256 successive bytes all differ and zeros are rare: the first is at
    // i = 231. A decoder that looks for a closing zero therefore gets no early stop.
    for (size_t i = 0; i < RESPONSE_BUFFER_SIZE; ++i) buffer[i] = (unsigned char)(i * 31 + 7);
    MsgBuffer<256> scratch;
    // Runs from no data to 255, the largest length one byte can carry, with short responses and
    // values next to a limit between them.
    for (int n : {0, 1, 2, 31, 32, 253, 255}) {
        for (int command = 0; command < 256; ++command) {
            // These two downloads open the file-name box once they have enough data, so a key is
            // queued for just those passes. If either limit changes in the decoder, this condition
            // has to follow.
            const bool asks_name = (command == 0x03 && n >= 116) || (command == 0x2D && n >= 8);
            if (asks_name) type({plat::KEY_ESC});
            // The text is appended to, so without this the output of 7 x 256 = 1792 passes would
            // pile up in 256 bytes.
            scratch[0] = 0;
            DISPLAY_COMMAND_DATA((unsigned char)command, buffer.get(), (unsigned char)n, 0,
                                 scratch.bytes());
            // strnlen() returns the full size when it finds no zero, so this demands that the text
            // ends inside its buffer.
            ASSERT_LT(strnlen(scratch, scratch.size()), scratch.size());
        }
    }
    // A key left over would mean that a file-name box expected above did not open.
    EXPECT_TRUE(keys_.keys.empty());
}

} // namespace
