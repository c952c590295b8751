// Descriptor I/O shared by the serial and jig backends and the bus transports: writing a whole
// block, reading lines, looking at a descriptor without blocking, and TCP connections with a
// time-out. Every wait keeps the station's window alive, as the idle wait does.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace plat {

enum class FdStatus { OK, TIMEOUT, LOST };
// Waits until fd is ready for events (POLLIN, POLLOUT) or the deadline (monotonic_ms) has
// passed, running the station's event pump in between as the idle wait does. LOST when the
// other end has hung up or the descriptor failed.
FdStatus wait_fd(int fd, short events, int64_t deadline_ms);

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
    // Reads up to the next "\n" (dropped, as is a "\r" before it) within timeout_ms (wait_fd).
    // A line longer than max_line is cut there; the rest of it is skipped. LOST when the other
    // end has closed or the descriptor failed.
    FdStatus read_line(int fd, std::string &line, int timeout_ms, size_t max_line);
    void clear() { pending_.clear(); }

  private:
    std::string pending_;
};

enum class FdState { IDLE, READABLE, HUNG_UP };
// Looks at fd for input, waiting at most timeout_ms (0: just look). A hang-up or an error on
// the descriptor is HUNG_UP even when bytes are still pending: the device is gone.
FdState poll_input(int fd, int timeout_ms);

// A network address as "HOST:PORT" ("[::1]:4000" for IPv6 literals), resolved once.
struct TcpAddress {
    std::string text; // as given
    std::vector<sockaddr_storage> addrs;
    std::vector<socklen_t> lens;
    size_t good = 0; // the address the last connection was made to
};
// "HOST:PORT" ("[ADDRESS]:PORT") into its parts, without looking either up. On failure false
// and error says why (without the device name).
bool split_host_port(const std::string &host_port, std::string &host, std::string &port,
                     std::string &error);
// Resolves "HOST:PORT". On failure false and error says why (without the device name).
bool resolve_tcp(const std::string &host_port, TcpAddress &out, std::string &error);
// Connects to the first address that answers, giving each address timeout_ms. Returns a
// non-blocking socket with TCP_NODELAY set, or -1 with error set. Remembers the address that
// answered in addr.good.
int tcp_connect(TcpAddress &addr, int timeout_ms, std::string &error);
// The same with the errno of the last failure (ETIMEDOUT: no answer in time) instead of a text.
int tcp_connect(TcpAddress &addr, int timeout_ms, int &err);
// resolve_tcp and tcp_connect in one: the socket (addr filled in), or -1 with error set.
int tcp_open(const std::string &host_port, int timeout_ms, TcpAddress &addr, std::string &error);
// Starts a connect to addr.good without waiting: a socket whose connection may still be
// pending, or -1 when it failed at once.
int tcp_connect_start(const TcpAddress &addr);
// Whether a started connect has finished, waiting at most timeout_ms: 1 connected, 0 still
// pending, -1 failed.
int tcp_connect_check(int fd, int timeout_ms);

// Milliseconds of the monotonic real clock (the real devices' time-outs, whatever clock the
// station has installed).
int64_t monotonic_ms();

// Limits how often a lost connection is tried again (monotonic real time).
struct RetryGate {
    int interval_ms;
    int64_t last_ms = -1;
    explicit RetryGate(int interval) : interval_ms(interval) {}
    bool ready(); // true (and starts a new interval) when the last try is long enough ago
    void reset() { last_ms = -1; }
};

} // namespace plat
