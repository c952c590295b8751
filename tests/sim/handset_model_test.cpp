/*
 * Drives the simulated handset without a port: request bytes go into HandsetModel::feed and the
 * returned bytes are compared with packets built by response_packet. The model keeps what it is
 * told between requests, so many checks write with one command and read back with another. It
 * takes its voltage from the global sim::world() and its time from the installed clock, both of
 * which the fixture sets up and restores. The options object is shared with the test, and changes
 * to it take effect on the next request.
 */
#include "platform/clock.h"
#include "sim/handset.h"
#include "sim/world.h"
#include <gtest/gtest.h>
#include <numeric>

using Bytes = std::vector<uint8_t>;

namespace {

// Adds the bytes modulo 256. A packet with a good checksum gives 0xFF, because its last byte is
// 0xFF minus the sum of the others.
uint8_t sum_of(const Bytes &b) {
    return (uint8_t)std::accumulate(b.begin(), b.end(), 0u);
}

// A handset on a virtual clock, powered at 3.8 V by the simulated supply.
class HandsetModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Time is moved by hand with clock_.advance, so no test has to wait.
        plat::install_clock(&clock_);
        sim::world() = {3.8, true};
    }
    void TearDown() override {
        // The global clock must not go on pointing at clock_, which is destroyed together with the
        // fixture.
        plat::install_clock(nullptr);
        sim::world() = {};
    }
    // Sends one complete request and returns the answer bytes, which are empty when the handset
    // stays silent.
    Bytes ask(uint8_t command, const Bytes &data = {}) {
        return model_.feed(sim::request_packet(command, data));
    }

    plat::VirtualClock clock_;
    // Must stand before model_: members are initialised in the order of their declaration, and the
    // model is given this object.
    sim::HandsetOptions options_;
    sim::HandsetModel model_{options_};
};

// Pads with zeros to the fixed 8 bytes; a text of 8 characters or more gets no terminator.
Bytes text8(const char *s) {
    Bytes b(8, 0);
    for (size_t i = 0; s[i] && i < 8; ++i) b[i] = (uint8_t)s[i];
    return b;
}

} // namespace

TEST(HandsetPackets, RequestAndResponseForms) {
    // The fourth byte counts what follows it: the data and the checksum in a request, and one more
    // for the error byte in a response. The checksum here is 0xFF - (0x02 + 0x0F + 0x01 + 0x01) =
    // 0xEC.
    EXPECT_EQ(sim::request_packet(0x01, {}), (Bytes{0x02, 0x0F, 0x01, 0x01, 0xEC}));
    EXPECT_EQ(sim::request_packet(0x29, {0x00}), (Bytes{0x02, 0x0F, 0x29, 0x02, 0x00, 0xC3}));
    EXPECT_EQ(sim::response_packet(0x01, {}, 0), (Bytes{0x02, 0x1F, 0x01, 0x02, 0x00, 0xDB}));
    EXPECT_EQ(sim::response_packet(0x2C, {0x9A}, 0),
              (Bytes{0x02, 0x1F, 0x2C, 0x03, 0x9A, 0x00, 0x15}));
}

