// The simulated automation jig ("--jig sim"). It behaves like an operator-less jig with an
// endless supply of boards: each time the station writes its ready code 0x03 to the output
// port, the jig loads a board, which takes one poll, and then presses start - the input port
// reads 0x01 exactly once, on the second read after the ready code; every other read is 0x00.
// Everything written to the output port is recorded, and the verdicts (0x06 passed, 0x0A
// failed) separately.
#pragma once
#include "platform/ioport.h"
#include <memory>
#include <vector>

namespace sim {

struct SimJig final : plat::IoPorts {
    SimJig();
    ~SimJig() override;
    uint8_t in(int port) override;
    void out(int port, uint8_t value) override;

    std::vector<uint8_t> outputs;  // every value written to the output port, in order
    std::vector<uint8_t> verdicts; // the 0x06 / 0x0A values among them
    int starts = 0;                // start signals given

  private:
    int reads_since_ready_ = -1; // -1: no board waiting for start
};

std::unique_ptr<plat::IoPorts> open_sim_jig();
// The "sim" row of the jig ports.
extern const plat::IoPortsKind JIG_KIND;
SimJig *active_jig(); // the simulated jig opened last and still open, or null

} // namespace sim
