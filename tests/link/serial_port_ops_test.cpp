// The port operations on a real pty (the station's tty backend, the real clock) and on the
// in-memory device.
#include "link/serial_port.h"
#include "platform/serial.h"
#include "platform/trace.h"
#include "support/pty_pair.h"
#include "support/station_fixture.h"
#include <chrono>
#include <filesystem>
#include <sys/resource.h>

namespace fs = std::filesystem;

namespace {

int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t cpu_ms() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000LL +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000;
}

} // namespace

// The handset port is a pty slave, reached through a symlink the test can point at a new pty
// (a re-plugged cable). Time is the real clock.
class SerialPtyPort : public StationTest {
  protected:
    void SetUp() override {
        StationTest::SetUp();
        plat::install_clock(nullptr);
        link_ = std::filesystem::path(dir_.path) / "ttyS0";
        fs::create_symlink(pty_.slave, link_);
        open_port();
    }
    void open_port() {
        plat::install_serial(nullptr);
        std::string error;
        dev_ = plat::open_serial(link_.string(), error);
        ASSERT_TRUE(dev_) << error;
        plat::install_serial(dev_.get());
        BAUDSET(19200);
        COMPARM(0, 1, 8);
    }
    void TearDown() override {
        StationTest::TearDown();
        dev_.reset();
    }
    void wait_pending() {
        pollfd p{dev_->fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 1000), 1);
    }

    PtyPair pty_;
    TempDir dir_;
    fs::path link_;
    std::unique_ptr<plat::SerialDevice> dev_;
};

TEST_F(SerialPtyPort, SilentLineTimesOutAfterThreeToFourSeconds) {
    const int64_t t0 = wall_ms();
    EXPECT_EQ(READCOM(0), READCOM_TIMEOUT);
    const int64_t dt = wall_ms() - t0;
    EXPECT_GE(dt, 3000);
    // 4 s and whatever a loaded machine adds before the waiter runs again: the bound tells a
    // wait that ends at its time-out from one that waits a second time-out or for ever
    EXPECT_LE(dt, 7000);
}

TEST_F(SerialPtyPort, WaitingByteIsReturnedAtOnce) {
    pty_.send({0xA5, 0x00});
    wait_pending();
    const int64_t t0 = wall_ms();
    EXPECT_EQ(READCOM(0), 0xA5);
    EXPECT_EQ(READCOM(0), 0x00);
    EXPECT_LT(wall_ms() - t0, 3000); // returned before the silent line's time-out could end
}

TEST_F(SerialPtyPort, WriteWithoutCarrierGoesOut) {
    unsigned char req[] = {0x02, 0x0F, 0x01, 0x01, 0xEC};
    WRITECOM(0, req, 5); // a pty has no carrier line: the program goes on
    EXPECT_EQ(pty_.receive(5), std::vector<uint8_t>(req, req + 5));
}

TEST_F(SerialPtyPort, ClearcomDiscardsPendingInput) {
    pty_.send({0x11, 0x22, 0x33});
    wait_pending();
    CLEARCOM(0);
    pty_.send({0x44});
    EXPECT_EQ(READCOM(0), 0x44);
}

// Bytes thrown away are what a trace is read for: stray output at the menu, a late answer.
TEST_F(SerialPtyPort, DiscardedBytesAreTracedMarkedAsDiscarded) {
    std::string error;
    ASSERT_TRUE(plat::open_trace(dir_.file("trace"), error)) << error;
    pty_.send({0x55, 0x02, 0x1f, 0x01, 0x02, 0x00, 0xdb});
    wait_pending();
    CLEARCOM(0); // as the transactions do before a request
    CLEARCOM(0); // nothing pending: no line
    pty_.send({0x44});
    EXPECT_EQ(READCOM(0), 0x44); // the bytes after the discard are read as before
    plat::close_trace();
    const std::string trace = read_file(dir_.file("trace"));
    EXPECT_NE(trace.find(" serial rx-discarded 55 02 1f 01 02 00 db\n"), std::string::npos)
        << trace;
    EXPECT_EQ(trace.find("rx-discarded", trace.find("rx-discarded") + 1), std::string::npos)
        << trace;
    EXPECT_NE(trace.find(" serial rx 44\n"), std::string::npos) << trace;
}

// Unplugged: the other end hangs up and the device node goes away. A read times out on the
// clock without spinning, and the same device plugged in again works.
TEST_F(SerialPtyPort, LostDeviceTimesOutWithoutSpinningAndWorksWhenBack) {
    const PtyAsAdapter adapter;
    open_port(); // the pty plays an adapter
    const std::string number = pty_.slave;
    pty_.close_master();
    std::filesystem::remove(link_);
    EXPECT_FALSE(dev_->readable()); // the port lets the device go
    auto back = take_pty(number);   // held for the same device number to come back on
    if (!back) GTEST_SKIP() << "another program took " << number << " first";
    const int64_t wall0 = wall_ms(), cpu0 = cpu_ms();
    EXPECT_EQ(READCOM(0), READCOM_TIMEOUT);
    const int64_t wall = wall_ms() - wall0, cpu = cpu_ms() - cpu0;
    EXPECT_GE(wall, 3000);
    EXPECT_LT(cpu, 300) << "the wait on a lost device must sleep, not spin";

    repoint_symlink(link_, back->slave); // plugged in again
    unsigned char req[] = {0x02, 0x0F, 0x01, 0x01, 0xEC};
    WRITECOM(0, req, 5);
    EXPECT_EQ(back->receive(5), std::vector<uint8_t>(req, req + 5));
    back->send({0x02});
    EXPECT_EQ(READCOM(0), 0x02);
}

