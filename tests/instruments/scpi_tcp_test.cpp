// The supply on a raw SCPI socket: a small instrument on loopback answers the station.
#include "bench_fixture.h"
#include "instruments/transport_select.h"
#include "platform/keys.h"
#include "station/equipment.h"
#include "support/line_server.h"
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace instruments;

namespace {

// Adds up exact matches, each comparison giving 0 or 1, so a box drawn twice counts as 2 and does
// not pass for one.
int count_of(const std::vector<DrawnText> &texts, const std::string &text) {
    int n = 0;
    for (const DrawnText &t : texts) n += t.text == text;
    return n;
}

// A search limited to position 0 is a prefix test: a text that merely holds `start` further on
// does not count.
int count_starting(const std::vector<DrawnText> &texts, const std::string &start) {
    int n = 0;
    for (const DrawnText &t : texts) n += t.text.rfind(start, 0) == 0;
    return n;
}

// A loopback port that nobody listens on now.
int free_port() {
    // The port field stays 0, so bind() lets the system pick a free port and getsockname() reads
    // the choice back. Closing the socket leaves the number without a listener.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len);
    ::close(s);
    return ntohs(sa.sin_port);
}

// A peer that accepts every connection and closes it at once.
class AcceptAndClose {
  public:
    // Socket, port and listen queue are ready before the thread starts, so port() is valid as soon
    // as the object exists and a client can connect before the first poll().
    AcceptAndClose() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        ::listen(fd_, 8);
        socklen_t len = sizeof sa;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this] {
            // The 20 ms poll lets the loop look at stop_ again when nobody connects. A plain
            // blocking accept would keep the destructor waiting in join().
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                ::close(c);
                // Counted after the close, so whoever reads closed() >= 1 knows that a connection
                // has already been ended at this side.
                ++closed_;
            }
        });
    }
    // The thread polls fd_ until it has been joined, so the descriptor is closed last.
    ~AcceptAndClose() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    int closed() const { return closed_; }

  private:
    // Both are written before the thread starts and not changed while it runs; stop_ and closed_
    // do change during the run and are therefore atomic.
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> closed_{0};
    std::thread thread_;
};

} // namespace

class ScpiTcpTest : public BenchTest {
  protected:
    // The server comes first because its address is part of the bus text. A second call in the
    // same test replaces the previous server.
    void start(std::vector<std::string> replies) {
        server_ = std::make_unique<LineServer>(scpi_instrument(std::move(replies)));
        use("scpi-tcp:" + server_->address());
    }
    // Held by pointer so that a test can put a new instrument in its place or take it away in the
    // middle of a run.
    std::unique_ptr<LineServer> server_;
};

// The expected lines depend on `supply` alone: 0 gives SETUP_6632 and 1 gives SETUP_3632,
// whichever call style `notepc` selects.
TEST_F(ScpiTcpTest, StartUpSendsEachModelsCommandsEachFollowedByItsPause) {
    struct Case {
        int16_t supply, notepc;
        const std::vector<std::string> &lines;
    } const cases[] = {
        {0, 0, SETUP_6632}, {1, 0, SETUP_3632}, {0, 1, SETUP_6632}, {1, 1, SETUP_3632}};
    for (const Case &c : cases) {
        start({});
        CONF.Power_s = 1;
        CONF.supply = c.supply;
        CONF.NotePc = c.notepc;
        station::choose_bench_rows(); // as after the start-up dialog
        restart_trace();
        SETUP_EQUIP();
        // The lines cross a socket, so their number is awaited before they are compared. The list
        // is then checked at both ends, as received by the instrument and as sent by the station.
        ASSERT_TRUE(server_->wait_lines(c.lines.size()));
        EXPECT_EQ(server_->lines(), c.lines) << c.supply << "/" << c.notepc;
        EXPECT_EQ(bus_sent(), c.lines);
        std::vector<long long> gaps = gaps_after_sends();
        ASSERT_EQ(gaps.size(), c.lines.size());
        // One gap per line means that the last command has its pause too. There is a lower bound
        // only, so a slow machine does not fail the test.
        for (long long g : gaps) EXPECT_GE(g, 100);
    }
}