TEST_F(HandsetModelTest, AnswersEveryCommandTheStationSends) {
    const Bytes cal8 = {160, 200, 200, 60, 160, 200, 200, 60};
    // The year goes low byte first: 0xCF, 0x07 is 0x07CF, or 1999.
    const Bytes clock8 = {0x00, 0xCF, 0x07, 12, 31, 23, 59, 58};
    // The rows run in order on one model, and some read back what an earlier one wrote: 0x24 after
    // 0x26, 0x2D after 0x2E, 0x29 after 0x28. Words are low byte first. The answer 0x80, 0xAA is
    // 0xAA80, which is -21888 as a signed word and -85.50 when divided by 256; 0x38, 0xFF is -200.
    const struct {
        uint8_t command;
        Bytes request;
        Bytes data; // expected response data
        uint8_t error;
    } cases[] = {
        {0x01, {}, {}, 0x00},
        {0x04, {}, {}, 0x00},
        {0x37, {}, {}, 0x00},
        {0x2C, {}, {140}, 0x00}, // 3.8 V
        {0x26, {'V', '1', '.', '0', '2'}, {}, 0x00},
        {0x24, {0x67}, text8("V1.02"), 0x00},
        {0x24, {0x00}, text8("V1.02"), 0x00},
        {0x2E, cal8, {}, 0x00},
        {0x2D, Bytes(8, 0), cal8, 0x00},
        {0x28, clock8, {}, 0x00},
        {0x29, {0x00}, {0xCF, 0x07, 12, 31, 23, 59, 58}, 0x00},
        {0x51, {0x00}, {0x00, 0x00, 0x20, 0x00}, 0x00},
        {0x51, {0x16}, {0x16, 0x01, 0x01, 0x00}, 0x00},
        {0x51, {0x42}, {}, 0x2D}, // no such item
        {0x1B, {}, {0x35, 0x10, 0x20, 0x30, 0x45, 0x67, 0x89, 0x01, 0x20}, 0x00},
        {0x0D, {}, {0x80, 0xAA}, 0x00},                       // -85.50
        {0x0E, {}, {0x38, 0xFF}, 0x00},                       // -200 ppb
        {0x60, {}, {}, 0x06},                                 // unknown command
        {0x1C, {0x00}, {}, 0x06},                             // known name, not served
        {0x2E, {1, 2, 3}, {}, 0x07},                          // block must be 8 bytes
        {0x02, Bytes(100, 0), {}, 0x07},                      // NVR block is 142 or 178
        {0x28, {0x01, 0xCF, 0x07, 1, 1, 0, 0, 0}, {}, 0x26},  // scope
        {0x28, {0x00, 0x00, 0x07, 1, 1, 0, 0, 0}, {}, 0x27},  // year 1792
        {0x28, {0x00, 0xCF, 0x07, 13, 1, 0, 0, 0}, {}, 0x28}, // month
        {0x28, {0x00, 0xD0, 0x07, 2, 30, 0, 0, 0}, {}, 0x29}, // 30 Feb 2000
        {0x28, {0x00, 0xCF, 0x07, 1, 1, 24, 0, 0}, {}, 0x2A}, // hour
        {0x28, {0x00, 0xCF, 0x07, 1, 1, 0, 60, 0}, {}, 0x2B}, // minute
        {0x28, {0x00, 0xCF, 0x07, 1, 1, 0, 0, 60}, {}, 0x2C}, // second
        {0x29, {0x01}, {}, 0x26},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "command 0x" << std::hex << (int)c.command);
        const Bytes got = ask(c.command, c.request);
        EXPECT_EQ(got, sim::response_packet(c.command, c.data, c.error));
        // Checks the checksum apart from response_packet, which would hide an error that it shares
        // with the model.
        EXPECT_EQ(sum_of(got), 0xFF);
    }
}

TEST_F(HandsetModelTest, RfStatusAndNvrBlockFollowTheUpload) {
    Bytes block(sim::NVR_SIZE);
    // Every byte up to the 178th differs from its neighbours and none repeats, so a shifted or
    // shortened block cannot pass as the right one.
    std::iota(block.begin(), block.end(), 0);
    block[0] = 'R', block[1] = 'A', block[2] = 'D', block[3] = 0;

    Bytes fresh = ask(0x03);
    // An answer is 4 bytes of header, the data, the error byte and the checksum, so data byte n
    // stands at index 4 + n.
    ASSERT_EQ(fresh.size(), 4 + sim::NVR_SIZE + 2);
    EXPECT_EQ(std::string((const char *)&fresh[4]), "KVB-SIM"); // radio name first
    EXPECT_EQ(ask(0x11)[4 + 30], 0);                            // calibration data not good yet

    EXPECT_EQ(ask(0x02, block), sim::response_packet(0x02, {}, 0));
    EXPECT_EQ(ask(0x03), sim::response_packet(0x03, block, 0));
    const Bytes rf = ask(0x11);
    ASSERT_EQ(rf.size(), 4u + 32 + 2);
    // Data bytes 18 to 27 of the RF status repeat bytes 8 to 17 of the uploaded block.
    EXPECT_EQ(Bytes(rf.begin() + 4 + 18, rf.begin() + 4 + 28),
              Bytes(block.begin() + 8, block.begin() + 18));
    // The same byte was 0 before the upload; it turns to 1 once a block has been stored.
    EXPECT_EQ(rf[4 + 30], 1);

    // The shorter block is valid too, and the stored length must follow the latest upload.
    const Bytes short_block(block.begin(), block.begin() + sim::NVR_SIZE_SHORT);
    EXPECT_EQ(ask(0x02, short_block), sim::response_packet(0x02, {}, 0));
    EXPECT_EQ(model_.state.nvr_length, sim::NVR_SIZE_SHORT);
    EXPECT_EQ(model_.state.nvr_uploads, 2u);
}

