// The two call styles on the simulated bus: HP-IB error codes, NI-488.2 status words,
// the console report and the error texts.
#include "bench_fixture.h"
#include "sim/sim_supply.h"
#include <cstring>

using namespace instruments;
using sim::sim_supply;

class HpibTest : public BenchTest {
  protected:
    // The bus is selected after the base SetUp, which removes the installed transport.
    void SetUp() override {
        BenchTest::SetUp();
        use("sim");
    }
};

TEST_F(HpibTest, CallsReturnZeroAndReachTheSupply) {
    EXPECT_EQ(IORESET(7), 0);
    EXPECT_EQ(IOTIMEOUT(7, 5.0), 0);
    // The call takes seconds and the transport keeps milliseconds, so 5.0 must arrive as 5000.
    EXPECT_EQ(transport()->timeout_ms(), 5000);
    const char *cmd = "VSET 3.80;OUT 1";
    // 705 combines select code 7 with bus address 5, while the interface calls take the 7 alone.
    EXPECT_EQ(IOOUTPUTS(705, cmd, (int)std::strlen(cmd)), 0);
    EXPECT_DOUBLE_EQ(sim_supply().volts, 3.8);
    EXPECT_TRUE(sim_supply().output_on);
    EXPECT_EQ(IOLOCAL(705), 0);
    EXPECT_FALSE(sim_supply().remote);
}

TEST_F(HpibTest, EnterStoresTheReplyTerminatedAndItsLength) {
    sim_supply().replies = {"0.0081"};
    char buf[32];
    // The filler shows which bytes the call wrote: the comparison below holds only if a NUL was
    // stored right after the six characters.
    std::memset(buf, 'x', sizeof buf);
    int16_t count = 20;
    ASSERT_EQ(IOENTERS(705, buf, &count), 0);
    EXPECT_EQ(count, 6);
    EXPECT_STREQ(buf, "0.0081");

    sim_supply().replies = {"0.0123456789"};
    std::memset(buf, 'x', sizeof buf);
    count = 4; // a reply longer than the count is cut, and nothing is written past it
    ASSERT_EQ(IOENTERS(705, buf, &count), 0);
    EXPECT_EQ(count, 4);
    // The four characters use up the count, so no NUL is stored after them and the fifth byte
    // keeps its filler. A caller that wants a string needs room beyond the count.
    EXPECT_EQ(std::string(buf, 5), "0.01x");
}

// The call is a plain function pointer, so the lambdas in the table cannot capture anything.
struct CodeCase {
    const char *what;
    int (*call)();
    int code;
};

TEST_F(HpibTest, FailuresGiveTheLibraryCodes) {
    // Static, so that lambdas without captures can reach them. The count is both input and output
    // of IOENTERS, which is why each read case sets it again just before the call.
    static char buf[32];
    static int16_t count;
    const CodeCase cases[] = {
        {"other select code", [] { return IORESET(8); }, 2},
        {"bus address above 30", [] { return IOOUTPUTS(731, "OUT 1", 5); }, 2},
        {"nobody at address 9", [] { return IOOUTPUTS(709, "OUT 1", 5); }, 2},
        {"negative length", [] { return IOOUTPUTS(705, "OUT 1", -1); }, 3},
        {"time-out of no time", [] { return IOTIMEOUT(7, 0.0); }, 3},
        {"no answer", [] { return (count = 20, IOENTERS(705, buf, &count)); }, 4},
        {"count of zero", [] { return (count = 0, IOENTERS(705, buf, &count)); }, 3},
    };
    for (const CodeCase &c : cases) EXPECT_EQ(c.call(), c.code) << c.what;
}

// The time-out runs on the virtual clock, so the difference is exactly 1500 ms and the test does
// not really wait.
TEST_F(HpibTest, NoAnswerWaitsOutTheTimeOutAndIsTraced) {
    EXPECT_EQ(IOTIMEOUT(7, 1.5), 0);
    sim_supply().silent = true;
    IOOUTPUTS(705, "IOUT?", 5);
    char buf[32] = {};
    int16_t count = 20;
    int64_t before = clock_.now_ms();
    EXPECT_EQ(IOENTERS(705, buf, &count), 4);
    EXPECT_EQ(clock_.now_ms() - before, 1500);
    std::vector<TraceLine> t = trace();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].dir, "tx");
    EXPECT_EQ(t[0].text, "IOUT?");
    EXPECT_EQ(t[1].dir, "rx");
    // The failure is traced as a received line: the code 4 followed by its ERRSTR text, whose own
    // blanks separate the two and end the line.
    EXPECT_EQ(t[1].text, "IOENTERS failed: 4 Timeout ");
}

TEST_F(HpibTest, WithoutABusEveryCallIsAnInvalidSelectCode) {
    // SetUp has selected the simulated bus, so it is taken away again here; addresses that worked
    // before then give code 2.
    install_transport(nullptr);
    EXPECT_EQ(IORESET(7), 2);
    EXPECT_EQ(IOOUTPUTS(705, "OUT 1", 5), 2);
    EXPECT_EQ(IOLOCAL(705), 2);
}

