/*
 * Moves newline-ended text over a non-blocking descriptor and turns the outcome into bus results.
 * An opener yields the descriptor, ReopeningStream::ensure_open hands it to FdStream, and
 * write_all and read_line then sleep in wait whenever the descriptor is not ready. Bytes read past
 * a newline stay in pending_ for the next read_line, unless discard_input or close clears them
 * first. stream_result closes the stream on LOST but keeps it after a TIMEOUT.
 */
#include "bench/fd_stream.h"
#include "platform/events.h"
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace bench {

namespace {
constexpr long long PUMP_SLICE_MS = 50; // the window is serviced at least this often
constexpr size_t READ_CHUNK = 512;
} // namespace

long long monotonic_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

FdStream::~FdStream() {
    close();
}

void FdStream::adopt(int fd) {
    close();
    fd_ = fd;
    int type = 0;
    socklen_t len = sizeof type;
    // SO_TYPE can be read only from a socket, so success here is what selects send over write in
    // write_all.
    is_socket_ = ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

void FdStream::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pending_.clear();
}

// Sleeps in slices so the event pump runs between them: 120 ms left gives polls of about 50, 50
// and 20 ms. A deadline already past still gets one poll of 0 ms, so a ready descriptor reports OK
// rather than TIMEOUT.
StreamStatus FdStream::wait(short events, long long deadline_ms) {
    for (;;) {
        if (plat::EventPump *p = plat::event_pump()) p->pump();
        long long left = deadline_ms - monotonic_ms();
        if (left < 0) left = 0;
        pollfd pfd{fd_, events, 0};
        int r = ::poll(&pfd, 1, (int)std::min(left, PUMP_SLICE_MS));
        if (r < 0 && errno != EINTR) return StreamStatus::LOST;
        if (r > 0) {
            if (pfd.revents & (POLLERR | POLLNVAL)) return StreamStatus::LOST;
            // Readiness is tested before POLLHUP, so bytes that arrived ahead of a hang-up are
            // still read.
            if (pfd.revents & events) return StreamStatus::OK;
            if (pfd.revents & POLLHUP) return StreamStatus::LOST;
        }
        if (left == 0) return StreamStatus::TIMEOUT;
    }
}

StreamStatus FdStream::write_all(const std::string &text, int timeout_ms) {
    if (fd_ < 0) return StreamStatus::LOST;
    // One deadline covers the whole text; a partial write moves done forward but does not extend
    // it.
    const long long deadline = monotonic_ms() + timeout_ms;
    size_t done = 0;
    while (done < text.size()) {
        const char *p = text.data() + done;
        const size_t left = text.size() - done;
        // A socket whose peer has gone fails the write (EPIPE) instead of raising SIGPIPE.
        ssize_t n = is_socket_ ? ::send(fd_, p, left, MSG_NOSIGNAL) : ::write(fd_, p, left);
        if (n > 0) {
            done += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            StreamStatus s = wait(POLLOUT, deadline);
            if (s != StreamStatus::OK) return s;
            continue;
        }
        return StreamStatus::LOST;
    }
    return StreamStatus::OK;
}

// On TIMEOUT or LOST, line keeps what came before the failure, and those bytes are no longer in
// pending_.
StreamStatus FdStream::read_line(std::string &line, int timeout_ms, size_t max_line) {
    line.clear();
    if (fd_ < 0) return StreamStatus::LOST;
    const long long deadline = monotonic_ms() + timeout_ms;
    bool cut = false;
    for (;;) {
        size_t nl = pending_.find('\n');
        size_t take = nl == std::string::npos ? pending_.size() : nl;
        if (!cut) {
            // line never exceeds max_line, so room cannot wrap below zero. With max_line 21 and 30
            // bytes pending, 21 are kept and cut is set; everything after them is dropped up to
            // the newline.
            size_t room = max_line - line.size();
            line.append(pending_, 0, std::min(take, room));
            if (take > room) cut = true;
        }
        if (nl != std::string::npos) {
            pending_.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return StreamStatus::OK;
        }
        pending_.clear();
        StreamStatus s = wait(POLLIN, deadline);
        if (s != StreamStatus::OK) return s;
        char buf[READ_CHUNK];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            pending_.append(buf, (size_t)n);
        } else if (n == 0) {
            return StreamStatus::LOST; // the other end closed
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            return StreamStatus::LOST;
        }
    }
}

void FdStream::discard_input() {
    pending_.clear();
    char buf[READ_CHUNK];
    while (fd_ >= 0) {
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, 0) <= 0) return;
        if (pfd.revents & (POLLERR | POLLNVAL)) {
            close();
            return;
        }
        // A hang-up goes on to the read, which drains the remaining bytes first and then shows the
        // end by returning 0 or an error.
        if (!(pfd.revents & (POLLIN | POLLHUP))) return;
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            close(); // the other end has gone: the owner opens it again before it writes
            return;
        }
        if (n < 0 && errno != EINTR) return;
    }
}

