// The handset port over a raw TCP connection to a serial server (ser2net and the like): bytes
// pass unchanged, there are no modem lines (carrier absent) and no line format to program.
// When the server closes the connection the port is down; the next operation starts a new
// connection without waiting for it, so the station's idle loops never stall on a dead server.
#include "platform/fdio.h"
#include "platform/serial_backends.h"
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace plat {

namespace {

constexpr int OPEN_TIMEOUT_MS = 3000;    // first connection, when the station starts
constexpr int RECONNECT_EVERY_MS = 1000; // at most one new connection attempt per second
constexpr int RECONNECT_TIMEOUT_MS = 3000;
constexpr int WRITE_CONNECT_WAIT_MS = 1000; // a write waits this long for a pending connect
constexpr int WRITE_STALL_MS = 5000;

struct TcpSerial final : SerialDevice {
    explicit TcpSerial(TcpAddress addr, int fd) : addr_(std::move(addr)), fd_(fd) {}
    ~TcpSerial() override { drop(); }

    std::string name() const override { return "tcp:" + addr_.text; }
    void configure(const LineFormat &) override {}
    bool write(const uint8_t *data, size_t n) override;
    int read_byte() override;
    bool readable() override;
    void discard_input() override;
    bool carrier() override { return false; }
    int fd() const override { return connecting_ ? -1 : fd_; }

  private:
    // True when the connection is up, waiting at most wait_ms for one being made.
    bool ensure_up(int wait_ms);
    void drop() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        connecting_ = false;
    }

    TcpAddress addr_;
    int fd_ = -1;
    bool connecting_ = false;
    int64_t connect_started_ms_ = 0;
    RetryGate gate_{RECONNECT_EVERY_MS};
};

bool TcpSerial::ensure_up(int wait_ms) {
    if (fd_ < 0) {
        if (!gate_.ready()) return false;
        fd_ = tcp_connect_start(addr_);
        if (fd_ < 0) return false;
        connecting_ = true;
        connect_started_ms_ = monotonic_ms();
    }
    if (connecting_) {
        int state = tcp_connect_check(fd_, wait_ms);
        if (state == 1) {
            connecting_ = false;
        } else {
            if (state < 0 || monotonic_ms() - connect_started_ms_ > RECONNECT_TIMEOUT_MS) drop();
            return false;
        }
    }
    return true;
}

bool TcpSerial::write(const uint8_t *data, size_t n) {
    if (!ensure_up(WRITE_CONNECT_WAIT_MS)) return false;
    int err = 0;
    if (write_all(fd_, data, n, WRITE_STALL_MS, err)) return true;
    if (err != ETIMEDOUT) drop();
    return false;
}

int TcpSerial::read_byte() {
    if (!ensure_up(0)) return -1;
    bool gone = false;
    const int b = read_one_byte(fd_, gone);
    if (gone) drop(); // the server closed the connection, or it broke
    return b;
}

bool TcpSerial::readable() {
    if (!ensure_up(0)) return false;
    switch (poll_input(fd_, 0)) {
    case FdState::HUNG_UP: drop(); return false;
    case FdState::IDLE: return false;
    case FdState::READABLE: break;
    }
    // Readable may also mean the end of the stream: only a byte counts.
    uint8_t b;
    ssize_t r;
    do {
        r = ::recv(fd_, &b, 1, MSG_PEEK);
    } while (r < 0 && errno == EINTR);
    if (r == 1) return true;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    drop();
    return false;
}

void TcpSerial::discard_input() {
    if (ensure_up(0) && !drain_input(fd_)) drop();
}

} // namespace

std::unique_ptr<SerialDevice> open_tcp_serial(const std::string &host_port, std::string &error) {
    TcpAddress addr;
    const int fd = tcp_open(host_port, OPEN_TIMEOUT_MS, addr, error);
    return fd < 0 ? nullptr : std::make_unique<TcpSerial>(std::move(addr), fd);
}

} // namespace plat
