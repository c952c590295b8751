// Playing a recorded run's exchange back: the handset's answers at their recorded delays, the
// supply's replies and failures, the jig's inputs, and what is told when the station asks
// what the run did not.
#include "platform/trace.h"
#include "sim/replay.h"
#include "support/station_fixture.h"

namespace {

// A run of two requests: VERIFY answered 40 ms after it, the ADC read 25 ms after it, and a
// late byte of the ADC answer the station threw away at 3500 ms.
const char *const TRACE = "# a comment line\n"
                          "100 serial tx 02 0f 01 01 ec\n"
                          "140 serial rx 02\n"
                          "141 serial rx 1f\n"
                          "1000 serial tx 02 0f 2c 01 c1\n"
                          "1025 serial rx 02\n"
                          "3500 serial rx-discarded 55\n"
                          "3600 bus tx VSET 3.5\n"
                          "3700 bus tx MEAS:CURR?\n"
                          "3710 bus rx 0.0115\n"
                          "3800 bus tx MEAS:CURR?\n"
                          "8800 bus rx ibrd failed: ibsta 0xc100 iberr 6\n"
                          "9000 jig rx IN 0x301 = 0x00\n"
                          "9001 jig rx IN 0x301 = 0x01\n"
                          "9002 jig tx OUT 0x300 0x06\n";

struct Told {
    std::vector<std::string> lines;
    sim::ReplayReport report() {
        return [this](const std::string &s) { lines.push_back(s); };
    }
};

std::vector<uint8_t> bytes(std::initializer_list<uint8_t> b) {
    return b;
}

} // namespace

TEST(ReplayTrace, LinesOfTheTraceFormatAreReadAndOthersLeftOut) {
    const auto ev = sim::parse_trace(std::string(TRACE) + "garbage\n12 serial\n");
    ASSERT_EQ(ev.size(), 14u);
    EXPECT_EQ(ev[0].ms, 100);
    EXPECT_EQ(ev[0].channel, "serial");
    EXPECT_EQ(ev[0].dir, "tx");
    EXPECT_EQ(ev[0].data, "02 0f 01 01 ec");
    EXPECT_EQ(ev[10].data, "ibrd failed: ibsta 0xc100 iberr 6");
}

TEST(ReplayTrace, ADamagedTraceIsRefusedAtItsFirstUnreadableLine) {
    std::vector<sim::TraceEvent> ev;
    std::string error;
    ASSERT_TRUE(sim::read_trace(TRACE, ev, error)) << error;
    EXPECT_EQ(ev.size(), 14u);
    EXPECT_EQ(ev[0].line, 2u) << "after the comment";
    // a run's own last line when its capture was full, and a line end of another system
    EXPECT_TRUE(sim::read_trace(std::string(TRACE) + "# the rest was left out\r\n9003 bus rx \r\n",
                                ev, error))
        << error;
    EXPECT_EQ(ev.back().data, "");

    struct Case {
        const char *what, *trace, *told;
    };
    const Case CASES[] = {
        {"empty", "", "line 1 unreadable: the trace is empty"},
        {"comments only", "# nothing\n", "line 1 unreadable: the trace holds no exchange line"},
        {"random bytes", "100 serial tx 02\n\x8f\x03\xe1 z\x01\n",
         "line 2 unreadable: '\\x8f\\x03\\xe1"},
        {"a bad hex digit", "100 serial tx 02 0f 0g 01\n", "line 1 unreadable"},
        {"a signed hex byte", "100 serial rx +f\n", "line 1 unreadable"},
        {"no bytes", "100 serial rx\n", "line 1 unreadable"},
        {"a far-future time", "100 bus tx MEAS:CURR?\n9000000000000 bus rx 0.0014\n",
         "line 2 unreadable: '9000000000000 bus rx 0.0014' (its time is past 604800000 ms)"},
        {"the largest time", "9223372036854775807 bus rx 0.0014\n", "line 1 unreadable"},
        {"a time past the largest", "99999999999999999999999 key rx Enter\n", "line 1 unreadable"},
        {"a negative time", "-100 bus rx 0.0014\n",
         "line 1 unreadable: '-100 bus rx 0.0014' (no time"},
        {"another channel", "100 modem tx ATZ\n", "line 1 unreadable"},
        {"another direction", "100 bus sideways 1\n", "line 1 unreadable"},
        {"a jig access of no form", "5 bus tx X\n9000 jig rx IN 0x301 0x00\n", "line 2 unreadable"},
        {"a jig value past a byte", "9000 jig tx OUT 0x300 0x100\n", "line 1 unreadable"},
        {"a key without its token", "10 key rx\n", "line 1 unreadable"},
    };
    for (const Case &c : CASES) {
        error.clear();
        EXPECT_FALSE(sim::read_trace(c.trace, ev, error)) << c.what;
        EXPECT_EQ(error.rfind(c.told, 0), 0u) << c.what << ": " << error;
        // the lenient reader leaves such lines out and reads no time past the span
        for (const sim::TraceEvent &e : sim::parse_trace(c.trace)) {
            EXPECT_GE(e.ms, 0) << c.what;
            EXPECT_LE(e.ms, sim::MAX_TRACE_MS) << c.what;
        }
    }
}

