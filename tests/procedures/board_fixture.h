// Fixture of the board test and battery calibration tests: the simulated handset behind the
// in-memory port, the simulated supply on the bus (3.3 V reads 160, 3.5 V 200, 4.2 V 60), the
// default configuration with the supply in use, def.cal and the result directories in a fresh
// start directory, and a jig that records what is written and answers from a script.
#pragma once
#include "platform/ioport.h"
#include "sim/handset.h"
#include "support/station_fixture.h"
#include "support/temp_cwd.h"
#include <deque>
#include <string>
#include <vector>

struct ScriptedJig final : plat::IoPorts {
    std::deque<uint8_t> inputs; // what the input port reads next; empty: 0x00
    std::vector<uint8_t> outputs;
    std::vector<int64_t> output_ms; // virtual time of each output
    int reads = 0;
    uint8_t in(int port) override;
    void out(int port, uint8_t value) override;
};

struct SentPacket {
    uint8_t command;
    std::vector<uint8_t> data;
};

class BoardFixture : public StationTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Every request packet the station sent, in order.
    std::vector<SentPacket> sent() const;
    std::vector<uint8_t> sent_commands() const;
    long count_sent(uint8_t command) const;
    // The readings the handset gives at 3.3, 3.5 and 4.2 V.
    void readings(int off, int talk, int full);
    // Makes a command go unanswered: every time, or the next `times` requests of it.
    void silence(int command, int times = -1);
    // The text of a result line as shown: the step text and its verdict.
    std::string verdict_of(const std::string &line_text) const;
    std::string result_file() const;
    int count_drawn(const std::string &text) const;

    TempCwd cwd_;
    sim::HandsetOptions options_;
    sim::HandsetModel *handset_ = nullptr;
    ScriptedJig jig_;
};
