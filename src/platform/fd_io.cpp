/*
 * Moves bytes over descriptors so that a slow or silent peer holds the caller only for a bounded
 * time. Block writes and line reads alternate a system call with wait_fd, which sleeps in
 * wait_events_fd so the event pump keeps running; deadlines are absolute monotonic_ms values. The
 * single-byte read and the drain never wait themselves, so they need a non-blocking descriptor.
 * Only the line reader keeps state between calls.
 */
#include "platform/fd_io.h"
#include "platform/events.h"
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

int64_t monotonic_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

WaitResult wait_fd(int fd, short events, int64_t deadline_ms) {
    short revents = 0;
    // With WAIT_NONE neither a key nor handset input can end the wait, so any other result is the
    // deadline.
    if (wait_events_fd(fd, events, deadline_ms, WAIT_NONE, revents) != WAIT_FD)
        return WaitResult::TIMED_OUT;
    // A hang-up reported together with a requested event still counts as READY, so input sent
    // before the close can be read.
    return (revents & events) ? WaitResult::READY // an error shows at the next read/write
                              : WaitResult::GONE;
}

bool write_all(int fd, const uint8_t *data, size_t n, int stall_ms, int &err) {
    struct stat st {};
    const bool is_socket = ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
    size_t done = 0;
    while (done < n) {
        // A socket whose peer has gone must give EPIPE, not end the process with SIGPIPE.
        ssize_t w = is_socket ? ::send(fd, data + done, n - done, MSG_NOSIGNAL)
                              : ::write(fd, data + done, n - done);
        if (w > 0) {
            done += (size_t)w;
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            err = errno;
            return false;
        }
        // The deadline is taken anew for each wait, so stall_ms bounds the gap between two
        // accepted pieces, not the whole write.
        switch (wait_fd(fd, POLLOUT, monotonic_ms() + stall_ms)) {
        case WaitResult::READY: break;
        case WaitResult::TIMED_OUT: err = ETIMEDOUT; return false;
        case WaitResult::GONE: err = EPIPE; return false;
        }
    }
    return true;
}

WaitResult LineReader::read_line(int fd, std::string &line, int timeout_ms, size_t max_line) {
    line.clear();
    if (fd < 0) return WaitResult::GONE;
    const int64_t deadline = monotonic_ms() + timeout_ms;
    for (;;) {
        const size_t nl = pending_.find('\n');
        if (skipping_) { // the rest of a line that was too long: dropped as it comes
            if (nl == std::string::npos) {
                pending_.clear();
            } else {
                pending_.erase(0, nl + 1);
                skipping_ = false;
                // What follows the newline may already hold the next line, so it is searched
                // before any wait.
                continue;
            }
        } else {
            const size_t take = nl == std::string::npos ? pending_.size() : nl;
            // Cannot wrap, as line never grows past max_line. With max_line 4, pending "abcdef"
            // gives "abcd"; if its newline is there too the rest goes at once, otherwise skipping_
            // carries the dropping over to the next call.
            const size_t room = max_line - line.size();
            if (take > room) { // longer than the caller takes: the read ends with what fits
                line.append(pending_, 0, room);
                skipping_ = nl == std::string::npos;
                pending_.erase(0, skipping_ ? pending_.size() : nl + 1);
                return WaitResult::READY;
            }
            line.append(pending_, 0, take);
            if (nl != std::string::npos) {
                pending_.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return WaitResult::READY;
            }
            pending_.clear();
        }
        // The time-out holds whatever keeps arriving.
        if (monotonic_ms() > deadline) return WaitResult::TIMED_OUT;
        if (WaitResult s = wait_fd(fd, POLLIN, deadline); s != WaitResult::READY) return s;
        char buf[512];
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r > 0) {
            pending_.append(buf, (size_t)r);
        } else if (r == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            return WaitResult::GONE; // the other end closed, or the descriptor failed
        }
    }
}

int read_one_byte(int fd, bool &gone) {
    gone = false;
    for (;;) {
        uint8_t b;
        ssize_t r = ::read(fd, &b, 1);
        // The byte comes back as 0 to 255, so 0xFF is 255 and distinct from -1.
        if (r == 1) return b;
        if (r < 0 && errno == EINTR) continue;
        gone = !(r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        return -1;
    }
}

bool drain_input(int fd) {
    constexpr size_t LIMIT = 65536;
    char buf[512];
    // The limit is checked between reads, so the last may pass it by up to 511 bytes; reaching it
    // returns true even with input still pending.
    for (size_t dropped = 0; dropped < LIMIT;) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r > 0) {
            dropped += (size_t)r;
        } else if (r == 0 || errno != EINTR) {
            return r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }
    return true;
}

InputState poll_input(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return InputState::NOTHING;
    // Tested before POLLIN, the reverse of wait_fd, where a requested event wins over a hang-up.
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return InputState::GONE;
    return (p.revents & POLLIN) ? InputState::PENDING : InputState::NOTHING;
}

} // namespace plat
