// Supply control on the simulated supply and on a recording bus: command texts per model,
// the pauses, the current readings and the failures.
#include "bench_fixture.h"
#include "instruments/transport_select.h"
#include "platform/keys.h"
#include "sim/sim_supply.h"
#include "sim/world.h"
#include "station/backends.h"
#include "station/equipment.h"
#include <cmath>
#include <cstring>

using namespace instruments;
using sim::sim_supply;

namespace {

// One supply model in one call style: notepc 0 goes through the HP-IB calls, 1 through NI-488.2.
// query_wait is the pause in milliseconds that a reading takes besides the 100 of its query
// command.
struct ModelCase {
    int16_t supply;
    int16_t notepc;
    std::vector<std::string> setup; // everything SETUP_EQUIP sends
    const char *query;
    int64_t query_wait;
};

// Both call styles of a model expect the same texts and pauses, so the style may change how a
// command travels but not what the supply receives.
const ModelCase MODEL_CASES[] = {
    {0, 0, SETUP_6632, "IOUT?", 50},      {0, 1, SETUP_6632, "IOUT?", 50},
    {1, 0, SETUP_3632, "MEAS:CURR?", 60}, {1, 1, SETUP_3632, "MEAS:CURR?", 60},
    {7, 0, SETUP_3632, "MEAS:CURR?", 60}, // any model number but 0 is the HP3632
};

std::string describe(const ModelCase &c) {
    return "supply " + std::to_string(c.supply) + ", NotePc " + std::to_string(c.notepc);
}

} // namespace

// Starts on the simulated supply, whose state the tests inspect through sim_supply() and
// sim::world(); a test that needs the exact messages replaces it with a recording bus.
class SupplyTest : public BenchTest {
  protected:
    void SetUp() override {
        BenchTest::SetUp();
        use("sim");
    }
    // CONF has to be filled in before the rows are chosen, as choose_bench_rows() takes no
    // arguments. Changing the model later calls for choosing again.
    void choose(const ModelCase &c) {
        CONF.supply = c.supply;
        CONF.NotePc = c.notepc;
        station::choose_bench_rows(); // as after the start-up dialog
    }
    // Opening the port has pauses of its own; they are dropped here so that a test compares only
    // those of the step it runs.
    void open_supply() {
        INITHPIBPORT();
        clock_.delays.clear();
    }
};

TEST_F(SupplyTest, StartUpBringsTheSupplyTo380VoltsOutputOnInLocal) {
    for (const ModelCase &c : MODEL_CASES) {
        use("sim");
        choose(c);
        CONF.Power_s = 1;
        clock_.delays.clear();
        // The trace is not emptied between the cases, so the sends of earlier cases are counted
        // first and cut off the front below.
        const size_t before = bus_sent().size();
        SETUP_EQUIP();
        std::vector<std::string> sent = bus_sent();
        sent.erase(sent.begin(), sent.begin() + (long)before);
        EXPECT_EQ(sent, c.setup) << describe(c);
        EXPECT_EQ(sim_supply().errors, 0) << describe(c);
        EXPECT_DOUBLE_EQ(sim::world().volts, 3.8) << describe(c);
        EXPECT_TRUE(sim::world().output_on) << describe(c);
        EXPECT_DOUBLE_EQ(sim_supply().current_limit, 3.0) << describe(c);
        EXPECT_FALSE(sim_supply().remote) << describe(c); // front panel back in local
        // open 500; each command 100; clear 500; level 1000; local 500
        std::vector<int64_t> waits = {500};
        // The last three set-up commands set the level and are added below; the ones before them
        // are the clear. The HP6632 has five commands, so two pauses of 100 here, the HP3632 four,
        // so one.
        for (size_t i = 0; i + 3 < c.setup.size(); ++i) waits.push_back(100);
        waits.push_back(500);
        waits.insert(waits.end(), {100, 100, 100, 1000, 500});
        EXPECT_EQ(clock_.delays, waits) << describe(c);
    }
    EXPECT_TRUE(drawn(" Please wait. Now setting the equipments ! "));
}

