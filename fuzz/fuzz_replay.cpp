// A recorded run's exchange as the replays read it (a trace file or a run's exchanges row, both
// outside input): the lines of the trace format and anything else, played back to a station
// that sends the run's own requests and others. The handset answers the run's first request
// with exactly the bytes that followed it in the run, and the run's requests in turn with the
// answers the run had; the supply's replies fit the reads; the jig reads what the run read.
//
// Input: the trace text up to the first zero byte, then the station's side: lines, each a
// handset request in hex, a bus message or a jig access ("B text", "J IN", "J OUT 0xHH").
#include "fuzz_station.h"
#include "platform/trace.h"
#include "sim/replay.h"
#include <cstdlib>
#include <sstream>
#include <string>

static fuzzst::Station *station;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    station = new fuzzst::Station;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    station->reset();
    const std::string input(reinterpret_cast<const char *>(bytes), size);
    const size_t zero = input.find('\0');
    const std::string trace = input.substr(0, zero);
    const std::string side = zero == std::string::npos ? "" : input.substr(zero + 1);
    size_t told = 0;
    auto report = [&](const std::string &s) {
        if (s.empty()) std::abort();
        ++told;
    };

    // The run's first request and what came after it, as the replay should give it back.
    std::vector<uint8_t> first, after;
    bool seen = false, done = false;
    for (const sim::TraceEvent &ev : sim::parse_trace(trace)) {
        std::vector<uint8_t> b;
        if (ev.channel != "serial" || !sim::hex_bytes(ev.data, b) || b.empty() || done) continue;
        if (ev.dir == "tx") {
            if (seen)
                done = true;
            else
                first = b;
            seen = true;
        } else if (seen && (ev.dir == "rx" || ev.dir == "rx-discarded")) {
            after.insert(after.end(), b.begin(), b.end());
        }
    }
    {
        sim::ReplayHandset h(trace, true, 0, report);
        (void)h.due(INT64_MAX); // what came before the first request
        // a request is only what the framing takes whole: 02, a direction, a command, a length
        const bool framed = first.size() >= 4 && first[0] == 0x02 && first.size() == 4u + first[3];
        if (framed) {
            h.feed(first.data(), first.size(), 1000);
            if (h.due(INT64_MAX) != after || h.differences != 0) std::abort();
        }
        std::istringstream in(side);
        std::string line;
        int64_t now = 2000;
        while (std::getline(in, line)) {
            std::vector<uint8_t> req;
            if (!sim::hex_bytes(line, req)) continue;
            h.feed(req.data(), req.size(), now);
            (void)h.due(now += 7);
            if (h.answered() > h.requests()) std::abort();
        }
    }

    plat::begin_capture(); // the supply and the jig play the run while one is recorded
    auto bus = sim::open_bus_replay(trace, report);
    auto jig = sim::open_jig_replay(trace, report);
    bus->set_timeout_ms(30);
    std::istringstream in(side);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("B ", 0) == 0) {
            (void)bus->write(5, line.substr(2));
            std::string reply;
            const instruments::BusResult r = bus->read(5, 16, reply);
            if (r.ok() && reply.size() > 16) std::abort();
        } else if (line == "J IN") {
            (void)jig->in(0x301);
        } else if (line.rfind("J OUT ", 0) == 0) {
            jig->out(0x300, (uint8_t)std::strtoul(line.c_str() + 6, nullptr, 0));
        }
    }
    plat::end_capture();
    station->reset();
    return 0;
}