bool split_host_port(const std::string &spec, std::string &host, int &port, std::string &error) {
    // The last colon splits, so [::1]:5025 gives host ::1 once the brackets are off, and port
    // 5025.
    size_t colon = spec.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == spec.size()) {
        error = "'" + spec + "' is not HOST:PORT";
        return false;
    }
    host = spec.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string p = spec.substr(colon + 1);
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it, so a stale value would refuse a good
    // port.
    errno = 0;
    long v = std::strtol(p.c_str(), &end, 10);
    if (errno || !end || *end || v < 1 || v > 65535) {
        error = "'" + spec + "': port '" + p + "' is not a number from 1 to 65535";
        return false;
    }
    port = (int)v;
    return true;
}

int tcp_connect(const std::string &host, int port, int timeout_ms, std::string &error) {
    const std::string where = host + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    int gai = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (gai != 0) {
        error = "cannot resolve " + where + ": " + ::gai_strerror(gai);
        return -1;
    }
    // Preset for the case where no socket can be created. It stays in place on success too, so the
    // returned descriptor tells the outcome, not error.
    error = "cannot connect to " + where;
    int fd = -1;
    // The addresses share this deadline: if the first uses all 3000 ms, the next gets a poll of 0
    // ms.
    const long long deadline = monotonic_ms() + timeout_ms;
    for (addrinfo *ai = list; ai && fd < 0; ai = ai->ai_next) {
        int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                         ai->ai_protocol);
        if (s < 0) continue;
        int r = ::connect(s, ai->ai_addr, ai->ai_addrlen);
        if (r < 0 && errno == EINPROGRESS) {
            long long left = std::max(0LL, deadline - monotonic_ms());
            pollfd pfd{s, POLLOUT, 0};
            int pr;
            do pr = ::poll(&pfd, 1, (int)left);
            while (pr < 0 && errno == EINTR);
            if (pr == 0) {
                error = "cannot connect to " + where + ": timed out";
                ::close(s);
                continue;
            }
            // Writable means only that the attempt ended; SO_ERROR holds its result, copied into
            // errno so that an immediate and a delayed refusal share the branch below.
            int soerr = 0;
            socklen_t len = sizeof soerr;
            ::getsockopt(s, SOL_SOCKET, SO_ERROR, &soerr, &len);
            r = soerr ? -1 : 0;
            errno = soerr;
        }
        if (r < 0) {
            error = "cannot connect to " + where + ": " + std::strerror(errno);
            ::close(s);
            continue;
        }
        int one = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one); // one message per packet
        fd = s;
    }
    ::freeaddrinfo(list);
    return fd;
}

bool ReopeningStream::ensure_open(bool *fresh) {
    if (fresh) *fresh = false;
    if (stream.is_open()) return true;
    int fd = opener(target, last_error);
    if (fd < 0) return false;
    stream.adopt(fd);
    if (fresh) *fresh = true;
    return true;
}

BusResult stream_result(ReopeningStream &link, StreamStatus s, long count) {
    if (s == StreamStatus::OK) return bus_ok(count, true);
    if (s == StreamStatus::TIMEOUT) return bus_fail(BusError::TIMEOUT);
    link.stream.close();
    return bus_fail(link.lost_error);
}

BusResult read_reply(ReopeningStream &link, size_t max, int timeout_ms, std::string &reply) {
    // The extra byte marks overflow: with max 20, a longer reply comes back as 21 bytes and is
    // trimmed. It also leaves room for the "\r" of a 20-byte reply, which read_line removes before
    // the size is tested.
    StreamStatus s = link.stream.read_line(reply, timeout_ms, max + 1);
    const bool whole = reply.size() <= max;
    if (!whole) reply.resize(max);
    BusResult r = stream_result(link, s, (long)reply.size());
    r.end = r.ok() && whole;
    return r;
}

int open_tcp_target(const std::string &host_port, std::string &error) {
    std::string host;
    int port = 0;
    if (!split_host_port(host_port, host, port, error)) return -1;
    return tcp_connect(host, port, CONNECT_TIMEOUT_MS, error);
}

int open_tty_target(const std::string &path, std::string &error) {
    return open_raw_tty(path, error);
}

int open_raw_tty(const std::string &path, std::string &error) {
    // O_NONBLOCK keeps open from waiting for a carrier and makes a full output queue report
    // EAGAIN, which write_all needs to reach its time-out.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open '" + path + "': " + std::strerror(errno);
        return -1;
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        // CLOCAL ignores the modem lines and CREAD enables the receiver. cfmakeraw has already
        // chosen 8 bits without parity; clearing CSTOPB gives one stop bit.
        tio.c_cflag |= CLOCAL | CREAD;
        tio.c_cflag &= ~(CRTSCTS | CSTOPB);
        ::cfsetispeed(&tio, B115200);
        ::cfsetospeed(&tio, B115200);
        if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
            error = "cannot set up '" + path + "': " + std::strerror(errno);
            ::close(fd);
            return -1;
        }
    } // not a tty (a FIFO, a socket file): used as it is
    return fd;
}

} // namespace bench