// With Power_s 0 the message is still drawn, but no trace line, no command and no pause may
// follow, so a station without a supply loses no time at start-up.
TEST_F(SupplyTest, WithoutPowerSupplyNothingGoesToTheBus) {
    CONF.Power_s = 0;
    SETUP_EQUIP();
    EXPECT_TRUE(drawn(" Please wait. Now setting the equipments ! "));
    EXPECT_TRUE(trace().empty());
    EXPECT_TRUE(sim_supply().received.empty());
    EXPECT_TRUE(clock_.delays.empty());
}

// Each step runs alone on a fresh bus, and its texts and pauses are compared in full, so an extra
// command fails as surely as a missing one. Empty waits mark the clear, whose pauses depend on the
// number of commands the model needs.
TEST_F(SupplyTest, LevelOutputAndPowerCycleCommandsWithTheirPauses) {
    struct Step {
        const char *what;
        void (*run)();
        std::vector<std::string> sent6632, sent3632;
        std::vector<int64_t> waits;
    } const steps[] = {
        {"CHANGEBATLEV 3.3",
         [] { CHANGEBATLEV("3.3"); },
         {"VSET 3.3", "ISET 3.0", "OUT 1"},
         {"VOLT 3.3", "CURR 3.0", "OUTP ON"},
         {100, 100, 100, 1000}},
        {"OUTPUTON", OUTPUTON, {"OUT 1"}, {"OUTP ON"}, {100, 2000}},
        {"OUTPUTONOFF",
         OUTPUTONOFF,
         {"OUT 0", "OUT 1"},
         {"OUTP OFF", "OUTP ON"},
         {100, 1000, 100, 1000}},
        {"CLEARPWRSUPPLY",
         CLEARPWRSUPPLY,
         {"SYST:LANG COMP", "CLR;OUT 0"},
         {"*RST;*CLS;OUTP OFF"},
         {}},
    };
    for (int16_t model : {0, 1}) {
        for (const Step &s : steps) {
            CONF.supply = model;
            station::choose_bench_rows(); // as after the start-up dialog
            // A fresh bus has an empty record, so what is compared below was sent by this step
            // alone.
            RecordingBus &bus = use_recording_bus();
            open_supply();
            s.run();
            EXPECT_EQ(bus.written, model ? s.sent3632 : s.sent6632) << s.what << " " << model;
            std::vector<int64_t> waits = s.waits;
            // Two commands on the HP6632 give 100, 100, 500; the single one on the HP3632 gives
            // 100, 500.
            if (waits.empty()) { // the clear: one pause per command, then 500
                waits.assign(bus.written.size(), 100);
                waits.push_back(500);
            }
            EXPECT_EQ(clock_.delays, waits) << s.what << " " << model;
        }
    }
}

TEST_F(SupplyTest, ALevelChangeSwitchesOnAnOutputThatWasOff) {
    CONF.supply = 1;
    station::choose_bench_rows(); // as after the start-up dialog
    open_supply();
    // Switched off by a direct command, and checked, because with an output that was already on
    // the test would pass without showing anything.
    TO_HP_PS("OUTP OFF");
    ASSERT_FALSE(sim::world().output_on);
    CHANGEBATLEV("4.2");
    EXPECT_TRUE(sim::world().output_on);
    EXPECT_DOUBLE_EQ(sim::world().volts, 4.2);
}

TEST_F(SupplyTest, AVoltageTextLongerThanFourCharactersIsRefused) {
    RecordingBus &bus = use_recording_bus();
    open_supply();
    // The key is queued before the call, as nothing can type it while CHANGEBATLEV runs.
    type({plat::KEY_ENTER});
    CHANGEBATLEV("3.805"); // would not fit "VSET " and the NUL in 10 bytes
    EXPECT_TRUE(bus.written.empty());
    EXPECT_TRUE(drawn(" Voltage '3.805' refused: more than 4 characters "));
    EXPECT_EQ(clock_.delays.back(), 1000);
    std::vector<TraceLine> t = trace();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back().text,
              "CHANGEBATLEV failed: voltage '3.805' longer than 4 characters, nothing sent");

    CHANGEBATLEV("12.5"); // four characters still fit
    // The refused call left the record empty, so these three are the voltage, current limit and
    // output commands of the second call alone.
    ASSERT_EQ(bus.written.size(), 3u);
    EXPECT_EQ(bus.written[0], "VSET 12.5");
}

