/*
 * Keeps one descriptor that is either down (fd_ negative), connecting in the background, or up.
 * The owner sets a way to reopen it, may adopt a first descriptor, and calls ensure_up() before an
 * exchange. An operation that finds the stream gone drops it, and the next ensure_up() goes
 * through the retry gate to open it again.
 */
#include "platform/reconnecting_stream.h"
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace plat {

bool RetryGate::ready() {
    int64_t now = monotonic_ms();
    // A negative last_ms lets the first try through. With an interval of 1000 and a try at 5000, a
    // call at 5999 is refused and one at 6000 passes; a refusal leaves last_ms alone, so frequent
    // calls cannot postpone the next try.
    if (last_ms >= 0 && now - last_ms < interval_ms) return false;
    last_ms = now;
    return true;
}

void ReconnectingStream::reopen_with(Opener opener, std::string target, ReconnectPolicy policy) {
    opener_ = opener;
    target_ = std::move(target);
    by_address_ = false;
    policy_ = policy;
    policy_.in_background = false; // only a TCP address can be connected in the background
    gate_ = RetryGate(policy.retry_every_ms);
}

void ReconnectingStream::reconnect_to(TcpAddress addr, ReconnectPolicy policy) {
    addr_ = std::move(addr);
    target_ = addr_.text;
    by_address_ = true;
    policy_ = policy;
    gate_ = RetryGate(policy.retry_every_ms);
}

void ReconnectingStream::adopt(int fd) {
    drop();
    fd_ = fd;
}

void ReconnectingStream::drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    connecting_ = false;
    // Half a line from the old connection must not be joined to the first line of the next one.
    reader_.clear();
}

bool ReconnectingStream::ensure_up(int wait_ms, bool *fresh) {
    if (fresh) *fresh = false;
    failure_.clear();
    if (is_up()) return true;
    if (fd_ < 0) {
        if (!gate_.ready()) return false;
        if (policy_.in_background) {
            fd_ = tcp_connect_start(addr_);
            if (fd_ < 0) return false;
            connecting_ = true;
            connect_started_ms_ = monotonic_ms();
        } else {
            fd_ = by_address_ ? tcp_connect(addr_, policy_.attempt_ms, failure_)
                  : opener_   ? opener_(target_, failure_)
                              : -1;
            if (fd_ < 0) return false;
            if (fresh) *fresh = true;
            return true;
        }
    }
    // Reached only while a background attempt is pending, perhaps one started just above. Neither
    // success nor failure yet means keeping the descriptor for a later call, until attempt_ms has
    // passed.
    const int state = tcp_connect_check(fd_, wait_ms);
    if (state == 1) {
        connecting_ = false;
        if (fresh) *fresh = true;
        return true;
    }
    if (state < 0 || monotonic_ms() - connect_started_ms_ > policy_.attempt_ms) drop();
    return false;
}

WaitResult ReconnectingStream::write_all(const uint8_t *data, size_t n, int stall_ms) {
    if (!is_up()) return WaitResult::GONE;
    int err = 0;
    if (plat::write_all(fd_, data, n, stall_ms, err)) return WaitResult::READY;
    // The stream stays open, yet part of the data may already be sent; a caller that needs whole
    // messages drops it itself, as TcpPorts does.
    if (err == ETIMEDOUT) return WaitResult::TIMED_OUT;
    drop();
    return WaitResult::GONE;
}

WaitResult ReconnectingStream::read_line(std::string &line, int timeout_ms, size_t max_line) {
    const WaitResult r = reader_.read_line(fd(), line, timeout_ms, max_line);
    if (r == WaitResult::GONE) drop();
    return r;
}

int ReconnectingStream::read_byte() {
    if (!is_up()) return -1;
    bool gone = false;
    const int b = read_one_byte(fd_, gone);
    if (gone) drop(); // the other end closed the stream, or it broke
    return b;
}

InputState ReconnectingStream::pending() {
    if (!is_up()) return InputState::NOTHING;
    switch (poll_input(fd_, 0)) {
    case InputState::GONE: drop(); return InputState::GONE;
    case InputState::NOTHING: return InputState::NOTHING;
    case InputState::PENDING: break;
    }
    // Readable may also mean the end of the stream: only a byte counts.
    uint8_t b;
    ssize_t r;
    do {
        // Peeking leaves the byte for the next read; a result of 0 is the end of the stream and
        // falls through to drop().
        r = ::recv(fd_, &b, 1, MSG_PEEK);
    } while (r < 0 && errno == EINTR);
    if (r == 1 || (r < 0 && errno == ENOTSOCK)) return InputState::PENDING; // a tty has no end
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return InputState::NOTHING;
    drop();
    return InputState::GONE;
}

void ReconnectingStream::discard_input() {
    reader_.clear();
    if (fd_ >= 0 && !connecting_ && !drain_input(fd_)) drop();
}

} // namespace plat
