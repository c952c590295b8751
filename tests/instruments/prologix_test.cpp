// The supply behind a Prologix-style controller, on a socket and on a tty (a pty here); the
// controller is a test double in front of one instrument at address 5.
#include "bench_fixture.h"
#include "instruments/hpib.h"
#include "instruments/transport_select.h"
#include "platform/fd_io.h"
#include "platform/keys.h"
#include "station/equipment.h"
#include "support/line_server.h"
#include <algorithm>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

using namespace instruments;

namespace {

std::string last(const std::vector<std::string> &v) {
    return v.empty() ? "" : v.back();
}

bool contains(const std::vector<std::string> &v, const std::string &s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

} // namespace

class PrologixTest : public BenchTest {
  protected:
    void start_tcp() {
        // The server must exist first, since its address is part of the bus name.
        server_ = std::make_unique<LineServer>(double_.handler());
        use("prologix-tcp:" + server_->address());
    }
    void start_pty() {
        // The test plays the controller on the master side and the station opens the slave by
        // name. The slave is also kept open here, because on Linux reading a master fails once no
        // slave is open.
        int master = -1, slave = -1;
        char name[128];
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        master_ = master;
        slave_ = slave;
        server_ = std::make_unique<LineServer>(master, double_.handler());
        use(std::string("prologix:") + name);
    }
    void TearDown() override {
        BenchTest::TearDown(); // the station's side goes first
        // The server goes before the master descriptor it works on is closed.
        server_.reset();
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    // The double is filled while the test runs, so its lists are copied under the lock and the
    // test then looks at a copy that cannot change.
    std::vector<std::string> data() {
        std::lock_guard<std::mutex> lock(double_.mu);
        return double_.data;
    }
    std::vector<std::string> commands() {
        std::lock_guard<std::mutex> lock(double_.mu);
        return double_.commands;
    }
    // Starts the supply as the station does, on the HP3632.
    void start_up(int16_t notepc) {
        CONF.Power_s = 1;
        CONF.supply = 1;
        CONF.NotePc = notepc;
        station::choose_bench_rows(); // as after the start-up dialog
        SETUP_EQUIP();
    }
    // Waits until the controller has been told to go to local: the end of the start-up.
    bool controller_in_local() {
        // What the station sends reaches the double a little later, so the test polls. Once ++loc
        // has come, everything sent before it has come too, and the lists can be compared.
        return eventually([&] { return last(commands()) == "++loc"; });
    }

    PrologixDouble double_;
    std::unique_ptr<LineServer> server_;
    int master_ = -1, slave_ = -1;
};

TEST_F(PrologixTest, StartUpThroughTheController) {
    for (int16_t notepc : {0, 1}) {
        double_.data.clear();
        double_.commands.clear();
        // Without this, bus_sent() would still hold the sends of the round before.
        restart_trace();
        start_tcp();
        start_up(notepc);
        ASSERT_TRUE(controller_in_local());
        EXPECT_EQ(data(), SETUP_3632) << notepc;
        std::vector<std::string> cmds = commands();
        ASSERT_GE(cmds.size(), 8u);
        // The first seven commands set up the controller and must come in this order; after ++auto
        // 0 it does not read by itself, so each reply has to be asked for.
        EXPECT_EQ(
            std::vector<std::string>(cmds.begin(), cmds.begin() + 7),
            (std::vector<std::string>{"++mode 1", "++auto 0", "++eoi 1", "++eos 3",
                                      "++eot_enable 1", "++eot_char 10", "++read_tmo_ms 3000"}));
        // The later commands are checked only for being there, not for their place or number.
        EXPECT_TRUE(contains(cmds, "++addr 5"));
        EXPECT_EQ(last(cmds), "++loc");
        EXPECT_EQ(contains(cmds, "++ifc"), notepc == 0) << "interface clear only with IORESET";
        EXPECT_EQ(bus_sent(), SETUP_3632);
    }
}

TEST_F(PrologixTest, CurrentIsReadWithReadEoi) {
    double_.replies = {"+1.23000000E-02"};
    start_tcp();
    start_up(0);
    ASSERT_EQ(CURR_MEAS(), 1);
    for (float m : MCURR) EXPECT_FLOAT_EQ(m, 0.0123f);
    std::vector<std::string> cmds = commands();
    // One request for each of the ten readings in MCURR; the single scripted reply serves them
    // all.
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "++read eoi"), 10);
}