TEST_F(SupplyTest, CurrentReadingsOfTheSimulatedHandset) {
    for (const ModelCase &c : MODEL_CASES) {
        use("sim");
        choose(c);
        CONF.Power_s = 1;
        SETUP_EQUIP();
        // SETUP_EQUIP's pauses are dropped, leaving those of the measurement.
        clock_.delays.clear();
        ASSERT_EQ(CURR_MEAS(), 1) << describe(c);
        for (float a : MCURR) {
            EXPECT_GT(a, 0.0078f) << describe(c); // about 8 mA, with a little noise
            EXPECT_LT(a, 0.0082f) << describe(c);
        }
        // Two equal readings would suggest one value copied into several places; the noise makes
        // separate measurements differ.
        EXPECT_NE(MCURR[0], MCURR[1]) << describe(c);
        std::vector<int64_t> waits;
        // Ten readings with two pauses each: 10 x (100 + 50) = 1500 ms on the HP6632 and 10 x (100
        // + 60) = 1600 ms on the HP3632.
        for (int i = 0; i < 10; ++i) waits.insert(waits.end(), {100, c.query_wait});
        EXPECT_EQ(clock_.delays, waits) << describe(c);
        EXPECT_EQ(sim_supply().received.back(), c.query) << describe(c);
    }
}

TEST_F(SupplyTest, TheSimulatedCurrentCanBeSetAndIsZeroWithTheOutputOff) {
    use("sim:current=0.0125");
    // The noise would upset the comparison with exactly 0.0125 below.
    sim_supply().noise_amps = 0;
    open_supply();
    CHANGEBATLEV("3.80");
    ASSERT_EQ(CURR_MEAS(), 1);
    EXPECT_FLOAT_EQ(MCURR[9], 0.0125f);
    OUTPUTONOFF();
    // OUTPUTONOFF ends with the output on again, so the output needs this separate command before
    // a current of zero can be expected.
    TO_HP_PS("OUT 0");
    ASSERT_EQ(CURR_MEAS(), 1);
    EXPECT_FLOAT_EQ(MCURR[0], 0.0f);
    std::string err;
    EXPECT_FALSE(station::select_bus("sim:volts=3", err));
    EXPECT_EQ(
        err,
        "sim: unknown setting 'volts=3' (sim[:current=AMPS][,baseline=AMPS][,address=N[+N...]])");
}

TEST_F(SupplyTest, TheSimulatedBaselineLastsForTheFirstMeasurementOnly) {
    use("sim:current=0.009,baseline=0.002");
    sim_supply().noise_amps = 0;
    open_supply();
    // The baseline covers a whole CURR_MEAS, all ten readings of it, and not just the first query.
    ASSERT_EQ(CURR_MEAS(), 1);
    for (float a : MCURR) EXPECT_FLOAT_EQ(a, 0.002f); // the bench before the handset is in
    ASSERT_EQ(CURR_MEAS(), 1);
    for (float a : MCURR) EXPECT_FLOAT_EQ(a, 0.009f);
    const char *bad[] = {"sim:baseline=x", "sim:current=0.01,volts=1", "sim:current=0.01,",
                         "sim:baseline"};
    // Entry i is the part of bad[i] that the message has to quote: only the offending setting, not
    // the valid one before it. A trailing comma leaves an empty setting, hence the empty text.
    const char *setting[] = {"baseline=x", "volts=1", "", "baseline"};
    for (size_t i = 0; i < std::size(bad); ++i) {
        std::string err;
        EXPECT_FALSE(station::select_bus(bad[i], err)) << bad[i];
        EXPECT_EQ(err, std::string("sim: unknown setting '") + setting[i] +
                           "' (sim[:current=AMPS][,baseline=AMPS][,address=N[+N...]])")
            << bad[i];
    }
}

