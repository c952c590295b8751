#include "platform/ioport.h"
#include "sim/jig.h"
#include "station/backends.h"
#include "tcp_listener.h"
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

std::unique_ptr<plat::IoPorts> open_ok(const std::string &given) {
    std::string error;
    auto ports = station::open_jig_ports(given, error);
    EXPECT_TRUE(ports) << error;
    return ports;
}

// Reads one line from fd (without its line feed); empty when the connection ends.
std::string read_line(int fd) {
    std::string line;
    char c;
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n') line += c;
    return line;
}

} // namespace

TEST(IoPortsOpen, BadSpecsGiveClearErrors) {
    const std::string refused = "tcp:127.0.0.1:" + std::to_string(closed_port());
    const struct {
        std::string given, error;
    } cases[] = {
        {"lpt1",
         "unknown jig ports 'lpt1' (use none, ioport[:BASE], tcp:HOST:PORT, sim or replay:SOURCE)"},
        {"ioport:abc",
         "cannot open jig ports 'ioport:abc': BASE must be a port number such as 0x300"},
        {"ioport:", "jig ports 'ioport:' wants the form ioport[:BASE]"},
#if defined(__x86_64__) || defined(__i386__)
        {"ioport:0x1000", "cannot open jig ports 'ioport:0x1000': ports 0x1000-0x1001 are beyond "
                          "0x3ff, out of reach of ioperm()"},
#endif
        {refused, "cannot open jig ports '" + refused + "': Connection refused"},
        {"tcp:nocolon", "cannot open jig ports 'tcp:nocolon': expected HOST:PORT"},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_EQ(station::open_jig_ports(c.given, error), nullptr) << c.given;
        EXPECT_EQ(error, c.error);
    }
}

TEST(IoPortsOpen, NoCardReadsZero) {
    auto ports = open_ok("none");
    ASSERT_TRUE(ports);
    ports->out(0x300, 0x03);
    EXPECT_EQ(ports->in(0x301), 0x00);
}

TEST(SimJig, StartComesOnceOnTheSecondReadAfterTheReadyCode) {
    auto ports = open_ok("sim");
    ASSERT_TRUE(ports);
    sim::SimJig *jig = sim::active_jig();
    ASSERT_EQ(jig, ports.get());
    plat::install_ioports(ports.get());

    EXPECT_EQ(inportb(0x301), 0x00); // no board before the station is ready
    outportb(0x300, 0x03);
    const uint8_t reads[] = {inportb(0x301), inportb(0x301), inportb(0x301)};
    EXPECT_EQ(reads[0], 0x00);
    EXPECT_EQ(reads[1], 0x01);
    EXPECT_EQ(reads[2], 0x00);
    outportb(0x300, 0x06);
    outportb(0x300, 0x00);
    outportb(0x300, 0x03);
    inportb(0x301);
    EXPECT_EQ(inportb(0x301), 0x01);
    outportb(0x300, 0x0A);
    EXPECT_EQ(jig->outputs, (std::vector<uint8_t>{0x03, 0x06, 0x00, 0x03, 0x0A}));
    EXPECT_EQ(jig->verdicts, (std::vector<uint8_t>{0x06, 0x0A}));
    EXPECT_EQ(jig->starts, 2);

    plat::install_ioports(nullptr);
    ports.reset();
    EXPECT_EQ(sim::active_jig(), nullptr);
}

