// Descriptor waits and I/O shared by the serial and jig backends and the bus transports:
// writing a whole block, reading bytes and lines, looking at a descriptor without blocking.
// Every wait keeps the station's window alive, as the idle wait does.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

// Milliseconds of the monotonic real clock (the real devices' time-outs, whatever clock the
// station has installed).
int64_t monotonic_ms();

// What a wait on a descriptor came to: the descriptor is ready (a line was read), the time ran
// out, or the other end has gone (hung up, closed, or the descriptor failed).
enum class WaitResult { READY, TIMED_OUT, GONE };
// Waits until fd is ready for events (POLLIN, POLLOUT) or the deadline (monotonic_ms) has
// passed, running the station's event pump in between as the idle wait does.
WaitResult wait_fd(int fd, short events, int64_t deadline_ms);

// Writes all n bytes to a non-blocking descriptor. Waits (wait_fd) when the descriptor is full
// and gives up when no byte could be written for stall_ms. On failure returns false and sets
// err to the errno (ETIMEDOUT for a stall, EPIPE for a hang-up).
bool write_all(int fd, const uint8_t *data, size_t n, int stall_ms, int &err);

// Reads one byte from a non-blocking descriptor: the byte, or -1 when none is pending. gone is
// set when the other end has hung up or the device failed (0 bytes read, or an error).
int read_one_byte(int fd, bool &gone);

// Reads and drops whatever is pending on fd (at most a bounded amount, so a line that never
// stops talking cannot hold the caller). False when the other end has gone.
bool drain_input(int fd);

// "\n"-ended lines from a non-blocking descriptor; bytes that came after the last line taken
// are kept for the next one.
class LineReader {
  public:
    // Reads up to the next "\n" (dropped, as is a "\r" before it) within timeout_ms (wait_fd),
    // however many bytes keep arriving without one: TIMED_OUT then, with the bytes that came in
    // `line`. A line longer than max_line ends the read at once with its first max_line bytes
    // (callers pass one more than they take, to tell it); the rest of it is dropped as it
    // comes. GONE when the other end has closed or the descriptor failed.
    WaitResult read_line(int fd, std::string &line, int timeout_ms, size_t max_line);
    void clear() {
        pending_.clear();
        skipping_ = false;
    }

  private:
    std::string pending_;
    bool skipping_ = false; // inside a line that was too long, up to its "\n"
};

// What is waiting on a descriptor: no input, input, or nothing any more because the other end
// has gone.
enum class InputState { NOTHING, PENDING, GONE };
// Looks at fd for input, waiting at most timeout_ms (0: just look). A hang-up or an error on
// the descriptor is GONE even when bytes are still pending: the device is gone.
InputState poll_input(int fd, int timeout_ms);

} // namespace plat
