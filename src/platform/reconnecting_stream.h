// One byte stream to a device at the other end of a descriptor (a TCP socket, a tty) that
// opens itself again when it was lost, so a restarted serial server, jig controller or
// instrument works again without restarting the station. The TCP handset port, the TCP jig and
// the bus transports all reach their devices through it.
//
// A lost stream (hang-up, reset, closed socket, failed descriptor) is closed at once and
// reported as a failed operation, never spun on; the next ensure_up() makes a new attempt, at
// most one per ReconnectPolicy::retry_every_ms.
#pragma once
#include "platform/fd_io.h"
#include "platform/tcp.h"
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

// Limits how often a lost connection is tried again (monotonic real time).
struct RetryGate {
    int interval_ms;
    int64_t last_ms = -1;
    explicit RetryGate(int interval) : interval_ms(interval) {}
    bool ready(); // true (and starts a new interval) when the last try is long enough ago
    void reset() { last_ms = -1; }
};

// How a lost stream is made again.
struct ReconnectPolicy {
    int retry_every_ms = 0; // at most one attempt per interval (0: whenever it is needed)
    int attempt_ms = 3000;  // how long one attempt may take
    // TCP only: an attempt is started and looked at by the following operations, each waiting
    // for it no longer than it says, so a dead server never holds the station's idle loops.
    bool in_background = false;
};

class ReconnectingStream {
  public:
    // Opens the target (a device path, HOST:PORT): a non-blocking descriptor, or -1 with error
    // set naming the target.
    using Opener = int (*)(const std::string &target, std::string &error);

    ReconnectingStream() = default;
    ~ReconnectingStream() { drop(); }
    ReconnectingStream(const ReconnectingStream &) = delete;
    ReconnectingStream &operator=(const ReconnectingStream &) = delete;

    // Every (re)open calls opener(target).
    void reopen_with(Opener opener, std::string target, ReconnectPolicy policy = {});
    // Every reconnection goes to the addresses found when the first connection was made.
    void reconnect_to(TcpAddress addr, ReconnectPolicy policy);
    // Takes a descriptor that is already connected (the first connection).
    void adopt(int fd);

    // True when the stream is up, making a new attempt when it is down (waiting at most
    // wait_ms for a background attempt). `fresh` tells that it was (re)opened just now.
    bool ensure_up(int wait_ms = 0, bool *fresh = nullptr);
    bool is_up() const { return fd_ >= 0 && !connecting_; }
    // The descriptor while the stream is up, else -1.
    int fd() const { return is_up() ? fd_ : -1; }
    // Closes the stream; the next ensure_up() opens it again.
    void drop();

    const std::string &target() const { return target_; }
    // Why the attempt made by the last ensure_up() failed; empty when it made none (too soon
    // after the last one, a background attempt still pending) or when it succeeded.
    const std::string &failure() const { return failure_; }

    // Writes all bytes; TIMED_OUT when none could be written for stall_ms. GONE drops the
    // stream (as does every GONE below).
    WaitResult write_all(const uint8_t *data, size_t n, int stall_ms);
    WaitResult write_all(const std::string &text, int stall_ms) {
        return write_all(reinterpret_cast<const uint8_t *>(text.data()), text.size(), stall_ms);
    }
    // Reads up to the next "\n" (LineReader::read_line).
    WaitResult read_line(std::string &line, int timeout_ms, size_t max_line);
    // One byte, or -1 when none is pending (or the stream is down).
    int read_byte();
    // Whether a byte is waiting; the end of the stream is no byte.
    InputState pending();
    // Drops whatever has arrived and was not read (a late reply to an earlier query).
    void discard_input();

  private:
    Opener opener_ = nullptr;
    std::string target_;
    TcpAddress addr_;
    bool by_address_ = false;
    ReconnectPolicy policy_;
    RetryGate gate_{0};
    int fd_ = -1;
    bool connecting_ = false;
    int64_t connect_started_ms_ = 0;
    LineReader reader_;
    std::string failure_;
};

} // namespace plat