TEST_F(HandsetModelTest, ClockRunsOnFromTheSetting) {
    ask(0x28, {0x00, 0xCF, 0x07, 12, 31, 23, 59, 58}); // 1999-12-31 23:59:58
    // The step is in milliseconds: 5.4 s count as 5 whole seconds, so 23:59:58 becomes 00:00:03 on
    // the next day, month and year.
    clock_.advance(5400);
    EXPECT_EQ(ask(0x29, {0x00}), sim::response_packet(0x29, {0xD0, 0x07, 1, 1, 0, 0, 3}, 0));
    EXPECT_EQ(model_.rtc_now(), (std::array<int, 6>{2000, 1, 1, 0, 0, 3}));
}

// A drift far enough back (the simulator takes down to -4000000000 s) puts the clock before
// 1970: it still reads a real date and time of day.
TEST_F(HandsetModelTest, ClockDriftedBackBefore1970) {
    // Before 1970 the split into days and seconds must round down. One second before the epoch is
    // day -1 with 86399 seconds, or 23:59:59; rounding towards zero would give day 0 and a
    // negative time.
    const struct {
        int64_t drift_s;
        std::array<int, 6> reads;
    } cases[] = {
        {-946684800, {1970, 1, 1, 0, 0, 0}}, // the clock starts at 2000-01-01 00:00:00
        {-946684801, {1969, 12, 31, 23, 59, 59}},
        {-978220800, {1969, 1, 1, 0, 0, 0}},
        {-4000000000, {1873, 3, 30, 16, 53, 20}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.drift_s);
        // The drift is applied when the clock is read, so one model serves all rows without being
        // set again.
        options_.rtc_drift_s = c.drift_s;
        const Bytes data = {(uint8_t)(c.reads[0] & 0xFF), (uint8_t)(c.reads[0] >> 8),
                            (uint8_t)c.reads[1],          (uint8_t)c.reads[2],
                            (uint8_t)c.reads[3],          (uint8_t)c.reads[4],
                            (uint8_t)c.reads[5]};
        EXPECT_EQ(ask(0x29, {0x00}), sim::response_packet(0x29, data, 0));
    }
}

TEST_F(HandsetModelTest, EepromWritesAreStoredAndNeverAnswered) {
    for (const sim::EepromItem &item : sim::eeprom_items()) {
        SCOPED_TRACE(item.selector);
        // The board test's write: the offset word, then the item's size in bytes.
        EXPECT_LE(2u + item.size, 250u) << "the write must fit one request packet";
        Bytes write = {(uint8_t)item.offset, (uint8_t)(item.offset >> 8)};
        // The values count up, so bytes that are swapped or read from the wrong offset show. The
        // cast lets them wrap past 0xFF.
        for (unsigned i = 0; i < item.size; ++i) write.push_back((uint8_t)(0x67 + i));
        EXPECT_TRUE(ask(0x52, write).empty());
        EXPECT_EQ(model_.state.eeprom[item.offset], 0x67);
        // The read names an offset and a count, and its answer repeats the offset word before the
        // bytes, which makes it equal to the data of the write.
        EXPECT_EQ(ask(0x53, {write[0], write[1], (uint8_t)item.size}),
                  sim::response_packet(0x53, write, 0));
    }
    EXPECT_TRUE(ask(0x52, {0xFF, 0x01, 1, 2, 3}).empty()); // beyond the end: dropped
    EXPECT_TRUE(ask(0x52, {}).empty());
    EXPECT_EQ(ask(0x53, {0xFF, 0x01, 2}), sim::response_packet(0x53, {}, 0x09));
    // Nothing is left over to spoil the next exchange.
    EXPECT_EQ(ask(0x01), sim::response_packet(0x01, {}, 0));
}

