// A byte stream to an instrument or a bus controller over a file descriptor (TCP socket or
// tty): whole writes and line reads, each bounded by a time-out, with the station's window kept
// alive while it waits. A lost connection (hang-up, reset, closed socket) is reported, never
// spun on; the owner reopens it at its next operation.
#pragma once
#include "bench/transport.h"
#include "platform/fdio.h"
#include <string>

namespace bench {

using StreamStatus = plat::FdStatus;

class FdStream {
  public:
    FdStream() = default;
    ~FdStream();
    FdStream(const FdStream &) = delete;
    FdStream &operator=(const FdStream &) = delete;

    void adopt(int fd); // takes ownership
    void close();
    bool is_open() const { return fd_ >= 0; }

    // Writes every byte of text; TIMEOUT when no byte could be written for timeout_ms.
    StreamStatus write_all(const std::string &text, int timeout_ms);
    // Reads up to the next "\n" (dropped, as is a "\r" before it). A line longer than
    // max_line is cut there; the rest of it is skipped.
    StreamStatus read_line(std::string &line, int timeout_ms, size_t max_line);
    // Drops whatever has arrived and was not read (a late reply to an earlier query). Closes
    // the stream when it finds that the other end has gone.
    void discard_input();

  private:
    int fd_ = -1;
    plat::LineReader reader_;
};

// A stream that opens itself when it is needed: first use, and again after it was lost, so a
// restarted instrument or controller works again without restarting the station.
struct ReopeningStream {
    using Opener = int (*)(const std::string &target, std::string &error);
    std::string target; // what the opener connects to (HOST:PORT, a device path)
    Opener opener = nullptr;
    FdStream stream;
    std::string last_error; // why the last open failed
    // What an unusable stream means on the bus: an unreachable instrument, or no controller.
    BusError lost_error = BusError::NO_LISTENER;
    // True when the stream is open (now or already); `fresh` tells that it was just opened.
    bool ensure_open(bool *fresh = nullptr);
};

// The bus result of a stream operation: a time-out is the instrument's silence, a lost stream
// the link's lost_error (the stream is closed, so the next call reopens it).
BusResult stream_result(ReopeningStream &link, StreamStatus s, long count);
// Reads one reply line of at most max bytes (a longer one is cut, without the end mark).
BusResult read_reply(ReopeningStream &link, size_t max, int timeout_ms, std::string &reply);

constexpr int CONNECT_TIMEOUT_MS = 3000;
// A connected TCP socket to HOST:PORT (CONNECT_TIMEOUT_MS), or -1 with error set naming it.
int open_tcp_target(const std::string &host_port, std::string &error);
// A tty in raw mode (115200 8N1, no flow control), or -1 with error set naming the device.
int open_tty_target(const std::string &path, std::string &error);

} // namespace bench
