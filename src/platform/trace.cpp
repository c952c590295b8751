#include "platform/trace.h"
#include "platform/clock.h"
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace plat {

static FILE *g_trace = nullptr;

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
    return g_trace != nullptr;
}

void trace_bytes(const char *channel, const char *dir, const uint8_t *data, size_t n) {
    if (!g_trace) return;
    std::fprintf(g_trace, "%lld %s %s", (long long)clock().now_ms(), channel, dir);
    for (size_t i = 0; i < n; ++i) std::fprintf(g_trace, " %02x", data[i]);
    std::fputc('\n', g_trace);
    std::fflush(g_trace);
}

void trace_text(const char *channel, const char *dir, const std::string &text) {
    if (!g_trace) return;
    std::fprintf(g_trace, "%lld %s %s %s\n", (long long)clock().now_ms(), channel, dir,
                 text.c_str());
    std::fflush(g_trace);
}

} // namespace plat
