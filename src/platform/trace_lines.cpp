#include "platform/trace_lines.h"
#include <cstdio>
#include <sstream>

namespace plat {

namespace {

// What a line of each channel and direction holds after its head.
enum class Data { HEX, TEXT, JIG_IN, JIG_OUT, TOKEN };
struct LineKind {
    const char *channel, *dir;
    Data data;
};
constexpr LineKind LINE_KINDS[] = {
    {"serial", "tx", Data::HEX}, {"serial", "rx", Data::HEX}, {"serial", "rx-discarded", Data::HEX},
    {"bus", "tx", Data::TEXT},   {"bus", "rx", Data::TEXT},   {"jig", "tx", Data::JIG_OUT},
    {"jig", "rx", Data::JIG_IN}, {"key", "rx", Data::TOKEN},
};

bool jig_text(const std::string &data, bool out) {
    unsigned port = 0, value = 0;
    int end = -1;
    const int got = out ? std::sscanf(data.c_str(), "OUT 0x%x 0x%x%n", &port, &value, &end)
                        : std::sscanf(data.c_str(), "IN 0x%x = 0x%x%n", &port, &value, &end);
    return got == 2 && end == (int)data.size() && value <= 0xFF;
}

// One line into ev: "" when it is an event, else why not.
std::string read_line(const std::string &line, TraceEvent &ev) {
    size_t c = 0;
    while (c < line.size() && line[c] >= '0' && line[c] <= '9') ++c;
    if (c == 0 || c >= line.size() || line[c] != ' ') return "no time in milliseconds";
    if (c > 16) return "its time is past " + std::to_string(MAX_TRACE_MS) + " ms";
    ev.ms = std::stoll(line.substr(0, c));
    if (ev.ms > MAX_TRACE_MS) return "its time is past " + std::to_string(MAX_TRACE_MS) + " ms";
    ++c;
    const size_t d = line.find(' ', c);
    if (d == std::string::npos) return "no channel and direction";
    const size_t e = line.find(' ', d + 1);
    ev.channel = line.substr(c, d - c);
    ev.dir = line.substr(d + 1, e == std::string::npos ? std::string::npos : e - d - 1);
    ev.data = e == std::string::npos ? "" : line.substr(e + 1);
    for (const LineKind &k : LINE_KINDS) {
        if (ev.channel != k.channel || ev.dir != k.dir) continue;
        std::vector<uint8_t> bytes;
        switch (k.data) {
        case Data::HEX:
            return hex_bytes(ev.data, bytes) && !bytes.empty() ? "" : "not bytes in hex";
        case Data::TEXT: return "";
        case Data::JIG_IN: return jig_text(ev.data, false) ? "" : "not a jig input";
        case Data::JIG_OUT: return jig_text(ev.data, true) ? "" : "not a jig output";
        case Data::TOKEN: return ev.data.empty() ? "no key" : "";
        }
    }
    return "no channel and direction of a trace";
}

// The line as an error message shows it: at most 60 characters, bytes that are no printable
// ASCII in hex.
std::string shown(const std::string &line) {
    std::string out;
    for (size_t i = 0; i < line.size() && i < 60; ++i) {
        const unsigned char ch = (unsigned char)line[i];
        if (ch >= 0x20 && ch < 0x7F) {
            out += (char)ch;
        } else {
            char h[8];
            std::snprintf(h, sizeof h, "\\x%02x", ch);
            out += h;
        }
    }
    return line.size() > 60 ? out + "..." : out;
}

// Calls take(event) for each event line, and bad(line number, why, text) for each other line
// that is no comment; stops when bad returns false.
template <class Take, class Bad> void each_line(const std::string &text, Take take, Bad bad) {
    size_t at = 0, number = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        TraceEvent ev;
        ev.line = number;
        const std::string why = read_line(line, ev);
        if (why.empty())
            take(std::move(ev));
        else if (!bad(number, why, line))
            return;
    }
}

} // namespace

std::vector<TraceEvent> parse_trace(const std::string &text) {
    std::vector<TraceEvent> out;
    each_line(
        text, [&](TraceEvent &&ev) { out.push_back(std::move(ev)); },
        [](size_t, const std::string &, const std::string &) { return true; });
    return out;
}

bool read_trace(const std::string &text, std::vector<TraceEvent> &out, std::string &error) {
    out.clear();
    error.clear();
    each_line(
        text, [&](TraceEvent &&ev) { out.push_back(std::move(ev)); },
        [&](size_t number, const std::string &why, const std::string &line) {
            error = "line " + std::to_string(number) + " unreadable: '" + shown(line) + "' (" +
                    why + ")";
            return false;
        });
    if (!error.empty()) return false;
    if (out.empty()) {
        error = text.empty() ? "line 1 unreadable: the trace is empty"
                             : "line 1 unreadable: the trace holds no exchange line";
        return false;
    }
    return true;
}

bool hex_bytes(const std::string &text, std::vector<uint8_t> &out) {
    out.clear();
    std::istringstream in(text);
    std::string b;
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    while (in >> b) {
        if (b.size() != 2 || digit(b[0]) < 0 || digit(b[1]) < 0) return false;
        out.push_back((uint8_t)(digit(b[0]) << 4 | digit(b[1])));
    }
    return true;
}

std::string hex_text(const std::vector<uint8_t> &bytes) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (uint8_t b : bytes) {
        if (!out.empty()) out += ' ';
        out += DIGITS[b >> 4];
        out += DIGITS[b & 0x0F];
    }
    return out;
}

} // namespace plat
