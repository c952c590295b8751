#include "ui/msgtext.h"
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

char MSG_BUFF[MSG_BUFF_SIZE];

namespace {
MsgBufferLink *g_known = nullptr; // the buffer made last first
} // namespace

MsgBufferLink::MsgBufferLink(char *text, size_t size) : text_(text), size_(size), next_(g_known) {
    g_known = this;
}

MsgBufferLink::~MsgBufferLink() {
    // Following the pointers to links lets the head and inner entries be removed alike, in any
    // order.
    for (MsgBufferLink **p = &g_known; *p; p = &(*p)->next_) {
        if (*p == this) {
            *p = next_;
            break;
        }
    }
}

size_t msg_capacity(const void *p) {
    if (p == MSG_BUFF) return MSG_BUFF_SIZE;
    for (const MsgBufferLink *k = g_known; k; k = k->next_)
        if (k->text_ == p) return k->size_;
    return 0;
}

void CUTSTRLEN(char *buffer, int length) {
    if (!buffer || length < 5) return;
    // With length 55, a text of 51 characters becomes 50 plus three dots, so the buffer needs
    // length - 1 bytes.
    if (std::strlen(buffer) > (size_t)(length - 5)) std::strcpy(buffer + (length - 5), "...");
}

char *MSG_STRCAT(char *dst, const char *src) {
    if (!src || !*src) return dst;
    // A line is cut to the window's width less the "..." and the frame's cells; the copy
    // has room for the cut line whatever its own length.
    std::string copy(src);
    const size_t len = copy.size();
    copy.resize(std::max(len, (size_t)MSG_LINE_WIDTH));
    CUTSTRLEN(copy.data(), MSG_LINE_WIDTH);
    copy.resize(std::strlen(copy.c_str()));
    const size_t cap = msg_capacity(dst);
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
    // The result is the length of the whole text, not of the line added.
    size_t cap = msg_capacity(msg);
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
