#include "platform/trace.h"
#include "platform/clock.h"
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace plat {

static FILE *g_trace = nullptr;

namespace {
struct Capture {
    bool on = false;
    bool full = false;
    int64_t start_ms = 0;
    std::string lines;
};
Capture g_capture;

// Appends one line to the capture: "MS CHANNEL DIR" and the rest as given. `now_ms` is the
// event's one time, the same that the trace file's line of it carries.
void capture_line(int64_t now_ms, const char *channel, const char *dir, const char *rest,
                  size_t rest_len) {
    if (!g_capture.on || g_capture.full) return;
    char head[96];
    const int n = std::snprintf(head, sizeof head, "%lld %s %s",
                                (long long)(now_ms - g_capture.start_ms), channel, dir);
    const size_t head_len = n > 0 ? std::min((size_t)n, sizeof head - 1) : 0;
    if (g_capture.lines.size() + head_len + rest_len + 1 > MAX_CAPTURE_BYTES) {
        g_capture.full = true;
        g_capture.lines += "# the rest of the run's exchange was left out: over " +
                           std::to_string(MAX_CAPTURE_BYTES) + " bytes\n";
        return;
    }
    g_capture.lines.append(head, head_len);
    g_capture.lines.append(rest, rest_len);
    g_capture.lines += '\n';
}
void capture_at(int64_t now_ms, const char *channel, const char *dir, const std::string &text) {
    if (!g_capture.on) return;
    const std::string rest = " " + text;
    capture_line(now_ms, channel, dir, rest.data(), rest.size());
}
} // namespace

bool open_trace(const std::string &path, std::string &error) {
    close_trace();
    g_trace = std::fopen(path.c_str(), "w");
    if (!g_trace) {
        error = "cannot open trace file '" + path + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

void close_trace() {
    if (g_trace) std::fclose(g_trace);
    g_trace = nullptr;
}

bool trace_enabled() {
    return g_trace != nullptr || g_capture.on;
}

void trace_bytes(const char *channel, const char *dir, const uint8_t *data, size_t n) {
    if (!trace_enabled()) return;
    std::string hex;
    hex.reserve(n * 3);
    static const char DIGITS[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        hex += ' ';
        hex += DIGITS[data[i] >> 4];
        hex += DIGITS[data[i] & 0x0F];
    }
    const int64_t now = clock().now_ms();
    if (g_trace) {
        std::fprintf(g_trace, "%lld %s %s%s\n", (long long)now, channel, dir, hex.c_str());
        std::fflush(g_trace);
    }
    capture_line(now, channel, dir, hex.data(), hex.size());
}

void trace_text(const char *channel, const char *dir, const std::string &text) {
    if (!trace_enabled()) return;
    const int64_t now = clock().now_ms();
    if (g_trace) {
        std::fprintf(g_trace, "%lld %s %s %s\n", (long long)now, channel, dir, text.c_str());
        std::fflush(g_trace);
    }
    capture_at(now, channel, dir, text);
}

void begin_capture() {
    g_capture = Capture{};
    g_capture.on = true;
    g_capture.start_ms = clock().now_ms();
}

std::string end_capture() {
    // The lines are moved out before the reset below would drop them.
    std::string out = std::move(g_capture.lines);
    g_capture = Capture{};
    return out;
}

bool capturing() {
    return g_capture.on;
}

void capture_text(const char *channel, const char *dir, const std::string &text) {
    capture_at(clock().now_ms(), channel, dir, text);
}

} // namespace plat