// Feeds CURR_MEAS scripted replies, so that its number parsing and its handling of failed reads
// are tested apart from the simulated supply.
class CurrentReadingTest : public BenchTest {
  protected:
    // A recording bus whose reads give these replies (a failure where error is set).
    RecordingBus &bus_with(std::vector<RecordingBus::Read> reads, int16_t notepc) {
        CONF.NotePc = notepc;
        station::choose_bench_rows(); // as after the start-up dialog
        // The reference is good until the next call, which replaces this bus; a loop has to take
        // the new one each time round.
        RecordingBus &bus = use_recording_bus();
        bus.reads.assign(reads.begin(), reads.end());
        INITHPIBPORT();
        return bus;
    }
};

// One reply for each of the ten readings. Texts without a number stand among the good ones to show
// that they neither stop the measurement nor disturb their neighbours.
TEST_F(CurrentReadingTest, RepliesAreReadAsNumbersInBothCallStyles) {
    const std::vector<RecordingBus::Read> replies = {
        {BusError::NONE, "0.0123"},
        {BusError::NONE, "1.23E-02"},
        {BusError::NONE, " +1.5e-3"},
        {BusError::NONE, "-0.0004\r"},
        {BusError::NONE, "abc"},
        {BusError::NONE, "0.5 "},
        {BusError::NONE, "0.01"}, // shorter than the reply before: no digits of it are left
        {BusError::NONE, "+8.12345000E-03"}, // longer than the reply before: read in full
        {BusError::NONE, ""},
        {BusError::NONE, "2"},
    };
    const float expected[10] = {0.0123f, 0.0123f, 0.0015f,     -0.0004f, NAN, // "abc": none
                                0.5f,    0.01f,   0.00812345f, NAN,      2.0f};
    for (int16_t notepc : {0, 1}) {
        RecordingBus &bus = bus_with(replies, notepc);
        ASSERT_EQ(CURR_MEAS(), 1) << "NotePc " << notepc;
        for (int i = 0; i < 10; ++i) {
            // NaN compares unequal even to itself, so EXPECT_FLOAT_EQ would fail where no reading
            // is just what is wanted.
            if (std::isnan(expected[i]))
                EXPECT_TRUE(std::isnan(MCURR[i])) << i << " " << notepc;
            else
                EXPECT_FLOAT_EQ(MCURR[i], expected[i]) << i << " " << notepc;
        }
        // Every reading sends its own query, also after a reply that held no number.
        EXPECT_EQ(bus.written, std::vector<std::string>(10, "IOUT?"));
    }
}

// Four good replies and then a time-out: CURR_MEAS returns 0, has sent five queries and leaves the
// last six places of MCURR as they were.
TEST_F(CurrentReadingTest, AFailedReadStopsTheMeasurementAndKeepsTheRest) {
    // The same time-out as each call style words it. The NI-488.2 status is 0x8000 + 0x4000 +
    // 0x0100 = 0xC100, shown as a signed 16-bit number: 49408 - 65536 = -16128.
    struct Case {
        int16_t notepc;
        const char *box;
    } const cases[] = {
        {0, " HPIB error in call to IOENTERS: 4,  Timeout  "},
        {1, " GPIB error in call to ibrd: -16128,  What?  "}, // ERR TIMO CMPL
    };
    for (const Case &c : cases) {
        std::vector<RecordingBus::Read> reads(4, {BusError::NONE, "0.0123"});
        reads.push_back({BusError::TIMEOUT, ""});
        RecordingBus &bus = bus_with(reads, c.notepc);
        // No scripted reply gives -1, so a place that still holds it was not written.
        for (float &m : MCURR) m = -1.0f;
        // Texts of the case before would otherwise be counted among the boxes below.
        clear_texts();
        type({plat::KEY_ENTER}); // the error box waits for a key
        EXPECT_EQ(CURR_MEAS(), 0);
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(MCURR[i], 0.0123f) << i;
        for (int i = 4; i < 10; ++i) EXPECT_FLOAT_EQ(MCURR[i], -1.0f) << i;
        EXPECT_EQ(bus.written.size(), 5u);
        int boxes = 0;
        for (const DrawnText &t : texts()) boxes += t.text == c.box;
        EXPECT_EQ(boxes, 1) << c.box;
        // The queued key is gone, so the box did wait for it.
        EXPECT_TRUE(keys_.keys.empty());
    }
}