// The jig controller answers IN with the scripted lines in turn; an empty script line means
// no answer at all, "late:" an answer sent once the test says the station has given up
// waiting (send_late), and said sent (late_sent) before the station asks again.
struct TcpJigTest : ::testing::Test {
    void run_controller(std::vector<std::string> replies) {
        controller = std::thread([this, replies] {
            int fd = server.accept_one();
            if (fd < 0) return;
            size_t next = 0;
            for (std::string line; !(line = read_line(fd)).empty();) {
                received.push_back(line);
                if (line != "IN" || next >= replies.size()) continue;
                std::string r = replies[next++];
                const bool late = r.rfind("late:", 0) == 0;
                if (late) {
                    send_late.get_future().wait();
                    r = r.substr(5);
                }
                if (!r.empty()) ::send(fd, r.data(), r.size(), 0);
                if (late) late_sent.set_value();
            }
            ::close(fd);
        });
    }
    void TearDown() override {
        try {
            send_late.set_value(); // a test that ended early holds no controller
        } catch (const std::future_error &) {
        }
        ports.reset(); // closes the connection, so the controller ends
        if (controller.joinable()) controller.join();
    }

    TcpListener server;
    std::thread controller;
    std::promise<void> send_late, late_sent;
    std::vector<std::string> received;
    std::unique_ptr<plat::IoPorts> ports;
};

TEST_F(TcpJigTest, OutputWritesAndInputQuestionsFollowTheLineProtocol) {
    run_controller({"0x01\n", "1\r\n", " 0x0A \n", "0\n"});
    ports = open_ok(server.device());
    ASSERT_TRUE(ports);
    ports->out(0x300, 0x03);
    EXPECT_EQ(ports->in(0x301), 0x01);
    EXPECT_EQ(ports->in(0x301), 0x01);
    EXPECT_EQ(ports->in(0x301), 0x0A);
    EXPECT_EQ(ports->in(0x301), 0x00);
    ports->out(0x300, 0x0A);
    ports.reset();
    controller.join();
    EXPECT_EQ(received, (std::vector<std::string>{"OUT 0x03", "IN", "IN", "IN", "IN", "OUT 0x0A"}));
}

TEST_F(TcpJigTest, BadOrMissingRepliesReadZeroAndAreReportedOnce) {
    run_controller({"start\n", "0x100\n", "late:0x01\n", "0\n", "", "0x01\n"});
    ports = open_ok(server.device());
    ASSERT_TRUE(ports);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ports->in(0x301), 0x00); // not a number
    EXPECT_EQ(ports->in(0x301), 0x00); // out of range
    EXPECT_EQ(ports->in(0x301), 0x00); // no reply within the time-out
    send_late.set_value(); // the station has given up: the answer comes now, before the next IN
    late_sent.get_future().wait();
    EXPECT_EQ(ports->in(0x301), 0x00); // the late 0x01 is not taken for the answer to this one
    EXPECT_EQ(ports->in(0x301), 0x00); // no reply again, reported again after the good one
    EXPECT_EQ(ports->in(0x301), 0x01);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string who = "jig '" + server.device() + "': ";
    EXPECT_EQ(err, who +
                       "unexpected reply 'start' to IN; the input port reads 0x00 until it "
                       "works again\n" +
                       who + "no reply to IN; the input port reads 0x00 until it works again\n");
}

// A reply with a NUL byte inside is not the number before the NUL; the report shows the bytes.
TEST_F(TcpJigTest, AReplyWithANulByteIsNotANumber) {
    run_controller({std::string("1\0junk\n", 7), "0x01\n"});
    ports = open_ok(server.device());
    ASSERT_TRUE(ports);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ports->in(0x301), 0x00);
    EXPECT_EQ(ports->in(0x301), 0x01);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "jig '" + server.device() +
                  "': unexpected reply '1\\x00junk' to IN; the input port reads 0x00 until it "
                  "works again\n");
}

TEST_F(TcpJigTest, AnOverlongReplyIsRefusedWhicheverWayItArrives) {
    // A number behind 100 zeros would read as 1; the line is refused by its length alone.
    run_controller({std::string(100, '0') + "1\n", "0x01\n"});
    ports = open_ok(server.device());
    ASSERT_TRUE(ports);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ports->in(0x301), 0x00);
    EXPECT_EQ(ports->in(0x301), 0x01); // the rest of the long line is not taken for this answer
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "jig '" + server.device() +
                  "': reply line too long; the input port reads 0x00 until it works again\n");
}
