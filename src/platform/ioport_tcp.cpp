// The jig's ports over TCP: the station connects to the jig controller; writing the output
// port sends "OUT 0xHH\n", reading the input port sends "IN\n" and takes one reply line
// holding a number ("0x01", "1"). When the controller does not answer, the input reads 0x00
// (no start signal) and the trouble is reported once on stderr, again only after it has
// worked in between. A closed connection is made again at a later operation.
#include "platform/fdio.h"
#include "platform/ioport_backends.h"
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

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
    TcpPorts(TcpAddress addr, int fd) : addr_(std::move(addr)), fd_(fd) {}
    ~TcpPorts() override { drop(); }

    uint8_t in(int port) override;
    void out(int port, uint8_t value) override;

  private:
    bool ensure_up();
    bool send_line(const std::string &line);
    bool read_line(std::string &line, std::string &why);
    void discard_pending();
    void drop() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        reader_.clear();
    }
    void trouble(const std::string &what);
    void worked() { reported_ = false; }

    TcpAddress addr_;
    int fd_;
    LineReader reader_;
    RetryGate gate_{RECONNECT_EVERY_MS};
    bool reported_ = false;
};

void TcpPorts::trouble(const std::string &what) {
    if (reported_) return;
    reported_ = true;
    std::fprintf(stderr, "jig 'tcp:%s': %s; the input port reads 0x00 until it works again\n",
                 addr_.text.c_str(), what.c_str());
}

bool TcpPorts::ensure_up() {
    if (fd_ >= 0) return true;
    if (!gate_.ready()) return false;
    std::string why;
    fd_ = tcp_connect(addr_, RECONNECT_TIMEOUT_MS, why);
    if (fd_ < 0) {
        trouble("cannot connect: " + why);
        return false;
    }
    worked();
    return true;
}

bool TcpPorts::send_line(const std::string &line) {
    int err = 0;
    if (write_all(fd_, (const uint8_t *)line.data(), line.size(), WRITE_STALL_MS, err)) return true;
    drop();
    trouble("connection lost");
    return false;
}

// Replies that came too late for an earlier IN must not be taken for the next one. A closed
// connection is found out now rather than after the next request.
void TcpPorts::discard_pending() {
    reader_.clear();
    if (!drain_input(fd_)) drop();
}

bool TcpPorts::read_line(std::string &line, std::string &why) {
    switch (reader_.read_line(fd_, line, REPLY_TIMEOUT_MS, MAX_LINE + 1)) {
    case FdStatus::OK:
        if (line.size() <= MAX_LINE) return true;
        why = "reply line too long";
        return false;
    case FdStatus::TIMEOUT: why = "no reply to IN"; return false;
    case FdStatus::LOST: break;
    }
    drop();
    why = "connection lost";
    return false;
}

uint8_t TcpPorts::in(int port) {
    if (port != JIG_INPUT_PORT || !ensure_up()) return 0x00;
    discard_pending();
    if (fd_ < 0 && !ensure_up()) return 0x00;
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
    if (port != JIG_OUTPUT_PORT || !ensure_up()) return;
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
