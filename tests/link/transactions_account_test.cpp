/*
 * Checks the exchanges built on the packet layer and the readable account they make of a response.
 * HANDLE_DOWNLINK_IO receives one packet, hands back its data and writes the account as lines of
 * text. MOBILUNUSEMSGGETDATACOM clears the port, sends a request and returns the data without
 * touching MSG_BUFF, while MOBILMSGCOM puts its caption and the account into the given text and
 * shows them in a window. The tests queue raw bytes on the memory port or let a scripted handset
 * answer by command.
 */
#include "link/packet.h"
#include "link/transactions.h"
#include "platform/keys.h"
#include "support/handset_packets.h"
#include "support/station_fixture.h"
#include "ui/msgtext.h"
#include <cstring>

namespace {

using Lines = std::vector<std::string>;

class AccountTest : public StationTest {
  protected:
    // Returns the account split into lines. The packet data goes to a local buffer and is dropped;
    // the return code is handed out only when the caller asks for it.
    Lines receive_account(const std::vector<uint8_t> &bytes, unsigned char *result = nullptr) {
        serial_.queue(bytes);
        unsigned char data[256] = {};
        unsigned char r = HANDLE_DOWNLINK_IO((unsigned char *)MSG_BUFF, data);
        if (result) *result = r;
        return tesths::lines_of(MSG_BUFF);
    }
};

// The data byte is shown in decimal: 0x9A is 9 * 16 + 10 = 154.
TEST_F(AccountTest, ValidResponseGivesBannerCommandDataAndErrorLines) {
    unsigned char r = 0;
    EXPECT_EQ(receive_account(tesths::response(0x2C, {0x9A}), &r),
              (Lines{"-- Downlink --", "COMMAND: READ BATT ADC", "Battery ADC value: 154 ",
                     "Command OK "}));
    EXPECT_EQ(r, 1);
}

struct AccountCase {
    const char *name;
    uint8_t command;
    uint8_t error;
    Lines lines;
};

class AccountCaseTest : public AccountTest, public ::testing::WithParamInterface<AccountCase> {};

// The result is 1 for the rows with an error byte too: it says that a packet was received, not
// that the handset carried out the command.
TEST_P(AccountCaseTest, Lines) {
    const AccountCase &c = GetParam();
    unsigned char r = 0;
    EXPECT_EQ(receive_account(tesths::response(c.command, {}, c.error), &r), c.lines);
    EXPECT_EQ(r, 1);
}

// The rows sit at the edges of the name tables: error 0x2F still has a text while 0x30 is reported
// as unknown. An unknown command replaces the COMMAND line but the error line still follows, and a
// command with an empty name keeps its bare prefix.
INSTANTIATE_TEST_SUITE_P(
    Accounts, AccountCaseTest,
    ::testing::Values(
        AccountCase{"NvWriteError",
                    0x2E,
                    0x08,
                    {"-- Downlink --", "COMMAND: STORE BATT CAL DATA", "ERROR: NV write error "}},
        AccountCase{"LastErrorCode",
                    0x01,
                    0x2F,
                    {"-- Downlink --", "COMMAND: Verify handset present", "ERROR: PMIC error "}},
        AccountCase{"UnknownErrorByte",
                    0x01,
                    0x30,
                    {"-- Downlink --", "COMMAND: Verify handset present",
                     "Downlink data contains unknown error byte (0x30) "}},
        AccountCase{"UnknownCommandByte",
                    0x60,
                    0x00,
                    {"-- Downlink --", "Downlink data contains unknown command byte (0x60)",
                     "Command OK "}},
        AccountCase{"LastCommandByte", 0x5B, 0x00, {"-- Downlink --", "COMMAND: ", "Command OK "}},
        AccountCase{
            "CommandWithEmptyName", 0x37, 0x00, {"-- Downlink --", "COMMAND: ", "Command OK "}}),
    [](const auto &info) { return std::string(info.param.name); });

// The checksum is one too low, so the packet is rejected and no banner or command line appears. r
// starts at 1 so that the 0 must come from the call.
TEST_F(AccountTest, FailedReceptionLeavesOnlyTheReceiverLines) {
    unsigned char r = 1;
    EXPECT_EQ(receive_account({0x02, 0x1F, 0x01, 0x02, 0x00, 0xDA}, &r),
              (Lines{"ERROR: Invalid data packet checksum (0xda)"}));
    EXPECT_EQ(r, 0);
}

TEST_F(AccountTest, SilentFormClearsThePortSendsAndReturnsTheData) {
    // Left in the port, this byte would be read as the header of the first answer and fail it.
    serial_.queue({0x55}); // a stale byte from an earlier exchange
    tesths::ScriptedHandset handset(serial_);
    handset.answer(0x2E, {}, 0x08);
    handset.answer(0x29, {0xCF, 0x07, 3, 15, 9, 42, 17});
    const unsigned char block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char updata[256] = {};

    EXPECT_EQ(MOBILUNUSEMSGGETDATACOM("store", 0x2E, block, updata, 8), 1); // error code inside
    // Counted after the first call alone, so this one discard belongs to the store request.
    EXPECT_EQ(serial_.discards, 1);
    const unsigned char zero = 0;
    EXPECT_EQ(MOBILUNUSEMSGGETDATACOM("rtc", 0x29, &zero, updata, 1), 1);
    const unsigned char rtc[7] = {0xCF, 0x07, 3, 15, 9, 42, 17};
    EXPECT_EQ(0, std::memcmp(updata, rtc, 7));

    ASSERT_EQ(handset.requests.size(), 2u);
    EXPECT_EQ(handset.requests[0].data, std::vector<uint8_t>(block, block + 8));
    EXPECT_STREQ(MSG_BUFF, ""); // nothing of the account reaches the shown text
}

// The request does go out; the 0 comes from the silence after it.
TEST_F(AccountTest, SilentFormWithoutAResponseFails) {
    unsigned char updata[256] = {};
    EXPECT_EQ(MOBILUNUSEMSGGETDATACOM("verify", 0x01, nullptr, updata, 0), 0);
    EXPECT_EQ(serial_.tx, (std::vector<uint8_t>{0x02, 0x0F, 0x01, 0x01, 0xEC}));
}

// 251 is one byte over the limit. The virtual clock has not moved, so the call returned before any
// wait for an answer.
TEST_F(AccountTest, SilentFormRefusesAnOverlongPayloadWithoutWaiting) {
    unsigned char payload[255] = {}, updata[256] = {};
    const int64_t start = clock_.now_ms();
    EXPECT_EQ(MOBILUNUSEMSGGETDATACOM("eeprom", 0x52, payload, updata, 251), 0);
    EXPECT_TRUE(serial_.tx.empty());
    EXPECT_EQ(clock_.now_ms(), start);
}

// A long profile or EEPROM dump fills the text up to its end and never beyond it.
TEST_F(AccountTest, LongResponsesStayInsideTheirText) {
    // 253 bytes is the most one response can carry, which gives the longest account for these
    // commands.
    std::vector<uint8_t> dump(253);
    for (size_t i = 0; i < dump.size(); ++i) dump[i] = (uint8_t)i;

    for (uint8_t command : {0x0F, 0x53}) {
        // Emptied for each command, so text left by the previous one cannot count towards the
        // length measured below.
        MSG_BUFF[0] = 0;
        Lines lines = receive_account(tesths::response(command, dump));
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "-- Downlink --");
        // A length below the buffer size means the terminator is inside it; the next check makes
        // sure the text was not cut far too early.
        EXPECT_LT(std::strlen(MSG_BUFF), sizeof MSG_BUFF);
        EXPECT_GT(std::strlen(MSG_BUFF), sizeof MSG_BUFF - 60); // filled up to the end
    }

