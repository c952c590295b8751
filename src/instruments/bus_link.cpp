/*
 * Maps stream waits to bus results, detects a peer that has closed its connection, and opens TCP
 * and tty descriptors for a link. read_reply reports through stream_result, which, like
 * peer_has_closed, drops the stream once it is unusable; a time-out leaves it open.
 * open_tcp_target runs tcp_target_valid first, then resolves and connects, and returns -1 with
 * error filled at the first step that fails.
 */
#include "instruments/bus_link.h"
#include "platform/serial_backends.h"
#include "platform/tcp.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace instruments {

BusResult stream_result(BusLink &link, plat::WaitResult s, long count) {
    if (s == plat::WaitResult::READY) return bus_ok(count, true);
    if (s == plat::WaitResult::TIMED_OUT) return bus_fail(BusError::TIMEOUT);
    link.stream.drop();
    return bus_fail(link.lost_error);
}

BusResult read_reply(BusLink &link, size_t max, int timeout_ms, std::string &reply) {
    const plat::WaitResult s = link.stream.read_line(reply, timeout_ms, max + 1);
    // Reading up to max + 1 bytes is what makes a longer reply visible here; exactly max bytes
    // still count as whole.
    const bool whole = reply.size() <= max;
    if (!whole) reply.resize(max);
    BusResult r = stream_result(link, s, (long)reply.size());
    r.end = r.ok() && whole;
    return r;
}

bool tcp_target_valid(const std::string &host_port, std::string &error) {
    std::string host, port, why;
    if (plat::split_host_port(host_port, host, port, why)) return true;
    // Finding the prefix at position 0 picks out a complaint about the port, whose own text is
    // kept; other reasons become the general form message.
    error = why.rfind("port ", 0) == 0 ? "'" + host_port + "': " + why
                                       : "'" + host_port + "' is not HOST:PORT";
    return false;
}

bool peer_has_closed(BusLink &link, int look_ms) {
    const int fd = link.stream.fd();
    if (fd < 0) return false;
    pollfd p{fd, POLLRDHUP, 0};
    // This wait only gives a closing peer time to show up; its result is ignored because the
    // zero-time poll below decides.
    if (look_ms > 0) plat::wait_fd(fd, POLLRDHUP, plat::monotonic_ms() + look_ms);
    // POLLHUP and POLLERR are reported without being requested. Unread input alone does not count
    // as closing.
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return false;
    link.stream.drop();
    return true;
}

int open_tcp_target(const std::string &host_port, std::string &error) {
    if (!tcp_target_valid(host_port, error)) return -1;
    std::string host, port, why;
    plat::split_host_port(host_port, host, port, why);
    const std::string where = host + ":" + port;
    plat::TcpAddress addr;
    if (!plat::resolve_tcp(host_port, addr, why)) {
        error = "cannot resolve " + where + ": " + why;
        return -1;
    }
    int err = 0;
    const int fd = plat::tcp_connect(addr, CONNECT_TIMEOUT_MS, err);
    if (fd < 0)
        error = "cannot connect to " + where + ": " +
                (err == ETIMEDOUT ? std::string("timed out") : std::strerror(err));
    return fd;
}

int open_tty_target(const std::string &path, std::string &error) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open '" + path + "': " + std::strerror(errno);
        return -1;
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        plat::apply_line_format({.baud = 115200, .databits = 8, .parity = 0, .stopbits = 1}, tio);
        if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
            error = "cannot set up '" + path + "': " + std::strerror(errno);
            ::close(fd);
            return -1;
        }
    } // not a tty (a FIFO, a socket file): used as it is
    return fd;
}

} // namespace instruments