TEST_F(CurrentReadingTest, RepliesLongerThanTheBufferAreCutNotOverrun) {
    for (int16_t notepc : {0, 1}) {
        // Each reply is 6 + 200 = 206 characters long. The nines make the value round to 0.0124,
        // while the bare start would read as 0.0123.
        std::vector<RecordingBus::Read> reads(10,
                                              {BusError::NONE, "0.0123" + std::string(200, '9')});
        bus_with(reads, notepc);
        RD_CNT = 100000; // a count beyond the reply buffer is held to it
        ASSERT_EQ(CURR_MEAS(), 1);
        EXPECT_NEAR(MCURR[0], 0.0124f, 1e-7f) << notepc; // its first 20 characters
    }
}

// A reading is the decimal number a reply starts with, read up to the first other character;
// a reply that starts with none, or whose number is not finite as a reading, is no reading
// (NaN): never a current of 0 A.
TEST_F(CurrentReadingTest, ARepliesLeadingDecimalNumberIsItsReadingAndAnythingElseIsNone) {
    // Two measurements of ten replies. "0x10" reads as 0 because the x ends the number, and
    // "1.23E" drops its unfinished exponent. "1e400" and "-1e39" are beyond a float and give no
    // reading, while "3.4E38" still fits. "1e-50" is too small for a float and becomes 0, which
    // counts as a reading.
    const std::vector<std::vector<RecordingBus::Read>> rounds = {
        {{BusError::NONE, "0x10"},
         {BusError::NONE, "nan"},
         {BusError::NONE, "-INF"},
         {BusError::NONE, "1e400"},
         {BusError::NONE, "-1e39"},
         {BusError::NONE, ".5"},
         {BusError::NONE, "1.23E"}, // cut in its exponent
         {BusError::NONE, "+.5e+1"},
         {BusError::NONE, "."},
         {BusError::NONE, "\t2E-3\r\n"}},
        {{BusError::NONE, "0.5A"},
         {BusError::NONE, "1.5e-3x"},
         {BusError::NONE, "1 2"},
         {BusError::NONE, "-0"},
         {BusError::NONE, "+8.12345000E-03\n"},
         {BusError::NONE, "1.e2"},
         {BusError::NONE, "e5"},
         {BusError::NONE, "--1"},
         {BusError::NONE, "3.4E38"},
         {BusError::NONE, "1e-50"}},
    };
    const float NONE = NAN;
    const float expected[2][10] = {
        {0.0f, NONE, NONE, NONE, NONE, 0.5f, 1.23f, 5.0f, NONE, 0.002f},
        {0.5f, 0.0015f, 1.0f, 0.0f, 0.00812345f, 100.0f, NONE, NONE, 3.4e38f, 0.0f},
    };
    // The HP-IB style is enough here; the test of both call styles above covers the other.
    for (size_t r = 0; r < rounds.size(); ++r) {
        bus_with(rounds[r], 0);
        ASSERT_EQ(CURR_MEAS(), 1);
        for (int i = 0; i < 10; ++i) {
            if (std::isnan(expected[r][i]))
                EXPECT_TRUE(std::isnan(MCURR[i])) << rounds[r][i].reply << ": " << MCURR[i];
            else
                EXPECT_FLOAT_EQ(MCURR[i], expected[r][i]) << rounds[r][i].reply;
            // The raw text is kept even where it gave no reading, with its line end. The longest
            // reply here has 16 characters, under the 20 set in RD_CNT, so none is cut.
            EXPECT_STREQ(mcurr_reply[i], rounds[r][i].reply.c_str()) << "kept as read";
        }
    }
}