TEST_F(PrologixTest, DataBytesTheControllerWouldTakeAreEscaped) {
    start_tcp();
    start_up(0);
    TO_HP_PS("VOLT +3.8");
    ASSERT_TRUE(eventually([&] { return last(data()) == "VOLT +3.8"; }));
    // The raw line on the wire has an ESC before the plus sign, while the data the double passes
    // on has lost it again.
    EXPECT_TRUE(contains(server_->lines(), "VOLT \x1b+3.8"));
}

TEST_F(PrologixTest, NoAnswerIsATimeOut) {
    start_tcp();
    start_up(0);
    // 0.2 s is below the controller's limit and so is passed on unchanged as 200 ms. No reply is
    // scripted, so the reading runs into it.
    ASSERT_EQ(IOTIMEOUT(7, 0.2), 0);
    EXPECT_TRUE(eventually([&] { return last(commands()) == "++read_tmo_ms 200"; }));
    type({plat::KEY_ENTER});
    EXPECT_EQ(CURR_MEAS(), 0);
    EXPECT_TRUE(drawn(" HPIB error in call to IOENTERS: 4,  Timeout  "));
}

TEST_F(PrologixTest, StartUpOnATty) {
    // The commands must be the same as on the socket; only the way the bytes travel differs.
    start_pty();
    start_up(0);
    ASSERT_TRUE(controller_in_local());
    EXPECT_EQ(data(), SETUP_3632);
}

TEST(PrologixSelectTest, AMissingDeviceIsNamed) {
    std::string err;
    EXPECT_FALSE(open_transport("prologix:/nonexistent/ttyUSB9", err));
    // The end of the message is the system's text for the failed open.
    EXPECT_EQ(err, "prologix: cannot open '/nonexistent/ttyUSB9': No such file or directory");
}

// The controller reads for at most 3 s; the configured 4.5 s is kept by reading again, so a
// supply that answers after 3.6 s is read.
TEST_F(PrologixTest, ATimeOutBeyondTheControllersLimitIsKeptByReadingAgain) {
    start_tcp();
    start_up(0);
    ASSERT_EQ(IOTIMEOUT(7, 4.5), 0);
    // 4500 ms is sent as the 3000 ms limit; the station has to keep the remaining 1500 ms itself.
    ASSERT_TRUE(eventually([&] { return last(commands()) == "++read_tmo_ms 3000"; }));
    {
        // The server is already running, so the script is changed under the lock.
        std::lock_guard<std::mutex> lock(double_.mu);
        double_.replies = {"+2.50000000E-02"};
        double_.answer_after_ms = 3600;
    }
    TO_HP_PS("MEAS:CURR?");
    char buf[21] = {};
    int16_t count = 20;
    // Real time, not the virtual clock, since the double delays its answer in real time.
    const int64_t t0 = plat::monotonic_ms();
    EXPECT_EQ(IOENTERS(705, buf, &count), 0);
    EXPECT_GE(plat::monotonic_ms() - t0, 3000);
    EXPECT_STREQ(buf, "+2.50000000E-02");
    std::vector<std::string> cmds = commands();
    // The first request runs out after 3000 ms without an answer; the second is still waiting when
    // the reply comes at 3600 ms, within the 4500 ms allowed.
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "++read eoi"), 2);
    EXPECT_FALSE(drawn(" HPIB error in call to IOENTERS: 4,  Timeout  "));
}
