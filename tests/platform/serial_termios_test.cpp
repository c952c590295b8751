#include "platform/serial.h"
#include "platform/serial_backends.h"
#include "serial_test_util.h"
#include "support/pty_pair.h"
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <vector>

namespace {

termios line_of(const std::string &path) {
    termios t{};
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::tcgetattr(fd, &t), 0);
    ::close(fd);
    return t;
}

} // namespace

TEST(SerialOpen, FailuresNameTheDevice) {
    TempDir dir;
    const std::string regular = (std::filesystem::path(dir.path) / "plain-file").string();
    std::FILE *f = std::fopen(regular.c_str(), "w");
    std::fclose(f);
    const struct {
        std::string given, error;
    } cases[] = {
        {"/nonexistent/ttyS9",
         "cannot open handset port '/nonexistent/ttyS9': No such file or directory"},
        {regular, "cannot open handset port '" + regular +
                      "': not a serial device (Inappropriate ioctl for device)"},
        {"tcp:nohostport", "cannot open handset port 'tcp:nohostport': expected HOST:PORT"},
        {"", "cannot open handset port '': no device given"},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_EQ(plat::open_serial(c.given, error), nullptr) << c.given;
        EXPECT_EQ(error, c.error);
    }
}

TEST(SerialTermios, LineFormatMapsToTermiosFlags) {
    const struct {
        plat::LineFormat fmt;
        speed_t speed;
        tcflag_t size;
        bool parity, odd, two_stop;
    } cases[] = {
        {{19200, 8, 0, 1}, B19200, CS8, false, false, false},
        {{9600, 7, 2, 2}, B9600, CS7, true, false, true},
        {{16457, 5, 1, 1}, B19200, CS5, true, true, false}, // divisor 7: nearest rate
        {{115200, 6, 0, 1}, B115200, CS6, false, false, false},
        {{1000000, 8, 0, 1}, B230400, CS8, false, false, false},
        {{0, 8, 0, 1}, B4800, CS8, false, false, false}, // rate 0: left as it was
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fmt.baud);
        termios t{};
        t.c_cflag = PARODD | CSTOPB | CRTSCTS;
        t.c_lflag = ICANON | ECHO | ISIG;
        cfsetospeed(&t, B4800);
        plat::apply_line_format(c.fmt, t);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parity);
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop);
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_cc[VMIN], 1);
    }
}

// A pty keeps 8 data bits and no parity whatever it is told; rate, stop bits and raw mode do
// reach it.
TEST(SerialTermios, ConfigureReachesTheDevice) {
    PtyPair pty;
    auto dev = open_ok(pty.slave);
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->name(), pty.slave);
    dev->configure({9600, 8, 0, 2});
    termios t = line_of(pty.slave);
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    dev->configure({19200, 8, 0, 1});
    t = line_of(pty.slave);
    EXPECT_EQ(cfgetospeed(&t), B19200);
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
}

TEST(SerialTermios, BytesPassBothWaysUnchanged) {
    PtyPair pty;
    auto dev = open_ok(pty.slave);
    ASSERT_TRUE(dev);
    dev->configure({19200, 8, 0, 1});
    EXPECT_FALSE(dev->readable());
    EXPECT_EQ(dev->read_byte(), -1); // nothing pending: no wait
    const std::vector<uint8_t> out = {0x02, 0x0F, 0x0A, 0x0D, 0x03, 0x11, 0x13, 0xFF, 0x00};
    ASSERT_TRUE(dev->write(out.data(), out.size()));
    EXPECT_EQ(pty.receive(out.size()), out);
    pty.send({0x0D, 0x0A, 0x7F, 0x00});
    ASSERT_TRUE(wait_readable(*dev));
    std::vector<uint8_t> in;
    for (int b; (b = dev->read_byte()) >= 0;) in.push_back((uint8_t)b);
    EXPECT_EQ(in, (std::vector<uint8_t>{0x0D, 0x0A, 0x7F, 0x00}));
    EXPECT_FALSE(dev->carrier()); // a pty has no modem lines

    std::vector<uint8_t> longest(255); // the longest request packet, in one write
    for (size_t i = 0; i < longest.size(); ++i) longest[i] = (uint8_t)(i * 7);
    ASSERT_TRUE(dev->write(longest.data(), longest.size()));
    EXPECT_EQ(pty.receive(longest.size()), longest);
}

TEST(SerialTermios, DiscardDropsEverythingPending) {
    PtyPair pty;
    auto dev = open_ok(pty.slave);
    ASSERT_TRUE(dev);
    pty.send({1, 2, 3, 4, 5});
    ASSERT_TRUE(wait_readable(*dev));
    dev->discard_input();
    EXPECT_FALSE(dev->readable());
    pty.send({0x42});
    ASSERT_TRUE(wait_readable(*dev));
    EXPECT_EQ(dev->read_byte(), 0x42);
}

