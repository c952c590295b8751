/*
 * Turns the outcome of a stream wait into a bus result, and opens the descriptors such a stream
 * runs on, from HOST:PORT or from a device path. read_reply takes one line from the link's stream
 * and passes the outcome through stream_result, which drops a stream that neither delivered nor
 * timed out. The openers return a descriptor, or -1 with the reason in error.
 */
#include "bench/bus_link.h"
#include "platform/serial_backends.h"
#include "platform/tcp.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace bench {

BusResult stream_result(BusLink &link, plat::WaitResult s, long count) {
    if (s == plat::WaitResult::READY) return bus_ok(count, true);
    if (s == plat::WaitResult::TIMED_OUT) return bus_fail(BusError::TIMEOUT);
    link.stream.drop();
    return bus_fail(link.lost_error);
}

BusResult read_reply(BusLink &link, size_t max, int timeout_ms, std::string &reply) {
    // Asking for one byte more than max tells a full reply from a cut one: with max 20, a 21-byte
    // result is trimmed to 20 and loses its end mark, while exactly 20 bytes keep it.
    const plat::WaitResult s = link.stream.read_line(reply, timeout_ms, max + 1);
    const bool whole = reply.size() <= max;
    if (!whole) reply.resize(max);
    BusResult r = stream_result(link, s, (long)reply.size());
    r.end = r.ok() && whole;
    return r;
}

int open_tcp_target(const std::string &host_port, std::string &error) {
    std::string host, port_text, why;
    if (!plat::split_host_port(host_port, host, port_text, why)) {
        error = "'" + host_port + "' is not HOST:PORT";
        return -1;
    }
    char *end = nullptr;
    errno = 0;
    const long port = std::strtol(port_text.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so 80x leaves *end at x and is refused;
    // an empty text gives 0 and fails the range.
    if (errno || !end || *end || port < 1 || port > 65535) {
        error = "'" + host_port + "': port '" + port_text + "' is not a number from 1 to 65535";
        return -1;
    }
    const std::string where = host + ":" + std::to_string(port);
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

} // namespace bench