TEST(ReplayHandset, AnswersEachRequestOfTheRunAtItsRecordedDelayOrAtOnce) {
    for (bool fast : {false, true}) {
        Told told;
        sim::ReplayHandset h(TRACE, fast, 0, told.report());
        EXPECT_EQ(h.requests(), 2u);
        const auto verify = bytes({0x02, 0x0F, 0x01, 0x01, 0xEC});
        // the request arrives in two pieces, as a pty may give it
        h.feed(verify.data(), 2, 5000);
        EXPECT_EQ(h.next_due_ms(), -1) << "nothing before the request is whole";
        h.feed(verify.data() + 2, 3, 5000);
        if (fast) {
            EXPECT_EQ(h.due(5000), bytes({0x02, 0x1F}));
        } else {
            EXPECT_EQ(h.due(5039), bytes({}));
            EXPECT_EQ(h.due(5040), bytes({0x02}));
            EXPECT_EQ(h.due(5041), bytes({0x1F}));
        }
        const auto adc = bytes({0x02, 0x0F, 0x2C, 0x01, 0xC1});
        h.feed(adc.data(), adc.size(), 6000);
        EXPECT_EQ(h.due(fast ? 6000 : 6025), bytes({0x02}));
        // the byte the station threw away comes shortly before it was thrown away in the run,
        // fast or not: earlier it would be read as the answer
        EXPECT_EQ(h.due(6000 + 2500 - 21), bytes({}));
        EXPECT_EQ(h.due(6000 + 2500 - 20), bytes({0x55}));
        EXPECT_EQ(h.differences, 0u);
        EXPECT_TRUE(told.lines.empty());
    }
}

TEST(ReplayHandset, ARequestTheRunDidNotHaveIsToldWithBothAndAnsweredAsTheSimulatorWould) {
    Told told;
    sim::ReplayHandset h(TRACE, true, 0, told.report());
    const auto rtc = sim::request_packet(0x29, {}); // READ RTC where the run had VERIFY
    h.feed(rtc.data(), rtc.size(), 10);
    ASSERT_EQ(told.lines.size(), 1u);
    EXPECT_NE(told.lines[0].find("[" + sim::hex_text(rtc) + "]"), std::string::npos)
        << told.lines[0];
    EXPECT_NE(told.lines[0].find("[02 0f 01 01 ec]"), std::string::npos) << told.lines[0];
    EXPECT_EQ(h.differences, 1u);
    sim::HandsetOptions o;
    o.fixed_volts = 3.8;
    sim::HandsetModel model(o);
    const auto simulated = model.feed(rtc);
    ASSERT_FALSE(simulated.empty());
    EXPECT_EQ(h.due(10).size(), simulated.size());
    // the run's own request still comes next
    const auto verify = bytes({0x02, 0x0F, 0x01, 0x01, 0xEC});
    h.feed(verify.data(), verify.size(), 20);
    EXPECT_EQ(h.due(20), bytes({0x02, 0x1F}));
    EXPECT_EQ(told.lines.size(), 1u);
}

class ReplayEquipment : public StationTest {
  protected:
    void TearDown() override {
        plat::end_capture();
        StationTest::TearDown();
    }
};

TEST_F(ReplayEquipment, TheSupplyRepliesAndFailsAsInTheRunWhileARunIsRecorded) {
    Told told;
    auto bus = sim::open_bus_replay(TRACE, told.report());
    std::string reply;
    // before the run (the station's start-up): the simulated supply, nothing told
    EXPECT_TRUE(bus->write(5, "SYST:LANG COMP").ok());
    plat::begin_capture();
    EXPECT_TRUE(bus->write(5, "VSET 3.5").ok());
    EXPECT_TRUE(bus->write(5, "MEAS:CURR?").ok());
    const int64_t t0 = clock_.now_ms();
    ASSERT_TRUE(bus->read(5, 64, reply).ok());
    EXPECT_EQ(reply, "0.0115");
    EXPECT_EQ(clock_.now_ms() - t0, 10) << "the reply's recorded delay";
    EXPECT_TRUE(bus->write(5, "MEAS:CURR?").ok());
    EXPECT_EQ(bus->read(5, 64, reply).error, instruments::BusError::TIMEOUT);
    EXPECT_TRUE(told.lines.empty());
    // a message the run did not have: told, and the simulated supply answers it
    EXPECT_TRUE(bus->write(5, "VOUT?").ok());
    ASSERT_EQ(told.lines.size(), 1u);
    EXPECT_NE(told.lines[0].find("'VOUT?'"), std::string::npos) << told.lines[0];
    EXPECT_NE(told.lines[0].find("no more messages"), std::string::npos) << told.lines[0];
}

TEST_F(ReplayEquipment, AFarFutureBusReplyIsNoDelayOfTheRun) {
    Told told;
    // the reply's line is no line of a trace: the read fails at the station's own time-out
    // instead of waiting the line's time
    auto bus =
        sim::open_bus_replay("100 bus tx MEAS:CURR?\n9000000000000 bus rx 0.0014\n", told.report());
    bus->set_timeout_ms(30);
    plat::begin_capture();
    EXPECT_TRUE(bus->write(5, "MEAS:CURR?").ok());
    const int64_t t0 = clock_.now_ms();
    std::string reply;
    EXPECT_EQ(bus->read(5, 64, reply).error, instruments::BusError::TIMEOUT);
    EXPECT_LE(clock_.now_ms() - t0, 30);
}

TEST_F(ReplayEquipment, TheJigsInputsHoldBetweenPollsAndAnotherVerdictIsTold) {
    Told told;
    auto jig = sim::open_jig_replay(TRACE, told.report());
    plat::begin_capture();
    EXPECT_EQ(jig->in(0x301), 0x00);
    EXPECT_EQ(jig->in(0x301), 0x01);
    EXPECT_EQ(jig->in(0x301), 0x01) << "a poll more than the run made reads what the last did";
    jig->out(0x300, 0x0A); // the run gave 0x06
    ASSERT_EQ(told.lines.size(), 1u);
    EXPECT_NE(told.lines[0].find("OUT 0x300 0x0a"), std::string::npos) << told.lines[0];
    EXPECT_NE(told.lines[0].find("OUT 0x300 0x06"), std::string::npos) << told.lines[0];
}