namespace {
size_t lines_in(const std::string &text) {
    return (size_t)std::count(text.begin(), text.end(), '\n');
}
} // namespace

TEST(SerialTermios, LostAdapterIsReopenedWhenTheSameDeviceIsBack) {
    PtyAsAdapter adapter;
    TempDir dir;
    const std::filesystem::path link = std::filesystem::path(dir.path) / "ttyHANDSET";
    auto first = std::make_unique<PtyPair>();
    const std::string number = first->slave;
    repoint_symlink(link, first->slave);
    auto dev = open_ok(link.string());
    ASSERT_TRUE(dev);
    dev->configure({9600, 8, 0, 1});
    ASSERT_GE(dev->fd(), 0);

    first.reset();                 // cable pulled: the device node goes away with it
    std::filesystem::remove(link); // (and udev's link)
    EXPECT_FALSE(dev->readable());
    EXPECT_EQ(dev->fd(), -1); // closed, not polled (it would report a hang-up for ever)
    EXPECT_EQ(dev->read_byte(), -1);
    const uint8_t byte = 0x55;
    EXPECT_FALSE(dev->write(&byte, 1));
    EXPECT_FALSE(dev->carrier());
    dev->discard_input(); // harmless while gone

    auto second = take_pty(number); // cable back: the same device number
    if (!second) GTEST_SKIP() << "another program took " << number << " first";
    repoint_symlink(link, second->slave);
    ASSERT_TRUE(dev->write(&byte, 1));
    EXPECT_EQ(second->receive(1), std::vector<uint8_t>{0x55});
    const termios t = line_of(second->slave);
    EXPECT_EQ(cfgetospeed(&t), B9600); // the programmed format is applied again
    second->send({0x66});
    ASSERT_TRUE(wait_readable(*dev));
    EXPECT_EQ(dev->read_byte(), 0x66);
}

// A handset on a pty that hangs up never comes back: the next program to ask for a pty gets
// its number, and the station must not talk to that program's terminal. Through the pty's own
// path and through a link to it alike, the port stays closed and says so once.
TEST(SerialTermios, AHungUpPtyStaysClosedWhoeverTakesItsNumberNext) {
    for (const bool through_link : {false, true}) {
        SCOPED_TRACE(through_link ? "a link to the pty" : "the pty's path");
        TempDir dir;
        const std::filesystem::path link = std::filesystem::path(dir.path) / "ttyHANDSET";
        auto handset = std::make_unique<PtyPair>();
        const std::string number = handset->slave;
        if (through_link) repoint_symlink(link, number);
        const std::string given = through_link ? link.string() : number;
        auto dev = open_ok(given);
        ASSERT_TRUE(dev);
        dev->configure({9600, 8, 0, 2});
        const uint8_t request[] = {0x02, 0x0F, 0x01, 0x00, 0xEE};
        ASSERT_TRUE(dev->write(request, sizeof request));
        EXPECT_EQ(handset->receive(sizeof request).size(), sizeof request);

        testing::internal::CaptureStderr();
        handset.reset(); // the handset program ended in the middle of a run
        EXPECT_FALSE(dev->readable());
        EXPECT_EQ(dev->fd(), -1);
        auto other = take_pty(number); // another program's terminal, under the same name
        if (!other) {
            testing::internal::GetCapturedStderr();
            GTEST_SKIP() << "another program took " << number << " first";
        }
        termios before = line_of(number);
        ::cfmakeraw(&before); // no echo: what the other program types stays its own
        ASSERT_EQ(::tcsetattr(other->master, TCSANOW, &before), 0);
        other->send({0x02, 0x0F, 0x01, 0x00});
        for (int i = 0; i < 3; ++i) { // every later operation finds a silent handset
            EXPECT_FALSE(dev->write(request, sizeof request));
            EXPECT_FALSE(dev->carrier());
            EXPECT_FALSE(dev->readable());
            EXPECT_EQ(dev->read_byte(), -1);
            dev->discard_input();
            dev->configure({19200, 8, 0, 1});
            EXPECT_EQ(dev->fd(), -1);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(other->receive(1, 300).empty()) << "no byte reaches the other terminal";
        const termios after = line_of(number);
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before)) << "its line is left as it was";
        EXPECT_EQ(after.c_cflag & CSTOPB, before.c_cflag & CSTOPB);
        EXPECT_EQ(lines_in(err), 1u) << err;
        EXPECT_NE(err.find("handset port '" + given + "': the pty has gone"), std::string::npos)
            << err;
    }
}