TEST(ErrstrTest, TextsOfTheCodes) {
    const char *texts[] = {" No error ",
                           " Unknown error ",
                           " Invalid select code or device address ",
                           " Value out of range ",
                           " Timeout ",
                           " HP-IB must be controller ",
                           " Pass control not permitted ",
                           " Invalid Number ",
                           " Improper addressing ",
                           " File I/O Error "};
    // The index is the code itself, so the order of the texts matters. Codes outside 0 to 9,
    // negative ones included, share one text; -32512 is the status word 0x8100 read as a signed
    // 16-bit number.
    for (int i = 0; i < 10; ++i) EXPECT_STREQ(ERRSTR(i), texts[i]) << i;
    for (int other : {10, -1, -32512, 1000}) EXPECT_STREQ(ERRSTR(other), " What? ") << other;
}

class NiTest : public BenchTest {
  protected:
    void SetUp() override {
        BenchTest::SetUp();
        use("sim");
    }
};

TEST_F(NiTest, NamesOfTheStationAreFoundOthersAreNot) {
    int supply = ibfind("DEV5");
    int other = ibfind("DEV3");
    EXPECT_GT(supply, 0);
    EXPECT_GT(other, 0);
    EXPECT_NE(supply, other);
    // The status globals describe the latest call only, here the successful lookup of DEV3, and
    // are overwritten by the failing one below.
    EXPECT_EQ(ibsta & ni488::ERR, 0);
    EXPECT_LT(ibfind("DEV7"), 0);
    EXPECT_NE(ibsta & ni488::ERR, 0);
    EXPECT_EQ(iberr, ni488::EDVR);
}

TEST_F(NiTest, WriteAndReadSetTheStatusGlobals) {
    int ud = ibfind("DEV5");
    int sta = ibwrt(ud, "IOUT?", 5);
    EXPECT_EQ(sta, ibsta);
    EXPECT_EQ(ibsta & ni488::ERR, 0);
    EXPECT_NE(ibsta & ni488::CMPL, 0);
    EXPECT_EQ(ibcnt, 5);

    sim_supply().replies = {"0.0081"};
    char buf[20];
    // Unlike IOENTERS, ibrd leaves the reply without a terminator, so its end is known from ibcnt
    // alone; the filler behind the six characters proves it.
    std::memset(buf, 'x', sizeof buf);
    sta = ibrd(ud, buf, 20);
    EXPECT_EQ(sta, ibsta);
    EXPECT_EQ(ibsta & ni488::ERR, 0);
    EXPECT_NE(ibsta & ni488::END, 0);
    EXPECT_EQ(ibcnt, 6);
    EXPECT_EQ(std::string(buf, 7), "0.0081x"); // no NUL added, nothing past the reply
}

TEST_F(NiTest, FailuresSetErrAndTheErrorCode) {
    int ud = ibfind("DEV5");
    sim_supply().silent = true;
    char buf[20];
    int sta = ibrd(ud, buf, 20);
    // ERR is bit 0x8000, the sign bit of a 16-bit word, so a failed call can be told by a negative
    // result.
    EXPECT_LT(sta, 0); // the status word, sign-extended from 16 bits
    EXPECT_EQ(ibsta & (ni488::ERR | ni488::TIMO), ni488::ERR | ni488::TIMO);
    EXPECT_EQ(iberr, ni488::EABO);

    // The descriptor still stands for address 5, so moving the simulated instrument leaves the
    // write without a listener.
    sim_supply().address = 9; // nobody at address 5 any more
    ibwrt(ud, "OUT 1", 5);
    EXPECT_NE(ibsta & ni488::ERR, 0);
    EXPECT_EQ(iberr, ni488::ENOL);

    ibwrt(-1, "OUT 1", 5); // what a failed ibfind leaves in P_SUPPLY
    EXPECT_NE(ibsta & ni488::ERR, 0);
    EXPECT_EQ(iberr, ni488::EDVR);
}

TEST_F(NiTest, WithoutABusTheLookupFailsWithNoBoard) {
    install_transport(nullptr);
    EXPECT_LT(ibfind("DEV5"), 0);
    EXPECT_NE(ibsta & ni488::ERR, 0);
    // A missing bus is told apart from an unknown name, which gives EDVR.
    EXPECT_EQ(iberr, ni488::ENEB);
}

// The bits are named from the highest down: 0xC121 is 0x8000 + 0x4000 + 0x0100 + 0x0020 + 0x0001,
// hence ERR TIMO CMPL CIC DCAS.
TEST(GpiberrTest, ReportNamesTheSetBitsAndTheError) {
    struct Case {
        int sta, err, cnt;
        const char *report;
    } const cases[] = {
        {0x8100, 2, 0,
         "ibdev 5 Error\nibsta = &H8100  < ERR CMPL >\niberr = 2 ENOL <No Listener>\n"
         "ibcnt = 0\n\n"},
        {0xC121, 6, 3,
         "ibdev 5 Error\nibsta = &Hc121  < ERR TIMO CMPL CIC DCAS >\n"
         "iberr = 6 EABO <Op. aborted>\nibcnt = 3\n\n"},
        {0x8000, 8, 0, "ibdev 5 Error\nibsta = &H8000  < ERR >\niberr = 8ibcnt = 0\n\n"},
    };
    for (const Case &c : cases) {
        // The cast makes words with the top bit set negative, as they are after a real failure;
        // the report must still show four hex digits.
        ni488::ibsta = (int16_t)c.sta;
        ni488::iberr = (int16_t)c.err;
        ni488::ibcnt = (int16_t)c.cnt;
        testing::internal::CaptureStdout();
        GPIBERR("ibdev 5 Error");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.report);
    }
}
