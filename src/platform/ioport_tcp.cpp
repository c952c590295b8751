// The jig's ports over TCP: the station connects to the jig controller; writing the output
// port sends "OUT 0xHH\n", reading the input port sends "IN\n" and takes one reply line
// holding a number ("0x01", "1"). When the controller does not answer, the input reads 0x00
// (no start signal) and the trouble is reported once on stderr, again only after it has
// worked in between. A closed connection is made again at a later operation.
#include "platform/ioport_backends.h"
#include "platform/reconnecting_stream.h"
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace plat {

namespace {

constexpr int OPEN_TIMEOUT_MS = 3000;
constexpr int RECONNECT_EVERY_MS = 1000;
constexpr int RECONNECT_TIMEOUT_MS = 500;
constexpr int REPLY_TIMEOUT_MS = 1000;
constexpr int WRITE_STALL_MS = 2000;
constexpr size_t MAX_LINE = 80;

// "0x01" (hex) or "1" (decimal), 0..255, blanks around it allowed.
bool parse_reply(std::string line, uint8_t &value) {
    while (!line.empty() && std::isspace((unsigned char)line.back())) line.pop_back();
    size_t start = 0;
    while (start < line.size() && std::isspace((unsigned char)line[start])) ++start;
    line = line.substr(start);
    if (line.empty()) return false;
    const bool hex = line.size() > 2 && line[0] == '0' && (line[1] == 'x' || line[1] == 'X');
    char *end = nullptr;
    long v = std::strtol(line.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    // The whole line is the number: a NUL byte inside it ends the conversion, not the line.
    if (end != line.c_str() + line.size() || !std::isxdigit((unsigned char)line[hex ? 2 : 0]) ||
        v < 0 || v > 255)
        return false;
    value = (uint8_t)v;
    return true;
}

// A reply as it may be shown: control and non-ASCII bytes (a NUL too) as \xHH.
std::string printable(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += (char)c;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

struct TcpPorts final : IoPorts {
    TcpPorts(TcpAddress addr, int fd) {
        link_.reconnect_to(std::move(addr), {.retry_every_ms = RECONNECT_EVERY_MS,
                                             .attempt_ms = RECONNECT_TIMEOUT_MS});
        link_.adopt(fd);
    }

    uint8_t in(int port) override;
    void out(int port, uint8_t value) override;

  private:
    bool ensure_up();
    bool send_line(const std::string &line);
    bool read_line(std::string &line, std::string &why);
    void trouble(const std::string &what);
    void worked() { reported_ = false; }

    ReconnectingStream link_;
    bool reported_ = false;
};

void TcpPorts::trouble(const std::string &what) {
    if (reported_) return;
    reported_ = true;
    std::fprintf(stderr, "jig 'tcp:%s': %s; the input port reads 0x00 until it works again\n",
                 link_.target().c_str(), what.c_str());
}

bool TcpPorts::ensure_up() {
    bool fresh = false;
    if (link_.ensure_up(0, &fresh)) {
        if (fresh) worked();
        return true;
    }
    if (!link_.failure().empty()) trouble("cannot connect: " + link_.failure());
    return false;
}

bool TcpPorts::send_line(const std::string &line) {
    if (link_.write_all(line, WRITE_STALL_MS) == WaitResult::READY) return true;
    link_.drop();
    trouble("connection lost");
    return false;
}

bool TcpPorts::read_line(std::string &line, std::string &why) {
    switch (link_.read_line(line, REPLY_TIMEOUT_MS, MAX_LINE + 1)) {
    case WaitResult::READY:
        if (line.size() <= MAX_LINE) return true;
        why = "reply line too long";
        return false;
    case WaitResult::TIMED_OUT: why = "no reply to IN"; return false;
    case WaitResult::GONE: break;
    }
    why = "connection lost";
    return false;
}

uint8_t TcpPorts::in(int port) {
    if (port != JIG_IN_PORT || !ensure_up()) return 0x00;
    // Replies that came too late for an earlier IN must not be taken for the next one. A closed
    // connection is found out now rather than after the next request.
    link_.discard_input();
    if (!link_.is_up() && !ensure_up()) return 0x00;
    if (!send_line("IN\n")) return 0x00;
    std::string line, why;
    if (!read_line(line, why)) {
        trouble(why);
        return 0x00;
    }
    uint8_t value = 0;
    if (!parse_reply(line, value)) {
        trouble("unexpected reply '" + printable(line) + "' to IN");
        return 0x00;
    }
    worked();
    return value;
}

void TcpPorts::out(int port, uint8_t value) {
    if (port != JIG_OUT_PORT || !ensure_up()) return;
    char line[16];
    std::snprintf(line, sizeof line, "OUT 0x%02X\n", value);
    send_line(line);
}

} // namespace

std::unique_ptr<IoPorts> open_tcp_ioports(const std::string &host_port, std::string &error) {
    TcpAddress addr;
    const int fd = tcp_open(host_port, OPEN_TIMEOUT_MS, addr, error);
    return fd < 0 ? nullptr : std::make_unique<TcpPorts>(std::move(addr), fd);
}

} // namespace plat