TEST_F(ScpiTcpTest, CurrentRepliesWithAndWithoutExponentReadAlike) {
    for (int16_t notepc : {0, 1}) {
        // Both replies are the same number, 1.23 x 0.01 = 0.0123, so the check holds for an
        // element of MCURR whichever of the two it was read from.
        start({"0.0123", "1.23E-02"});
        CONF.NotePc = notepc;
        CONF.supply = 1;
        station::choose_bench_rows(); // as after the start-up dialog
        INITHPIBPORT();
        ASSERT_EQ(CURR_MEAS(), 1);
        for (float m : MCURR) EXPECT_FLOAT_EQ(m, 0.0123f) << notepc;
        // One CURR_MEAS() makes ten queries, and all of them have to be the same text.
        ASSERT_TRUE(server_->wait_lines(10));
        EXPECT_EQ(server_->lines(), std::vector<std::string>(10, "MEAS:CURR?"));
    }
}

TEST_F(ScpiTcpTest, AnInstrumentThatDoesNotAnswerGivesOneBoxPerFailedCall) {
    struct Case {
        int16_t notepc;
        const char *box;
    } const cases[] = {
        {0, " HPIB error in call to IOENTERS: 4,  Timeout  "},
        {1, " GPIB error in call to ibrd: -16128,  What?  "},
    };
    for (const Case &c : cases) {
        // With no replies the query is received but stays unanswered, so the write succeeds and
        // the read runs into its timeout.
        start({});
        CONF.NotePc = c.notepc;
        station::choose_bench_rows(); // as after the start-up dialog
        INITHPIBPORT();
        transport()->set_timeout_ms(200);
        clear_texts();
        // The box appears inside CURR_MEAS(), so the key that closes it must be waiting before the
        // call.
        type({plat::KEY_ENTER});
        EXPECT_EQ(CURR_MEAS(), 0);
        EXPECT_EQ(count_of(texts(), c.box), 1) << c.box;
        if (c.notepc) {
            // The box's -16128 is 0xC100 as a signed 16-bit number: ERR 0x8000, TIMO 0x4000 and
            // CMPL 0x0100. The mask leaves CMPL out of this check.
            EXPECT_EQ(ibsta & (ni488::ERR | ni488::TIMO), ni488::ERR | ni488::TIMO);
            EXPECT_EQ(iberr, ni488::EABO);
        }
        OUTPUTON(); // the station goes on
        ASSERT_TRUE(server_->wait_lines(2));
        EXPECT_EQ(server_->lines().back(), "OUT 1");
        std::vector<TraceLine> t = trace();
        ASSERT_GE(t.size(), 2u);
        // The last trace line belongs to OUT 1, so the failed read stands just before it.
        EXPECT_EQ(t[t.size() - 2].dir, "rx");
        EXPECT_NE(t[t.size() - 2].text.find(c.notepc ? "ibrd failed: ibsta 0xc100 iberr 6"
                                                     : "IOENTERS failed: 4 Timeout"),
                  std::string::npos);
    }
}

TEST_F(ScpiTcpTest, ARestartedInstrumentIsReconnected) {
    start({"0.0123"});
    INITHPIBPORT();
    TO_HP_PS("OUT 0");
    // Without this wait the connection could be dropped before OUT 0 has arrived, and the list
    // below would lack its first line.
    ASSERT_TRUE(server_->wait_lines(1));
    server_->drop_connection();
    CHANGEBATLEV("3.20");
    ASSERT_TRUE(server_->wait_lines(4));
    EXPECT_EQ(server_->lines(),
              (std::vector<std::string>{"OUT 0", "VSET 3.20", "ISET 3.0", "OUT 1"}));
    // One connection from before the drop and one after it: the three lines of CHANGEBATLEV()
    // share the new one.
    EXPECT_EQ(server_->connections(), 2);
    EXPECT_FALSE(drawn(" HPIB error in call to IOOUTPUTS: 2,  Invalid select code or device "
                       "address  "));
}

