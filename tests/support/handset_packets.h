// Handset-side packets for tests: response bytes with their checksum, request parsing, and a
// scripted handset that answers every request written to a MemorySerial.
#pragma once
#include "platform/memory_serial.h"
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tesths {

// 02 1F command n+2 data error checksum.
std::vector<uint8_t> response(uint8_t command, const std::vector<uint8_t> &data = {},
                              uint8_t error = 0);

struct Request {
    uint8_t command = 0;
    std::vector<uint8_t> data;
};
// One request packet (02 0F command n+1 data checksum); false when the bytes are not one.
bool parse_request(const std::vector<uint8_t> &bytes, Request &out);

// Answers each request written to the port. A command without an answer gets no response.
struct ScriptedHandset {
    struct Answer {
        std::vector<uint8_t> data;
        uint8_t error = 0;
    };
    using Handler = std::function<Answer(const Request &)>;

    explicit ScriptedHandset(plat::MemorySerial &port);
    ~ScriptedHandset();
    void on(uint8_t command, Handler h) { handlers[command] = std::move(h); }
    void answer(uint8_t command, std::vector<uint8_t> data, uint8_t error = 0);

    std::vector<Request> requests; // every request received, in order
    std::map<uint8_t, Handler> handlers;

  private:
    plat::MemorySerial &port_;
};

// The lines of a message text ('|'-separated).
std::vector<std::string> lines_of(const char *text);
inline std::vector<std::string> lines_of(const unsigned char *text) {
    return lines_of(reinterpret_cast<const char *>(text));
}

// A text as the message window draws it: filled with blanks to the window width, so trailing

} // namespace tesths
