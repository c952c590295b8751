// In-memory serial device for tests: what the station writes is recorded, what the test
// queues is read back. An optional responder answers each write (a scripted handset).
#pragma once
#include "platform/serial.h"
#include <deque>
#include <functional>
#include <vector>

namespace plat {

struct MemorySerial final : SerialDevice {
    std::string name() const override { return "memory"; }
    void configure(const LineFormat &fmt) override {
        format = fmt;
        ++configure_calls;
    }
    bool write(const uint8_t *data, size_t n) override;
    int read_byte() override;
    bool readable() override { return !rx.empty(); }
    void drop_input() override {
        rx.clear();
        ++discards;
    }
    bool carrier() override { return dcd; }

    void queue(const std::vector<uint8_t> &bytes) {
        rx.insert(rx.end(), bytes.begin(), bytes.end());
    }

    LineFormat format;
    int configure_calls = 0;
    int discards = 0;
    bool dcd = false;
    std::vector<uint8_t> tx; // every byte written, in order
    std::deque<uint8_t> rx;  // bytes waiting to be read
    // Called after each write with the bytes of that write; may queue a response.
    std::function<void(MemorySerial &, const std::vector<uint8_t> &)> responder;
};

} // namespace plat