    // The silent form's 256-byte scratch text is filled the same way.
    tesths::ScriptedHandset handset(serial_);
    handset.answer(0x53, dump);
    unsigned char updata[256] = {};
    EXPECT_EQ(MOBILUNUSEMSGGETDATACOM("dump", 0x53, nullptr, updata, 0), 1);
    // The last data byte arrives even though the scratch text has no room for the full account:
    // cutting the text does not cut the data.
    EXPECT_EQ(updata[252], 252);
}

class ShownTransactionTest : public StationTest {};

TEST_F(ShownTransactionTest, AccountIsShownInTheMessageWindow) {
    tesths::ScriptedHandset handset(serial_);
    handset.answer(0x2C, {0x9A});
    // The key is queued before the call because the window takes it before the call returns; the
    // empty key list at the end shows it was used.
    type({plat::KEY_ENTER});
    MOBILMSGCOM(MSG_BUFF, "Sending read ADC value read command to handset", 0x2C, nullptr, 0);
    EXPECT_EQ(tesths::lines_of(MSG_BUFF),
              (Lines{"Sending read ADC value read command to handset", "-- Downlink --",
                     "COMMAND: READ BATT ADC", "Battery ADC value: 154 ", "Command OK "}));
    EXPECT_EQ(serial_.discards, 0); // the shown form does not clear the port
    EXPECT_TRUE(shown("Downlink massage"));
    for (const std::string &line : tesths::lines_of(MSG_BUFF)) EXPECT_TRUE(shown(line)) << line;
    EXPECT_TRUE(keys_.keys.empty());
}

// The refusal takes the place of the account under the caption, and it is shown in the window like
// one, so a key is queued here too.
TEST_F(ShownTransactionTest, OverlongPayloadIsReportedAndNotSent) {
    unsigned char payload[255] = {};
    type({plat::KEY_ENTER});
    MOBILMSGCOM(MSG_BUFF, "Writing EEPROM", 0x52, payload, 255);
    EXPECT_EQ(tesths::lines_of(MSG_BUFF),
              (Lines{"Writing EEPROM", "ERROR: Request data too long (255 bytes)"}));
    EXPECT_TRUE(serial_.tx.empty());
    EXPECT_TRUE(shown("ERROR: Request data too long (255 bytes)"));
}

} // namespace
