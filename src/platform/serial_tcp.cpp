// The handset port over a raw TCP connection to a serial server (ser2net and the like): bytes
// pass unchanged, there are no modem lines (carrier absent) and no line format to program.
// When the server closes the connection the port is down; the next operation starts a new
// connection without waiting for it, so the station's idle loops never stall on a dead server.
#include "platform/reconnecting_stream.h"
#include "platform/serial_backends.h"

namespace plat {

namespace {

constexpr int OPEN_TIMEOUT_MS = 3000;    // first connection, when the station starts
constexpr int RECONNECT_EVERY_MS = 1000; // at most one new connection attempt per second
constexpr int RECONNECT_TIMEOUT_MS = 3000;
constexpr int WRITE_CONNECT_WAIT_MS = 1000; // a write waits this long for a pending connect
constexpr int WRITE_STALL_MS = 5000;

struct TcpSerial final : SerialDevice {
    TcpSerial(TcpAddress addr, int fd) {
        link_.reconnect_to(std::move(addr), {.retry_every_ms = RECONNECT_EVERY_MS,
                                             .attempt_ms = RECONNECT_TIMEOUT_MS,
                                             .in_background = true});
        link_.adopt(fd);
    }

    std::string name() const override { return "tcp:" + link_.target(); }
    void configure(const LineFormat &) override {}
    bool write(const uint8_t *data, size_t n) override {
        return link_.ensure_up(WRITE_CONNECT_WAIT_MS) &&
               link_.write_all(data, n, WRITE_STALL_MS) == WaitResult::READY;
    }
    int read_byte() override { return link_.ensure_up() ? link_.read_byte() : -1; }
    bool readable() override { return link_.ensure_up() && link_.pending() == InputState::PENDING; }
    void drop_input() override {
        if (link_.ensure_up()) link_.discard_input();
    }
    bool carrier() override { return false; }
    int fd() const override { return link_.fd(); }

  private:
    ReconnectingStream link_;
};

} // namespace

std::unique_ptr<SerialDevice> open_tcp_serial(const std::string &host_port, std::string &error) {
    TcpAddress addr;
    const int fd = tcp_open(host_port, OPEN_TIMEOUT_MS, addr, error);
    return fd < 0 ? nullptr : std::make_unique<TcpSerial>(std::move(addr), fd);
}

} // namespace plat
