/*
 * Counts input polls after a ready code to decide when to signal start, records what is written to
 * the output port, and keeps a pointer to the newest jig for active_jig().
 */
#include "sim/jig.h"
#include "platform/jig.h"

namespace sim {

namespace {
constexpr int START_ON_READ = 2; // the board is loaded during the first poll

SimJig *g_active = nullptr;
} // namespace

SimJig::SimJig() {
    g_active = this;
}
SimJig::~SimJig() {
    // A newer jig may have taken the pointer over, so only its current holder clears it.
    if (g_active == this) g_active = nullptr;
}

uint8_t SimJig::in(int port) {
    if (port != JIG_IN_PORT || reads_since_ready_ < 0) return 0x00;
    if (++reads_since_ready_ < START_ON_READ) return 0x00;
    reads_since_ready_ = -1;
    ++starts;
    return JIG_START;
}

void SimJig::out(int port, uint8_t value) {
    if (port != JIG_OUT_PORT) return;
    outputs.push_back(value);
    // A ready code while a board is already loading does not restart the count.
    if (value == JIG_READY && reads_since_ready_ < 0) reads_since_ready_ = 0;
    if (value == JIG_PASS || value == JIG_FAIL) verdicts.push_back(value);
}

std::unique_ptr<plat::IoPorts> open_sim_jig() {
    return std::make_unique<SimJig>();
}
const plat::IoPortsKind JIG_KIND = {
    .name = "sim",
    .argument = plat::Argument::NONE,
    .open = [](const std::string &, std::string &) { return open_sim_jig(); },
    .usage = "sim",
};

SimJig *active_jig() {
    return g_active;
}

} // namespace sim