// The connection is lost as in the test above, but there is no listener to go back to, so the
// operator gets a box.
TEST_F(ScpiTcpTest, AnInstrumentThatIsGoneIsAnInvalidAddress) {
    start({});
    INITHPIBPORT();
    server_.reset(); // nothing listens any more
    clear_texts();
    type({plat::KEY_ENTER});
    TO_HP_PS("OUT 1");
    EXPECT_TRUE(
        drawn(" HPIB error in call to IOOUTPUTS: 2,  Invalid select code or device address  "));
}

// A LAN supply that is switched off at start: each call fails with the call style's box and the
// station goes on; once the supply is on, the next call connects.
TEST_F(ScpiTcpTest, ASupplyThatIsOffAtStartFailsEachCallUntilItIsSwitchedOn) {
    const struct {
        int16_t notepc;
        const char *box; // the start of the box's text
    } cases[] = {
        {0, " HPIB error in call to IOOUTPUTS: 2,  Invalid select code or device address  "},
        {1, " GPIB error in call to ibwrt: "},
    };
    for (const auto &c : cases) {
        // The number is chosen before any server exists, so the station can be given an address
        // that LineServer takes over later in the pass.
        const int port = free_port();
        use("scpi-tcp:127.0.0.1:" + std::to_string(port)); // nobody listens: not an error yet
        CONF.NotePc = c.notepc;
        station::choose_bench_rows();
        INITHPIBPORT();
        clear_texts();
        type({plat::KEY_ENTER, plat::KEY_ENTER});
        TO_HP_PS("OUT 1");
        TO_HP_PS("OUT 1");
        // Two calls give two boxes: the first failure does not silence the second.
        EXPECT_EQ(count_starting(texts(), c.box), 2) << c.box;
        server_ = std::make_unique<LineServer>(scpi_instrument({}), port); // switched on
        clear_texts();
        // INITHPIBPORT() is not called again; the command itself has to bring the connection up.
        TO_HP_PS("OUT 0");
        ASSERT_TRUE(server_->wait_lines(1));
        EXPECT_EQ(server_->lines().back(), "OUT 0");
        EXPECT_EQ(count_starting(texts(), c.box), 0);
        server_.reset();
    }
}

// An instrument that accepts a connection and closes it at once (it takes no session now):
// every call is a failed call, none is reported as done.
TEST_F(ScpiTcpTest, AnInstrumentThatAcceptsAndClosesFailsEveryCall) {
    AcceptAndClose peer;
    use("scpi-tcp:127.0.0.1:" + std::to_string(peer.port()));
    CONF.NotePc = 0;
    station::choose_bench_rows();
    INITHPIBPORT();
    // Makes sure that the peer has already closed a connection before the first command is sent.
    ASSERT_TRUE(eventually([&] { return peer.closed() >= 1; })); // the first connection
    const char *box =
        " HPIB error in call to IOOUTPUTS: 2,  Invalid select code or device address  ";
    clear_texts();
    for (int i = 0; i < 4; ++i) type({plat::KEY_ENTER});
    for (const char *cmd : {"VSET 3.80", "ISET 3.0", "OUT 1", "OUT 0"}) TO_HP_PS(cmd);
    EXPECT_EQ(count_starting(texts(), box), 4);
    clear_texts();
    type({plat::KEY_ENTER, plat::KEY_ENTER});
    EXPECT_EQ(CURR_MEAS(), 0); // the query's write and its read fail
    // The prefix stops before the call's name because the write and the read name different calls.
    // An instrument that is merely silent gives one box, since there the write succeeds.
    EXPECT_EQ(count_starting(texts(), " HPIB error in call to "), 2);
}
