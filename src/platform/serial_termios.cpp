// A POSIX tty as the handset port: raw mode, the programmed line format, non-blocking reads.
// A tty whose other end hangs up (USB adapter unplugged, pty master closed) is a lost device:
// its descriptor is closed. A serial device is opened again by its path at the next operation,
// so a re-plugged cable works without restarting the station - but only when the path leads
// to the same device as before: another device under that name is refused. A pty is never
// plugged in again (its number goes to the next program that asks for a pty), so a pty that
// hung up stays closed for the rest of the run and the handset is silent.
#include "platform/fd_io.h"
#include "platform/serial_backends.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace plat {

ModemControlCall modem_control_call = [](int fd, unsigned long request, int *bits) {
    return ::ioctl(fd, request, bits);
};

// Unix98 pty slaves have the majors 136 to 143 and their nodes under /dev/pts.
PtyCheck pty_check = [](const struct stat &st, const std::string &real_path) {
    const unsigned m = ::major(st.st_rdev);
    return (S_ISCHR(st.st_mode) && m >= 136 && m <= 143) || real_path.rfind("/dev/pts/", 0) == 0;
};

namespace {

struct Speed {
    long baud;
    speed_t code;
};
const Speed SPEEDS[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},     {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400},
};

// The standard rate nearest to baud (a divisor like 7 gives 16457 baud, taken as 19200).
speed_t nearest_speed(long baud) {
    const Speed *best = &SPEEDS[0];
    for (const Speed &s : SPEEDS)
        if (std::labs(s.baud - baud) < std::labs(best->baud - baud)) best = &s;
    return best->code;
}

const tcflag_t DATABITS[] = {CS5, CS6, CS7, CS8};

// A stalled transmitter gives up after this long without progress instead of blocking for ever.
constexpr int WRITE_STALL_MS = 5000;

// USB adapters named by their serial number, as udev links them.
constexpr const char *BY_ID_DIR = "/dev/serial/by-id/";

std::string real_path_of(const std::string &path) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::canonical(path, ec);
    return ec ? path : p.string();
}

// What a device reopened by name must be: the device number first opened and, for a link
// under /dev/serial/by-id/, the tty the link led to.
struct Identity {
    dev_t rdev = 0;
    std::string by_id_target; // empty: the path given is no such link

    bool operator==(const Identity &) const = default;
    std::string text() const {
        std::string t = std::to_string(::major(rdev)) + ":" + std::to_string(::minor(rdev));
        return by_id_target.empty() ? t : by_id_target + " " + t;
    }
};

struct TermiosSerial final : SerialDevice {
    explicit TermiosSerial(std::string path) : path_(std::move(path)) {}
    ~TermiosSerial() override { close_fd(); }

    // The first open: the device it finds is the one this port is for the rest of the run.
    bool open_device(std::string &error);

    std::string name() const override { return path_; }
    void configure(const LineFormat &fmt) override {
        fmt_ = fmt;
        if (fd_ >= 0) apply_format();
    }
    bool write(const uint8_t *data, size_t n) override;
    int read_byte() override;
    bool readable() override;
    void drop_input() override;
    bool carrier() override;
    int fd() const override { return fd_; }

  private:
    bool ensure_open() {
        if (fd_ < 0 && !pty_gone_) reopen();
        return fd_ >= 0;
    }
    bool open_fd(std::string &error);
    void reopen();
    Identity identity_of(const struct stat &st) const {
        return {st.st_rdev, by_id_ ? real_path_of(path_) : std::string()};
    }
    void refuse(const Identity &found);
    bool apply_format();
    void close_fd() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void lose();

    std::string path_;
    int fd_ = -1;
    LineFormat fmt_;
    bool by_id_ = false;    // the path given is a link under /dev/serial/by-id/
    Identity first_;        // the device of the first open
    bool pty_ = false;      // the first open found a pty
    bool pty_gone_ = false; // that pty hung up: closed for the rest of the run
    bool refused_ = false;  // another device under the path has been told, since the last open
};

// The station never drives the modem-control outputs: a UART comes out of reset with DTR and
// RTS low, but a tty raises both when it is opened (and when its rate leaves 0). They are
// lowered again at once, so that a cable looping DTR back to carrier detect does not end the
// station at its first write. A device without modem lines (a pty) refuses the call: nothing
// to lower.
void lower_modem_outputs(int fd) {
    int bits = TIOCM_DTR | TIOCM_RTS;
    modem_control_call(fd, TIOCMBIC, &bits);
}

