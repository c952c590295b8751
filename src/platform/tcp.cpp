/*
 * Turns "HOST:PORT" text into socket addresses and makes non-blocking TCP connections to them
 * within a time limit. The text is split and checked before the resolver sees it, and the connect
 * loop then starts a socket for each address in turn and polls it until it connects, fails or runs
 * out of time. The index of the address that answered is kept in the TcpAddress, where a later
 * started connect picks it up. A returned socket belongs to the caller.
 */
#include "platform/tcp.h"
#include "platform/fd_io.h"
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

namespace plat {

bool split_host_port(const std::string &host_port, std::string &host, std::string &port,
                     std::string &error) {
    if (!host_port.empty() && host_port[0] == '[') {
        size_t close = host_port.find(']');
        // The bracket must be followed by a colon, so "[::1]" alone is refused. For "[::1]:4000"
        // close is 4: the host is the 3 characters from 1 and the port starts at 6.
        if (close == std::string::npos || close + 1 >= host_port.size() ||
            host_port[close + 1] != ':') {
            error = "expected [ADDRESS]:PORT";
            return false;
        }
        host = host_port.substr(1, close - 1);
        port = host_port.substr(close + 2);
    } else {
        // The last colon splits, so an unbracketed "::1:4000" gives host "::1" and port "4000".
        size_t colon = host_port.rfind(':');
        if (colon == std::string::npos) {
            error = "expected HOST:PORT";
            return false;
        }
        host = host_port.substr(0, colon);
        port = host_port.substr(colon + 1);
    }
    if (host.empty() || port.empty()) {
        error = "expected HOST:PORT";
        return false;
    }
    // A port is a decimal number that fits one: the resolver would take 112786 modulo 65536.
    long number = 0;
    for (char c : port) {
        // The bound is tested before multiplying, so number never exceeds 655359 and a long run of
        // digits cannot overflow it.
        number = c >= '0' && c <= '9' && number <= 65535 ? number * 10 + (c - '0') : -1;
        if (number < 0) break;
    }
    if (number < 1 || number > 65535) {
        error = "port '" + port + "' is not a number from 1 to 65535";
        return false;
    }
    return true;
}

bool resolve_tcp(const std::string &host_port, TcpAddress &out, std::string &error) {
    std::string host, port;
    if (!split_host_port(host_port, host, port, error)) return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    if (rc != 0) {
        error = gai_strerror(rc);
        return false;
    }
    // Cleared only after a successful lookup: a failed one leaves the caller's old addresses in
    // place. This also sets good back to 0.
    out = TcpAddress{};
    out.text = host_port;
    for (addrinfo *ai = res; ai; ai = ai->ai_next) {
        // An address too big for the storage is skipped in both lists, which must keep the same
        // indexes.
        if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        sockaddr_storage ss{};
        std::memcpy(&ss, ai->ai_addr, ai->ai_addrlen);
        out.addrs.push_back(ss);
        out.lens.push_back(ai->ai_addrlen);
    }
    ::freeaddrinfo(res);
    if (out.addrs.empty()) {
        error = "no usable address";
        return false;
    }
    return true;
}

// A non-blocking socket with its connect to address i started; -1 with err set when the
// connect failed at once.
static int start_one(const TcpAddress &addr, size_t i, int &err) {
    const sockaddr *sa = reinterpret_cast<const sockaddr *>(&addr.addrs[i]);
    int fd = ::socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int r;
    do {
        r = ::connect(fd, sa, addr.lens[i]);
    } while (r < 0 && errno == EINTR);
    if (r == 0 || errno == EINPROGRESS) return fd;
    // Saved before close, which may change errno.
    err = errno;
    ::close(fd);
    return -1;
}

// 1 connected, 0 pending, -1 failed (err set).
static int check_one(int fd, int timeout_ms, int &err) {
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        err = errno;
        return -1;
    }
    if (r == 0) return 0;
    int soerr = 0;
    socklen_t sl = sizeof soerr;
    // Writable only means that the connect has ended; SO_ERROR tells whether it succeeded.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl) < 0) soerr = errno;
    if (soerr == 0) return 1;
    err = soerr;
    return -1;
}

int tcp_connect(TcpAddress &addr, int timeout_ms, int &err) {
    // Stands when the address list is empty and the loop never runs.
    err = ECONNREFUSED;
    for (size_t i = 0; i < addr.addrs.size(); ++i) {
        int fd = start_one(addr, i, err);
        if (fd < 0) continue;
        // Each address gets its own deadline: two silent ones at 3000 ms take about 6000 ms.
        int64_t deadline = monotonic_ms() + timeout_ms;
        int state = 0;
        while (state == 0) {
            if (monotonic_ms() >= deadline) {
                err = ETIMEDOUT;
                break;
            }
            // The station's window and signals are served while the connection is made.
            wait_fd(fd, POLLOUT, deadline);
            // Polls without waiting, as wait_fd has done that; if the socket is not ready yet,
            // state stays 0 and the loop goes round again.
            state = check_one(fd, 0, err);
        }
        if (state == 1) {
            addr.good = i;
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

int tcp_connect(TcpAddress &addr, int timeout_ms, std::string &error) {
    int err = 0;
    const int fd = tcp_connect(addr, timeout_ms, err);
    if (fd < 0) error = err == ETIMEDOUT ? "no answer (connection timed out)" : std::strerror(err);
    return fd;
}

int tcp_open(const std::string &host_port, int timeout_ms, TcpAddress &addr, std::string &error) {
    return resolve_tcp(host_port, addr, error) ? tcp_connect(addr, timeout_ms, error) : -1;
}

int tcp_connect_start(const TcpAddress &addr) {
    int err = 0;
    // After a fresh resolve good is 0, so the first address is tried; an empty list gives -1.
    return addr.good < addr.addrs.size() ? start_one(addr, addr.good, err) : -1;
}

int tcp_connect_check(int fd, int timeout_ms) {
    int err = 0;
    // The reason is dropped, and a failed socket stays open for the caller to close.
    return check_one(fd, timeout_ms, err);
}

} // namespace plat