// A serial device opened again by its name must be the device first opened: a link moved to
// another tty (another adapter) is refused, once on stderr, without opening it; the first
// device back under the name is taken again.
TEST(SerialTermios, AnotherDeviceUnderTheNameIsRefused) {
    PtyAsAdapter adapter;
    TempDir dir;
    const std::filesystem::path link = std::filesystem::path(dir.path) / "ttyHANDSET";
    auto first = std::make_unique<PtyPair>();
    const std::string number = first->slave;
    repoint_symlink(link, number);
    auto dev = open_ok(link.string());
    ASSERT_TRUE(dev);
    dev->configure({9600, 8, 0, 2});

    PtyPair other; // made while the first holds its number: another device number
    first.reset(); // unplugged; the link now leads to the other device
    EXPECT_FALSE(dev->readable());
    repoint_symlink(link, other.slave);
    const termios before = line_of(other.slave);
    testing::internal::CaptureStderr();
    const uint8_t request[] = {0x02, 0x0F, 0x01, 0x00, 0xEE};
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(dev->write(request, sizeof request));
        EXPECT_FALSE(dev->readable());
        EXPECT_EQ(dev->read_byte(), -1);
        dev->discard_input();
        EXPECT_EQ(dev->fd(), -1);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(other.receive(1, 300).empty());
    const termios after = line_of(other.slave);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before)) << "never opened";
    EXPECT_EQ(after.c_cflag & CSTOPB, before.c_cflag & CSTOPB);
    EXPECT_EQ(lines_in(err), 1u) << err;
    EXPECT_NE(err.find("handset port '" + link.string() + "' is another device now"),
              std::string::npos)
        << err;

    auto back = take_pty(number); // the first adapter plugged in again
    if (!back) GTEST_SKIP() << "another program took " << number << " first";
    repoint_symlink(link, number);
    ASSERT_TRUE(dev->write(request, sizeof request));
    EXPECT_EQ(back->receive(sizeof request).size(), sizeof request);
}

namespace {
// The modem-control calls the tty backend makes, answered as a tty with modem lines would.
struct ModemCalls {
    struct Call {
        int fd;
        unsigned long request;
        int bits;
    };
    static inline std::vector<Call> calls;
    static inline int lines = 0; // the outputs and inputs as the fake tty holds them
    static int record(int fd, unsigned long request, int *bits) {
        calls.push_back({fd, request, *bits});
        if (request == TIOCMBIC) lines &= ~*bits;
        if (request == TIOCMGET) // the cable loops DTR back to carrier detect
            *bits = lines | ((lines & TIOCM_DTR) ? TIOCM_CAR : 0);
        return 0;
    }
    ModemCalls() {
        calls.clear();
        old_ = plat::modem_control_call;
        plat::modem_control_call = record;
    }
    ~ModemCalls() { plat::modem_control_call = old_; }
    plat::ModemControlCall old_;
};
} // namespace

// A tty raises DTR and RTS when it is opened; the station lowers them at once, at every open
// and after every change of the line format, and never raises them.
TEST(SerialTermios, DtrAndRtsAreLowFromTheOpenOn) {
    PtyAsAdapter adapter;
    TempDir dir;
    const std::filesystem::path link = std::filesystem::path(dir.path) / "ttyHANDSET";
    auto first = std::make_unique<PtyPair>();
    const std::string number = first->slave;
    repoint_symlink(link, number);
    ModemCalls fake;
    ModemCalls::lines = TIOCM_DTR | TIOCM_RTS; // as the open left them
    auto dev = open_ok(link.string());
    ASSERT_TRUE(dev);
    ASSERT_FALSE(ModemCalls::calls.empty());
    EXPECT_EQ(ModemCalls::calls.front().fd, dev->fd());
    EXPECT_EQ(ModemCalls::calls.front().request, (unsigned long)TIOCMBIC);
    EXPECT_EQ(ModemCalls::calls.front().bits, TIOCM_DTR | TIOCM_RTS);
    EXPECT_EQ(ModemCalls::lines, 0);

    // Carrier looped back from DTR stays absent: nothing drives DTR.
    const uint8_t byte = 0x55;
    ModemCalls::lines = TIOCM_DTR | TIOCM_RTS; // a rate change from 0 raises them again
    dev->configure({19200, 8, 0, 1});
    EXPECT_EQ(ModemCalls::lines, 0);
    ASSERT_TRUE(dev->write(&byte, 1));
    EXPECT_FALSE(dev->carrier());

    first.reset(); // unplugged and plugged back: the new open lowers them too
    std::filesystem::remove(link);
    EXPECT_FALSE(dev->readable());
    auto second = take_pty(number);
    if (!second) GTEST_SKIP() << "another program took " << number << " first";
    repoint_symlink(link, second->slave);
    ModemCalls::lines = TIOCM_DTR | TIOCM_RTS;
    ASSERT_TRUE(dev->write(&byte, 1));
    EXPECT_EQ(ModemCalls::lines, 0);
    for (const ModemCalls::Call &c : ModemCalls::calls)
        EXPECT_TRUE(c.request == (unsigned long)TIOCMBIC || c.request == (unsigned long)TIOCMGET)
            << "no call raises an output";
}
