// Message text: '|'-separated lines collected by the handset transactions and the calibration
// file operations, shown afterwards in the message log window.
//
// Appends never run past the end of a buffer. Every buffer a message text lives in is known
// with its size: MSG_BUFF (1024 bytes) is known from the start, other buffers are made known
// with MsgBufferScope for as long as they are used. A line that does not fit whole into the
// room left is not appended: the text keeps every earlier line intact (the first lines - the
// request and the response's command line - are what an operator needs most). Appends to a
// buffer that was never made known are refused the same way.
#pragma once
#include <cstddef>

constexpr size_t MSG_BUFF_SIZE = 1024;
constexpr int MSG_LINE_WIDTH = 55; // width of a line in the message log window

extern char MSG_BUFF[MSG_BUFF_SIZE];

char *MSG_STRCAT(char *dst, const char *src);
void CUTSTRLEN(char *buffer, int length);
int MSG_SCATPRINTF(char *msg, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The handset link passes its texts as unsigned char buffers.
inline char *MSG_STRCAT(unsigned char *dst, const char *src) {
    return MSG_STRCAT(reinterpret_cast<char *>(dst), src);
}
int MSG_SCATPRINTF(unsigned char *msg, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Makes a buffer known as a message text of `size` bytes while the scope lives.
struct MsgBufferScope {
    MsgBufferScope(void *buffer, size_t size);
    ~MsgBufferScope();
    MsgBufferScope(const MsgBufferScope &) = delete;
    MsgBufferScope &operator=(const MsgBufferScope &) = delete;

  private:
    void *buffer_;
};

// Size of the known buffer `p` starts, or 0 when it is not known.
size_t MSG_CAPACITY(const void *p);