// A pty that hung up is a silent handset for the rest of the run, whoever takes its number
// next: every read times out on the clock without spinning, nothing is written to the other
// program's terminal and nothing is read from it.
TEST_F(SerialPtyPort, AHungUpPtyIsASilentHandsetForTheRestOfTheRun) {
    const std::string number = pty_.slave;
    testing::internal::CaptureStderr();
    pty_.close_master();
    EXPECT_FALSE(dev_->readable()); // the port lets the pty go
    auto other = take_pty(number);
    const std::string err = testing::internal::GetCapturedStderr();
    if (!other) GTEST_SKIP() << "another program took " << number << " first";
    termios raw{};
    ASSERT_EQ(::tcgetattr(other->master, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(other->master, TCSANOW, &raw), 0);
    other->send({0x02, 0x1F});
    unsigned char req[] = {0x02, 0x0F, 0x01, 0x01, 0xEC};
    WRITECOM(0, req, 5);
    CLEARCOM(0);
    const int64_t wall0 = wall_ms(), cpu0 = cpu_ms();
    EXPECT_EQ(READCOM(0), READCOM_TIMEOUT);
    const int64_t wall = wall_ms() - wall0, cpu = cpu_ms() - cpu0;
    EXPECT_GE(wall, 3000);
    EXPECT_LT(cpu, 300) << "the wait of a silent handset sleeps";
    EXPECT_TRUE(other->receive(1, 200).empty());
    EXPECT_NE(err.find("the pty has gone"), std::string::npos) << err;
}

class SerialMemoryPort : public StationTest {};

// The console keeps the station's own text; the log gets one whole line naming the port.
const std::string CARRIER_END_LINE =
    "kvbstation: handset port 'memory': carrier detect raised after a write (send error "
    "detected in serial port1); the station ends\n";

TEST_F(SerialMemoryPort, EmptyWriteStillSamplesCarrier) {
    WRITECOM(0, nullptr, 0); // no carrier: nothing happens
    EXPECT_TRUE(serial_.tx.empty());

    serial_.dcd = true;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(expect_end([] { WRITECOM(0, nullptr, 0); }), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\r\nsend error detected in serial port1");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), CARRIER_END_LINE);
    EXPECT_TRUE(serial_.tx.empty());
}

TEST_F(SerialMemoryPort, CarrierAfterAWriteEndsTheProgram) {
    serial_.dcd = true;
    unsigned char req[] = {0x02, 0x0F, 0x01, 0x01, 0xEC};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(expect_end([&] { WRITECOM(0, req, 5); }), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\r\nsend error detected in serial port1");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), CARRIER_END_LINE);
    EXPECT_EQ(serial_.tx, std::vector<uint8_t>(req, req + 5)); // the bytes went out first
}

TEST_F(SerialMemoryPort, BaudsetWritesTheDivisor) {
    const struct {
        long baud;
        uint8_t lsb, msb;
    } cases[] = {{19200, 6, 0}, {115200, 1, 0}, {9600, 12, 0}, {300, 0x80, 0x01}, {50, 0x00, 0x09}};
    for (const auto &c : cases) {
        BAUDSET(c.baud);
        EXPECT_EQ(uart_regs.dll, c.lsb) << c.baud;
        EXPECT_EQ(uart_regs.dlm, c.msb) << c.baud;
        EXPECT_EQ(uart_regs.lcr, 0x80) << c.baud; // divisor latch selected until COMPARM
    }
    BAUDSET(0); // no divisor from a zero rate: the registers stay as they were
    EXPECT_EQ(uart_regs.dll, 0x00);
    EXPECT_EQ(uart_regs.dlm, 0x09);
}

TEST_F(SerialMemoryPort, ComparmWritesTheLineControlByte) {
    const struct {
        int parity, stop, databits;
        uint8_t lcr;
        plat::LineFormat fmt;
    } cases[] = {
        {0, 1, 8, 0x03, {19200, 8, 0, 1}},
        {2, 2, 7, 0x1E, {19200, 7, 2, 2}},
        {1, 1, 8, 0x0B, {19200, 8, 1, 1}},
        {0, 1, 5, 0x00, {19200, 5, 0, 1}},
    };
    for (const auto &c : cases) {
        BAUDSET(19200);
        COMPARM(c.parity, c.stop, c.databits);
        EXPECT_EQ(uart_regs.lcr, c.lcr);
        EXPECT_EQ(serial_.format.baud, c.fmt.baud);
        EXPECT_EQ(serial_.format.databits, c.fmt.databits);
        EXPECT_EQ(serial_.format.parity, c.fmt.parity);
        EXPECT_EQ(serial_.format.stopbits, c.fmt.stopbits);
    }
}
