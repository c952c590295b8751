// The station's own time per handset transaction: building and writing the request, reading
// and checking the response byte by byte, decoding it into the message text. The handset is
// an in-memory port that answers at once, so what is measured is what the station adds to
// the time the bytes spend on the wire (reported as wire_ms: 10 bits a byte at 19200 baud).
#include "link/commands.h"
#include "link/packet.h"
#include "link/transactions.h"
#include "platform/memory_serial.h"
#include "sim/handset.h"
#include "ui/msgtext.h"
#include <benchmark/benchmark.h>
#include <cstdint>
#include <vector>

namespace {

struct Handset {
    plat::MemorySerial port;
    std::vector<uint8_t> answer;
    size_t request_bytes = 0;

    Handset(uint8_t command, std::vector<uint8_t> data)
        : answer(sim::response_packet(command, data, 0)) {
        port.responder = [this](plat::MemorySerial &p, const std::vector<uint8_t> &req) {
            request_bytes = req.size();
            p.tx.clear();
            p.queue(answer);
        };
        plat::install_serial(&port);
    }
    ~Handset() { plat::install_serial(nullptr); }

    void report(benchmark::State &state) const {
        const double bytes = (double)(request_bytes + answer.size());
        state.counters["wire_ms"] = bytes * 10.0 / 19200.0 * 1000.0;
    }
};

// One exchange as the shown form does it, without the window.
void exchange(benchmark::State &state, uint8_t command, std::vector<uint8_t> data,
              const unsigned char *payload, unsigned char n) {
    Handset handset(command, std::move(data));
    unsigned char receive[RESPONSE_BUFFER_SIZE];
    for (auto _ : state) {
        MSG_BUFF[0] = 0;
        SEND_PACKET(command, payload, n);
        HANDLE_DOWNLINK_IO(reinterpret_cast<unsigned char *>(MSG_BUFF), receive);
        benchmark::DoNotOptimize(MSG_BUFF[0]);
    }
    handset.report(state);
}

void BM_VerifyHandset(benchmark::State &state) {
    exchange(state, 0x01, {}, nullptr, 0);
}

void BM_RfStatus(benchmark::State &state) {
    exchange(state, 0x11, std::vector<uint8_t>(32, 0x5A), nullptr, 0);
}

void BM_EepromDump253Bytes(benchmark::State &state) {
    std::vector<uint8_t> dump(253);
    for (size_t i = 0; i < dump.size(); ++i) dump[i] = (uint8_t)i;
    exchange(state, 0x53, dump, nullptr, 0);
}

void BM_StoreBatteryCalibrationSilent(benchmark::State &state) {
    Handset handset(0x2E, {});
    const unsigned char block[8] = {0x2C, 0x81, 0x00, 0xFF, 0x10, 0x20, 0x30, 0x40};
    unsigned char updata[RESPONSE_BUFFER_SIZE];
    for (auto _ : state)
        benchmark::DoNotOptimize(MOBILUNUSEMSGGETDATACOM("store", 0x2E, block, updata, 8));
    handset.report(state);
}

BENCHMARK(BM_VerifyHandset);
BENCHMARK(BM_RfStatus);
BENCHMARK(BM_EepromDump253Bytes);
BENCHMARK(BM_StoreBatteryCalibrationSilent);

} // namespace

BENCHMARK_MAIN();