TEST_F(HandsetModelTest, FramingFaultsOfTheRequest) {
    Bytes bad = sim::request_packet(0x2C, {});
    // One flipped bit in the checksum is enough for error 0x04.
    bad.back() ^= 0x10;
    EXPECT_EQ(model_.feed(bad), sim::response_packet(0x2C, {}, 0x04));
    // The fault is answered as soon as the second byte is wrong: the command is given as 0x00 and
    // the byte itself is the data.
    EXPECT_EQ(model_.feed({0x02, 0x1F}), sim::response_packet(0x00, {0x1F}, 0x02));
    // The length counts the checksum, so 0 is impossible and is refused at once, without waiting
    // for more bytes.
    EXPECT_EQ(model_.feed({0x02, 0x0F, 0x01, 0x00}), sim::response_packet(0x01, {}, 0x03));
    // Noise before the header is skipped; a request may come in pieces.
    const Bytes verify = sim::request_packet(0x01, {});
    EXPECT_TRUE(model_.feed({0x00, 0xFF, 0x02, 0x0F, 0x01}).empty());
    EXPECT_EQ(model_.feed({0x01, 0xEC}), sim::response_packet(0x01, {}, 0));
    // A request cut short is forgotten after a pause; the next one is answered alone.
    EXPECT_TRUE(model_.feed({0x02, 0x0F, 0x2E, 0x09, 1, 2}).empty());
    // The cut request announced 9 bytes and sent 2. If it were kept, the bytes of the next request
    // would be taken as its data.
    clock_.advance(1500);
    EXPECT_EQ(model_.feed(verify), sim::response_packet(0x01, {}, 0));
    // Only the two complete requests are recorded, not the faulty ones nor the one cut short.
    EXPECT_EQ(model_.state.commands, (Bytes{0x01, 0x01}));
}

TEST_F(HandsetModelTest, BatteryAdcFollowsTheSupplyVoltage) {
    // Between the points 3.3 V = 160, 3.5 V = 200 and 4.2 V = 60 the reading follows a straight
    // line: 3.85 V is halfway from 3.5 to 4.2, so 130. Beyond the ends the end value holds.
    const struct {
        double volts;
        int reading;
    } cases[] = {{3.3, 160},  {3.5, 200}, {4.2, 60},  {3.4, 180},
                 {3.85, 130}, {3.2, 160}, {3.0, 160}, {5.0, 60}};
    for (const auto &c : cases) {
        sim::world().volts = c.volts;
        EXPECT_EQ(ask(0x2C), sim::response_packet(0x2C, {(uint8_t)c.reading}, 0)) << c.volts;
    }
    options_.adc_curve = {{4.0, 10}, {3.0, 250}}; // any order
    sim::world().volts = 3.5;
    EXPECT_EQ(model_.adc_reading(), 130);
    // A sequence takes precedence over the curve and starts again after its last value.
    options_.adc_sequence = {160, 200, 60};
    EXPECT_EQ(ask(0x2C)[4], 160);
    EXPECT_EQ(ask(0x2C)[4], 200);
    EXPECT_EQ(ask(0x2C)[4], 60);
    EXPECT_EQ(ask(0x2C)[4], 160);
    // A fixed reading takes precedence over the sequence, which is still set.
    options_.adc_fixed = 243;
    EXPECT_EQ(ask(0x2C)[4], 243);
}