bool TermiosSerial::open_device(std::string &error) {
    if (!open_fd(error)) return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        error = std::strerror(errno);
        close_fd();
        return false;
    }
    by_id_ = path_.rfind(BY_ID_DIR, 0) == 0;
    first_ = identity_of(st);
    pty_ = pty_check(st, real_path_of(path_));
    return true;
}

// Opened again only when the path leads to the device first opened: the name is looked at
// before the open (opening a tty raises its modem lines), and the open device once more.
void TermiosSerial::reopen() {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return; // not back yet
    if (identity_of(st) != first_) return refuse(identity_of(st));
    std::string ignored;
    if (!open_fd(ignored)) return;
    if (::fstat(fd_, &st) != 0 || identity_of(st) != first_) {
        close_fd();
        return refuse(identity_of(st));
    }
    refused_ = false;
}

void TermiosSerial::refuse(const Identity &found) {
    if (refused_) return;
    refused_ = true;
    std::fprintf(stderr,
                 "handset port '%s' is another device now (%s, was %s): not opened; the handset "
                 "is silent until the first one is back\n",
                 path_.c_str(), found.text().c_str(), first_.text().c_str());
}

void TermiosSerial::lose() {
    close_fd();
    if (!pty_ || pty_gone_) return;
    pty_gone_ = true;
    std::fprintf(stderr,
                 "handset port '%s': the pty has gone (its other end hung up); the handset is "
                 "silent for the rest of the run\n",
                 path_.c_str());
}

bool TermiosSerial::open_fd(std::string &error) {
    int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        error = std::string("not a serial device (") + std::strerror(errno) + ")";
        ::close(fd);
        return false;
    }
    fd_ = fd;
    lower_modem_outputs(fd_);
    if (!apply_format()) {
        error = std::string("cannot set the line format (") + std::strerror(errno) + ")";
        close_fd();
        return false;
    }
    return true;
}

bool TermiosSerial::apply_format() {
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return false;
    apply_line_format(fmt_, t);
    const bool ok = ::tcsetattr(fd_, TCSANOW, &t) == 0;
    lower_modem_outputs(fd_);
    return ok;
}

bool TermiosSerial::write(const uint8_t *data, size_t n) {
    if (!ensure_open()) return false;
    int err = 0;
    if (write_all(fd_, data, n, WRITE_STALL_MS, err)) return true;
    if (err != ETIMEDOUT) lose();
    return false;
}

int TermiosSerial::read_byte() {
    if (!ensure_open()) return -1;
    bool gone = false;
    const int b = read_one_byte(fd_, gone);
    if (gone) lose(); // 0 bytes (hang-up) or EIO: the device is gone
    return b;
}

bool TermiosSerial::readable() {
    if (!ensure_open()) return false;
    switch (poll_input(fd_, 0)) {
    case InputState::PENDING: return true;
    case InputState::GONE: lose(); return false;
    default: return false;
    }
}

void TermiosSerial::drop_input() {
    if (!ensure_open()) return;
    ::tcflush(fd_, TCIFLUSH);
    // Bytes that arrived after the flush (or that an adapter still held) go the same way.
    if (!drain_input(fd_)) lose();
}

bool TermiosSerial::carrier() {
    if (fd_ < 0) return false;
    int bits = 0;
    if (modem_control_call(fd_, TIOCMGET, &bits) != 0)
        return false; // ENOTTY on a pty: no modem lines
    return (bits & TIOCM_CAR) != 0;
}

} // namespace

// Raw bytes, no echo, no translation, modem lines ignored for the line state (carrier is only
// sampled), and VMIN 1 so that a read of 0 bytes on the non-blocking descriptor means hang-up.
void apply_line_format(const LineFormat &fmt, termios &t) {
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    const int bits = fmt.databits < 5 ? 5 : fmt.databits > 8 ? 8 : fmt.databits;
    t.c_cflag |= DATABITS[bits - 5];
    if (fmt.parity != 0) t.c_cflag |= PARENB;
    if (fmt.parity == 1) t.c_cflag |= PARODD;
    if (fmt.stopbits == 2) t.c_cflag |= CSTOPB;
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // Rate 0 means "not programmed yet": the rate is left alone (B0 would drop the line).
    if (fmt.baud > 0) {
        const speed_t sp = nearest_speed(fmt.baud);
        ::cfsetispeed(&t, sp);
        ::cfsetospeed(&t, sp);
    }
}

std::unique_ptr<SerialDevice> open_termios_serial(const std::string &path, std::string &error) {
    if (path.empty()) {
        error = "no device given";
        return nullptr;
    }
    auto dev = std::make_unique<TermiosSerial>(path);
    if (!dev->open_device(error)) return nullptr;
    return dev;
}

} // namespace plat
