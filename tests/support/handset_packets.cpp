/*
 * Builds and parses handset packets for tests and plays the handset on a memory serial port. Bytes
 * written to the port reach the responder, which parses them, records the request, finds the
 * handler for its command and queues the answer to be read. Invalid bytes are dropped unrecorded;
 * a request without a handler is recorded but gets no answer.
 */
#include "support/handset_packets.h"
#include "sim/handset.h"

namespace tesths {

std::vector<uint8_t> response(uint8_t command, const std::vector<uint8_t> &data, uint8_t error) {
    return sim::response_packet(command, data, error);
}

bool parse_request(const std::vector<uint8_t> &bytes, Request &out) {
    if (bytes.size() < 5 || bytes[0] != 0x02 || bytes[1] != 0x0F) return false;
    // The length byte counts the data and the checksum: with 2 data bytes it is 3 and the packet
    // has 3 + 4 = 7 bytes.
    if (bytes[3] + 4u != bytes.size()) return false;
    uint8_t sum = 0;
    // The checksum itself is included, and the low byte of the sum must come to 0xFF.
    for (uint8_t b : bytes) sum = (uint8_t)(sum + b);
    if (sum != 0xFF) return false;
    out.command = bytes[2];
    out.data.assign(bytes.begin() + 4, bytes.end() - 1);
    return true;
}

ScriptedHandset::ScriptedHandset(plat::MemorySerial &port) : port_(port) {
    port_.responder = [this](plat::MemorySerial &p, const std::vector<uint8_t> &bytes) {
        Request r;
        if (!parse_request(bytes, r)) return;
        requests.push_back(r);
        auto it = handlers.find(r.command);
        if (it == handlers.end()) return;
        Answer a = it->second(r);
        p.queue(response(r.command, a.data, a.error));
    };
}

ScriptedHandset::~ScriptedHandset() {
    // The responder holds this object's address, so it must go first, and the port must outlive
    // the object.
    port_.responder = nullptr;
}

void ScriptedHandset::answer(uint8_t command, std::vector<uint8_t> data, uint8_t error) {
    on(command, [data, error](const Request &) { return Answer{data, error}; });
}

std::vector<std::string> lines_of(const char *text) {
    std::vector<std::string> out;
    if (!text || !*text) return out;
    std::string s(text);
    size_t pos = 0;
    for (;;) {
        size_t bar = s.find('|', pos);
        // Empty lines are kept: "a||b" gives "a", "" and "b", and "a|" gives "a" and "".
        out.push_back(s.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
        if (bar == std::string::npos) return out;
        pos = bar + 1;
    }
}

} // namespace tesths
