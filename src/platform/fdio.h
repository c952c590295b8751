// Descriptor I/O shared by the serial and jig backends: writing a whole block, looking at a
// descriptor without blocking, and TCP connections with a time-out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace plat {

// Writes all n bytes to a non-blocking descriptor. Waits in poll() when the descriptor is full
// (no busy loop) and gives up when no byte could be written for stall_ms. On failure returns
// false and sets err to the errno (ETIMEDOUT for a stall, EPIPE for a hang-up).
bool write_all(int fd, const uint8_t *data, size_t n, int stall_ms, int &err);

// Reads one byte from a non-blocking descriptor: the byte, or -1 when none is pending. gone is
// set when the other end has hung up or the device failed (0 bytes read, or an error).
int read_one_byte(int fd, bool &gone);

// Reads and drops whatever is pending on fd (at most a bounded amount, so a line that never
// stops talking cannot hold the caller). False when the other end has gone.
bool drain_input(int fd);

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
// Resolves "HOST:PORT". On failure false and error says why (without the device name).
bool resolve_tcp(const std::string &host_port, TcpAddress &out, std::string &error);
// Connects to the first address that answers within timeout_ms. Returns a non-blocking socket
// with TCP_NODELAY set, or -1 with error set.
// Remembers the address that answered in addr.good.
int tcp_connect(TcpAddress &addr, int timeout_ms, std::string &error);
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
