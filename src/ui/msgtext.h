// Message text: '|'-separated lines collected by the handset transactions and the calibration
// file operations, shown afterwards in the message log window.
//
// Appends never run past the end of a buffer. Every buffer a message text lives in is known
// with its size: MSG_BUFF (1024 bytes) is known from the start, every other one is a MsgBuffer,
// known from its construction to its end. A line that does not fit whole into the room left
// is not appended: the text keeps every earlier line intact (the first lines - the request and
// the response's command line - are what an operator needs most). Appends to any other memory
// are refused the same way.
#pragma once
#include <cstddef>

constexpr size_t MSG_BUFF_SIZE = 1024;
constexpr int MSG_LINE_WIDTH = 55; // width of a line in the message log window

extern char MSG_BUFF[MSG_BUFF_SIZE];

char *MSG_STRCAT(char *dst, const char *src);
// A text of more than length - 5 characters becomes its first length - 5 and "..."; buffer
// must then have room for length - 1 bytes (the cut text and its NUL).
void CUTSTRLEN(char *buffer, int length);
int MSG_SCATPRINTF(char *msg, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The handset link passes its texts as unsigned char buffers.
inline char *MSG_STRCAT(unsigned char *dst, const char *src) {
    return MSG_STRCAT(reinterpret_cast<char *>(dst), src);
}
int MSG_SCATPRINTF(unsigned char *msg, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The registration every MsgBuffer carries: its text and size, linked into the list of known
// buffers while it lives.
class MsgBufferLink {
  protected:
    MsgBufferLink(char *text, size_t size);
    ~MsgBufferLink();
    MsgBufferLink(const MsgBufferLink &) = delete;
    MsgBufferLink &operator=(const MsgBufferLink &) = delete;

  private:
    friend size_t msg_capacity(const void *p);
    char *text_;
    size_t size_;
    MsgBufferLink *next_;
};

// A message text of N bytes (empty at first) that the appends know for as long as it lives.
// The text ends the object, so a write past it leaves the object.
template <size_t N> class MsgBuffer : MsgBufferLink {
    static_assert(N > 0);

  public:
    MsgBuffer() : MsgBufferLink(text_, N) {}
    static constexpr size_t size() { return N; }
    char *text() { return text_; }
    unsigned char *bytes() { return reinterpret_cast<unsigned char *>(text_); }
    operator char *() { return text_; }

  private:
    char text_[N] = {};
};

// Size of the known buffer `p` starts, or 0 when it is not known.
size_t msg_capacity(const void *p);
