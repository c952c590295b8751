/*
 * Joins a handset model to the station's serial interface inside one process: written bytes are
 * fed to the model at once, and its answer waits in a queue until read_byte() takes it. One
 * options object, shared by the process, is handed to the model of each new port, and a global
 * pointer follows the port opened last.
 */
#include "sim/sim_serial.h"
#include <deque>

namespace sim {

namespace {

HandsetModel *g_active = nullptr;

// Carrier is absent: the simulated cable has no modem lines. There is no descriptor to poll,
// so the idle wait asks readable() in short slices.
struct SimSerial final : plat::SerialDevice {
    SimSerial() : model(handset_options()) { g_active = &model; }
    ~SimSerial() override {
        // Closing an older port leaves a newer one's pointer alone: open A, open B, close A, and
        // B's handset is still the active one.
        if (g_active == &model) g_active = nullptr;
    }

    std::string name() const override { return "sim"; }
    void configure(const plat::LineFormat &) override {}
    bool write(const uint8_t *data, size_t n) override {
        std::vector<uint8_t> answer = model.feed(data, n);
        rx.insert(rx.end(), answer.begin(), answer.end());
        return true;
    }
    int read_byte() override {
        if (rx.empty()) return -1;
        int b = rx.front();
        rx.pop_front();
        return b;
    }
    bool readable() override { return !rx.empty(); }
    void drop_input() override { rx.clear(); }
    bool carrier() override { return false; }

    HandsetModel model;
    std::deque<uint8_t> rx;
};

} // namespace

HandsetOptions &handset_options() {
    static HandsetOptions options;
    return options;
}

void reset_handset_options() {
    handset_options() = HandsetOptions{};
}

std::unique_ptr<plat::SerialDevice> open_sim_serial() {
    return std::make_unique<SimSerial>();
}

const plat::SerialKind SERIAL_KIND = {
    .name = "sim",
    .argument = plat::Argument::NONE,
    .open = [](const std::string &, std::string &) { return open_sim_serial(); },
    .usage = "sim",
};

HandsetModel *active_handset() {
    return g_active;
}

} // namespace sim