TEST_F(HandsetModelTest, UnpoweredHandsetDoesNotAnswer) {
    sim::world().output_on = false;
    EXPECT_TRUE(ask(0x01).empty());
    EXPECT_TRUE(ask(0x2C).empty());
    sim::world() = {1.0, true}; // output on, far too low a voltage
    EXPECT_TRUE(ask(0x01).empty());
    // Bytes heard half powered are not kept: the first request after power-on is answered.
    sim::world() = {3.8, false};
    // Had these two bytes been kept, the next request's 0x02 and 0x0F would be read as a command
    // and a length of 15, and no answer would come.
    model_.feed({0x02, 0x0F});
    sim::world().output_on = true;
    EXPECT_EQ(ask(0x01), sim::response_packet(0x01, {}, 0));

    options_.fixed_volts = 3.5; // the standalone simulator: no supply to follow
    sim::world() = {};
    EXPECT_EQ(ask(0x2C), sim::response_packet(0x2C, {200}, 0));
}

TEST_F(HandsetModelTest, FaultsSpoilTheAnswersTheyAreSetFor) {
    const Bytes good = sim::response_packet(0x01, {}, 0);
    // Taking end() - 1 of an empty vector below would be undefined.
    ASSERT_FALSE(good.empty());
    Bytes bad_sum(good.begin(), good.end() - 1); // all but the checksum byte
    // One less than the right checksum, so the whole packet adds up to 0xFE instead of 0xFF.
    bad_sum.push_back((uint8_t)(good.back() - 1));
    Bytes stray = good;
    stray.insert(stray.begin(), 0x00);
    const struct {
        sim::HandsetFault fault;
        Bytes answer;
    } cases[] = {
        {{.silent = true}, {}},
        {{.bad_checksum = true}, bad_sum},
        {{.stray = true}, stray},
        {{.error = 0x08}, sim::response_packet(0x01, {}, 0x08)},
        {{.bad_checksum = true, .stray = true, .error = 0x05},
         [] {
             // All three faults at once: the error goes into the packet, its checksum is then
             // spoiled, and the stray byte comes before everything.
             Bytes b = sim::response_packet(0x01, {}, 0x05);
             b.back() -= 1;
             b.insert(b.begin(), 0x00);
             return b;
         }()},
    };
    for (const auto &c : cases) {
        // Assigning the whole map drops the fault of the previous case.
        options_.faults = {{0x01, c.fault}};
        EXPECT_EQ(ask(0x01), c.answer);
        EXPECT_EQ(ask(0x04), sim::response_packet(0x04, {}, 0)); // other commands are not hit
    }
    EXPECT_EQ(sum_of(bad_sum), 0xFE);
}

TEST_F(HandsetModelTest, FaultForAllCommandsAndCountedFaults) {
    options_.faults[sim::ALL_COMMANDS].silent = true;
    // The entry replaces the general one altogether: the answer carries the error and is not
    // silenced as well.
    options_.faults[0x2C].error = 0x15; // its own entry wins over the one for all
    EXPECT_TRUE(ask(0x01).empty());
    EXPECT_TRUE(ask(0x04).empty());
    EXPECT_EQ(ask(0x2C), sim::response_packet(0x2C, {140}, 0x15));

    options_.faults = {{0x01, {.silent = true, .times = 2}}};
    EXPECT_TRUE(ask(0x01).empty());
    EXPECT_TRUE(ask(0x01).empty());
    EXPECT_EQ(ask(0x01), sim::response_packet(0x01, {}, 0));
    // The model counts down in the test's own options. The used-up entry stays in the map but no
    // longer has any effect.
    EXPECT_EQ(options_.faults[0x01].times, 0);

    options_.stray_byte = 0xE5;
    options_.faults = {{0x01, {.stray = true}}};
    EXPECT_EQ(ask(0x01)[0], 0xE5);
    // Both faults need an answer to spoil, and this command has none, so not even the stray byte
    // may be sent.
    options_.faults = {{0x52, {.stray = true, .error = 1}}};
    EXPECT_TRUE(ask(0x52, {0x00, 0x00, 0x67}).empty()); // still never answered
}
