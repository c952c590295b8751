#include "ui/msgtext.h"
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

char MSG_BUFF[MSG_BUFF_SIZE];

namespace {
struct Known {
    const void *p;
    size_t size;
};
constexpr int MAX_KNOWN = 16;
Known g_known[MAX_KNOWN];
int g_nknown = 0;
} // namespace

MsgBufferScope::MsgBufferScope(void *buffer, size_t size) : buffer_(buffer) {
    if (g_nknown < MAX_KNOWN) g_known[g_nknown++] = {buffer, size};
}

MsgBufferScope::~MsgBufferScope() {
    for (int i = g_nknown - 1; i >= 0; --i) {
        if (g_known[i].p == buffer_) {
            for (int j = i; j + 1 < g_nknown; ++j) g_known[j] = g_known[j + 1];
            --g_nknown;
            break;
        }
    }
}

size_t MSG_CAPACITY(const void *p) {
    if (p == MSG_BUFF) return MSG_BUFF_SIZE;
    for (int i = g_nknown - 1; i >= 0; --i)
        if (g_known[i].p == p) return g_known[i].size;
    return 0;
}

void CUTSTRLEN(char *buffer, int length) {
    if (!buffer || length < 5) return;
    if (std::strlen(buffer) > (size_t)(length - 5)) std::strcpy(buffer + (length - 5), "...");
}

char *MSG_STRCAT(char *dst, const char *src) {
    if (!src || !*src) return dst;
    std::string copy(src);
    if (copy.size() > (size_t)(MSG_LINE_WIDTH - 5))
        copy = copy.substr(0, MSG_LINE_WIDTH - 5) + "...";
    const size_t cap = MSG_CAPACITY(dst);
    const size_t used = cap ? strnlen(dst, cap) : 0;
    const size_t need = (used ? 1 : 0) + copy.size() + 1;         // separator, line, terminator
    if (cap == 0 || used >= cap || need > cap - used) return dst; // does not fit: not appended
    if (used) dst[used] = '|';
    std::memcpy(dst + used + (used ? 1 : 0), copy.c_str(), copy.size() + 1);
    return dst;
}

static int vscat(char *msg, const char *fmt, va_list ap) {
    char text[256];
    if (std::vsnprintf(text, sizeof text, fmt, ap) < 0) text[0] = 0;
    MSG_STRCAT(msg, text);
    size_t cap = MSG_CAPACITY(msg);
    return (int)(cap ? strnlen(msg, cap) : 0);
}

int MSG_SCATPRINTF(char *msg, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vscat(msg, fmt, ap);
    va_end(ap);
    return n;
}

int MSG_SCATPRINTF(unsigned char *msg, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vscat(reinterpret_cast<char *>(msg), fmt, ap);
    va_end(ap);
    return n;
}
