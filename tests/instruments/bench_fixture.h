// Fixture of the bench tests: the station fixture (virtual clock, keys, texts), a zeroed
// configuration and GPIB state, the trace going to a file of the test, and a recording bus.
#pragma once
#include "instruments/gpib.h"
#include "instruments/psupply.h"
#include "instruments/transport.h"
#include "station/config.h"
#include "support/process.h"
#include "support/station_fixture.h"
#include <deque>
#include <memory>
#include <string>
#include <vector>

// What the supply set-up sends to each model.
inline const std::vector<std::string> SETUP_6632 = {"SYST:LANG COMP", "CLR;OUT 0", "VSET 3.80",
                                                    "ISET 3.0", "OUT 1"};
inline const std::vector<std::string> SETUP_3632 = {"*RST;*CLS;OUTP OFF", "VOLT 3.80", "CURR 3.0",
                                                    "OUTP ON"};

struct TraceLine {
    long long ms;
    std::string channel, dir, text;
};

// A bus that records every message and answers reads from a script.
struct RecordingBus final : instruments::Transport {
    struct Read {
        instruments::BusError error;
        std::string reply;
    };
    std::vector<std::string> written;
    std::deque<Read> reads; // empty: every read times out
    int local_calls = 0;
    int timeout = instruments::DEFAULT_TIMEOUT_MS;

    std::string name() const override { return "recording"; }
    instruments::BusResult clear_interface() override { return instruments::bus_ok(); }
    void set_timeout_ms(int ms) override { timeout = ms; }
    int timeout_ms() const override { return timeout; }
    instruments::BusResult write(int, const std::string &text) override {
        written.push_back(text);
        return instruments::bus_ok((long)text.size(), true);
    }
    instruments::BusResult read(int, size_t max, std::string &reply) override;
    instruments::BusResult go_to_local(int) override {
        ++local_calls;
        return instruments::bus_ok();
    }
};

class BenchTest : public StationTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    void use(const std::string &given);        // select_bus, the test fails when it cannot
    RecordingBus &use_recording_bus();         // installs a fresh one
    std::vector<TraceLine> trace() const;      // the trace file so far
    void restart_trace();                      // empties it
    std::vector<std::string> bus_sent() const; // texts of the "bus tx" lines
    // Virtual time between each two sends and after the last one that was waited out before
    // the next bus event (checks that every command was followed by its pause).
    std::vector<long long> gaps_after_sends();

    TempDir dir_;
    std::string trace_path_;
    std::unique_ptr<RecordingBus> recording_; // the bus use_recording_bus() installed
};
