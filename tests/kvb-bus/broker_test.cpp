// The broker in the test's own process, on the virtual clock: four stations' raw sockets send
// their requests at once, the broker serves them over the simulated bus with a supply at each
// station's address, and the test reads what each station got back.
#include "instruments/shared_bus.h"
#include "kvb-bus/broker.h"
#include "platform/clock.h"
#include "sim/sim_supply.h"
#include "support/process.h"
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace instruments;

namespace {

constexpr int ADDRESSES[] = {5, 6, 7, 8};

int connect_to(const std::string &path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A station's end of the socket, speaking the frames by hand.
struct RawStation {
    int fd = -1;
    mutable std::string buf; // what has come and is not yet taken
    ~RawStation() {
        if (fd >= 0) ::close(fd);
    }
    void send(const SharedRequest &r) const {
        const std::string bytes = encode_request(r);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }
    void send_raw(const std::string &bytes) const {
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }
    // The next reply (the broker has answered before this is called); false when the broker
    // closed the connection instead.
    bool reply(BusResult &r, std::string &text) const {
        for (;;) {
            const long used = decode_reply(buf, r, text);
            if (used > 0) {
                buf.erase(0, (size_t)used);
                return true;
            }
            if (used < 0) return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) return false; // a way out only: it is there
            char c[512];
            const ssize_t n = ::read(fd, c, sizeof c);
            if (n <= 0) return false;
            buf.append(c, (size_t)n);
        }
    }
};

// The simulated bus, with something that happens while the next read holds it (other stations'
// requests arriving meanwhile).
struct HeldBus final : Transport {
    Transport &bus;
    std::function<void()> during_next_read;
    explicit HeldBus(Transport &b) : bus(b) {}
    std::string name() const override { return bus.name(); }
    BusResult clear_interface() override { return bus.clear_interface(); }
    void set_timeout_ms(int ms) override { bus.set_timeout_ms(ms); }
    int timeout_ms() const override { return bus.timeout_ms(); }
    BusResult write(int addr, const std::string &text) override { return bus.write(addr, text); }
    BusResult read(int addr, size_t max, std::string &reply) override {
        if (during_next_read) std::exchange(during_next_read, nullptr)();
        return bus.read(addr, max, reply);
    }
    BusResult go_to_local(int addr) override { return bus.go_to_local(addr); }
};

class BrokerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::install_clock(&clock);
        std::string error;
        bus = sim::open_sim_transport("address=5+6+7+8", error);
        ASSERT_TRUE(bus) << error;
        held = std::make_unique<HeldBus>(*bus);
        path = dir.file("bus.sock");
        listen_fd = kvbbus::listen_on(path, error);
        ASSERT_GE(listen_fd, 0) << error;
        broker = std::make_unique<kvbbus::Broker>(*held, listen_fd);
        broker->on_served = [this](const kvbbus::Served &s) { served.push_back(s); };
        for (RawStation &s : stations) s.fd = connect_to(path);
    }
    void TearDown() override {
        broker.reset();
        if (listen_fd >= 0) ::close(listen_fd);
        plat::install_clock(nullptr);
    }
    // Every station sends its request at once, then the broker serves them all.
    void all_at_once(SharedRequest (*make)(int station, int addr)) {
        for (int i = 0; i < 4; ++i) stations[i].send(make(i, ADDRESSES[i]));
        broker->drain();
    }

    plat::VirtualClock clock;
    TempDir dir;
    std::string path;
    std::unique_ptr<Transport> bus;
    std::unique_ptr<HeldBus> held;
    int listen_fd = -1;
    std::unique_ptr<kvbbus::Broker> broker;
    RawStation stations[4];
    std::vector<kvbbus::Served> served;
};

std::string volts_of(int station) {
    return "3." + std::to_string(1 + station) + "5"; // 3.15, 3.25, 3.35, 3.45
}

} // namespace

TEST_F(BrokerTest, SocketIsForItsOwnerAndGroupOnly) {
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    // A second broker on the same path is refused while this one serves.
    std::string error;
    EXPECT_LT(kvbbus::listen_on(path, error), 0);
    EXPECT_NE(error.find("already served"), std::string::npos) << error;
}

TEST_F(BrokerTest, FourStationsAtOnceEachGetTheirOwnSuppliesReplies) {
    for (int round = 0; round < 5; ++round) {
        all_at_once([](int i, int addr) {
            return shared_request(SharedOp::WRITE, addr, "VSET " + volts_of(i));
        });
        all_at_once([](int, int addr) { return shared_request(SharedOp::WRITE, addr, "VOUT?"); });
        all_at_once([](int, int addr) { return shared_request(SharedOp::READ, addr, {}, 20); });
        for (int i = 0; i < 4; ++i) {
            BusResult r;
            std::string text;
            // the two writes' replies, then the read's
            for (int k = 0; k < 3; ++k) ASSERT_TRUE(stations[i].reply(r, text)) << i;
            EXPECT_TRUE(r.ok()) << i;
            EXPECT_EQ(text, volts_of(i) + "0") << "station " << i; // "3.150": its own supply
            EXPECT_TRUE(r.end);
        }
    }
    // One operation at a time: each begins when the one before has ended, and every station's
    // request of a round is served before any of the next round.
    ASSERT_EQ(served.size(), 5u * 3u * 4u);
    for (size_t k = 1; k < served.size(); ++k) EXPECT_GE(served[k].start_ms, served[k - 1].end_ms);
    for (size_t k = 0; k < served.size(); k += 4) {
        std::vector<int> addrs;
        for (size_t j = k; j < k + 4; ++j) addrs.push_back(served[j].addr);
        std::sort(addrs.begin(), addrs.end());
        EXPECT_EQ(addrs, std::vector<int>(std::begin(ADDRESSES), std::end(ADDRESSES))) << k;
    }
    for (int a : ADDRESSES) EXPECT_EQ(sim::sim_supply_at(a)->errors, 0);
}

// A station whose read times out (nothing was asked of its supply) holds the others, whose
// requests came while it held the bus, for its own time-out and no longer; each of the others
// gets its own answer.
TEST_F(BrokerTest, TimeOutHoldsTheOthersForItsOwnTimeOutOnly) {
    for (const uint32_t timeout : {5000u, 1000u, 250u}) {
        SCOPED_TRACE(timeout);
        served.clear();
        for (int i = 1; i < 4; ++i)
            stations[i].send(shared_request(SharedOp::WRITE, ADDRESSES[i], "VOUT?"));
        broker->drain();
        for (int i = 1; i < 4; ++i) {
            BusResult r;
            std::string text;
            ASSERT_TRUE(stations[i].reply(r, text));
        }
        served.clear();
        held->during_next_read = [this] {
            for (int i = 1; i < 4; ++i)
                stations[i].send(shared_request(SharedOp::READ, ADDRESSES[i], {}, 20, 5000));
        };
        stations[0].send(shared_request(SharedOp::READ, 5, {}, 20, timeout));
        broker->drain();
        ASSERT_EQ(served.size(), 4u);
        EXPECT_EQ(served[0].addr, 5);
        EXPECT_EQ(served[0].error, BusError::TIMEOUT);
        EXPECT_EQ(served[0].end_ms - served[0].start_ms, (int64_t)timeout);
        for (size_t k = 1; k < 4; ++k) {
            EXPECT_EQ(served[k].error, BusError::NONE);
            EXPECT_EQ(served[k].start_ms, served[0].end_ms) << k; // served as soon as it ended
            EXPECT_LE(served[k].end_ms - served[0].start_ms, (int64_t)timeout) << k;
        }
        BusResult r;
        std::string text;
        ASSERT_TRUE(stations[0].reply(r, text));
        EXPECT_EQ(r.error, BusError::TIMEOUT);
        for (int i = 1; i < 4; ++i) {
            ASSERT_TRUE(stations[i].reply(r, text));
            EXPECT_TRUE(r.ok());
            EXPECT_EQ(text, "3.800") << i; // as the bench was left
        }
    }
}

// What the bus says comes back to the station as it was: no listener at an empty address, a
// reply cut to what the read takes, without its end mark.
TEST_F(BrokerTest, BusResultsReachTheStationAsTheBusGaveThem) {
    stations[0].send(shared_request(SharedOp::WRITE, 9, "VOUT?"));
    stations[1].send(shared_request(SharedOp::WRITE, 6, "VOUT?"));
    broker->drain();
    stations[1].send(shared_request(SharedOp::READ, 6, {}, 3));
    broker->drain();
    BusResult r;
    std::string text;
    ASSERT_TRUE(stations[0].reply(r, text));
    EXPECT_EQ(r.error, BusError::NO_LISTENER);
    ASSERT_TRUE(stations[1].reply(r, text));
    ASSERT_TRUE(stations[1].reply(r, text));
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(text, "3.8");
    EXPECT_EQ(r.count, 3);
    EXPECT_FALSE(r.end);
}

// A station that sends what is no request loses its own connection; the others go on.
TEST_F(BrokerTest, MalformedRequestClosesOnlyItsStation) {
    const struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"wrong mark", std::string("X\x03\x05\0", 4) + std::string(12, '\0')},
        {"unknown op", std::string("B\x09\x05\0", 4) + std::string(12, '\0')},
        {"address over 30", std::string("B\x03\x1f\0", 4) + std::string(12, '\0')},
        {"message too long", std::string("B\x03\x05\0\0\0\0\0\0\0\0\0\x7f\0\0\0", 16)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RawStation bad;
        bad.fd = connect_to(path);
        bad.send_raw(c.bytes);
        stations[0].send(shared_request(SharedOp::WRITE, 5, "VOUT?"));
        broker->drain();
        BusResult r;
        std::string text;
        EXPECT_FALSE(bad.reply(r, text));
        ASSERT_TRUE(stations[0].reply(r, text));
        EXPECT_TRUE(r.ok());
    }
    EXPECT_EQ(broker->stations(), 4u);
}

TEST(SharedFrames, RoundTripAndIncompleteFrames) {
    const SharedRequest req =
        shared_request(SharedOp::READ, 30, std::string("A\0\nB", 4), 20, 123456);
    const std::string bytes = encode_request(req);
    SharedRequest back;
    for (size_t n = 0; n < bytes.size(); ++n)
        EXPECT_EQ(decode_request(bytes.substr(0, n), back), 0) << n;
    ASSERT_EQ(decode_request(bytes + "B", back), (long)bytes.size());
    EXPECT_EQ(back.op, SharedOp::READ);
    EXPECT_EQ(back.addr, 30);
    EXPECT_EQ(back.timeout_ms, 123456u);
    EXPECT_EQ(back.max, 20u);
    EXPECT_EQ(back.message, req.message);

    BusResult r = bus_ok(7, true);
    r.native = true;
    r.ibsta = 0xA100;
    r.iberr = 6;
    const std::string reply = encode_reply(r, "0.0123\n");
    BusResult got;
    std::string text;
    EXPECT_EQ(decode_reply(reply.substr(0, reply.size() - 1), got, text), 0);
    ASSERT_EQ(decode_reply(reply, got, text), (long)reply.size());
    EXPECT_EQ(got.count, 7);
    EXPECT_TRUE(got.end);
    EXPECT_TRUE(got.native);
    EXPECT_EQ(got.ibsta, 0xA100);
    EXPECT_EQ(got.iberr, 6);
    EXPECT_EQ(text, "0.0123\n");
    std::string bad = reply;
    bad[1] = 99; // no such bus error
    EXPECT_LT(decode_reply(bad, got, text), 0);
}

// Two stations on one supply address: the first keeps it, the second's calls there fail with no
// listener and never reach the supply; once the first has gone, the address is free again.
TEST_F(BrokerTest, AnAddressBelongsToItsFirstStation) {
    std::vector<std::string> said;
    broker->log = [&](const std::string &line) { said.push_back(line); };
    stations[0].send(shared_request(SharedOp::WRITE, 5, "VSET 2.00"));
    broker->drain();
    stations[1].send(shared_request(SharedOp::ATTACH, 5)); // a name lookup claims nothing
    broker->drain();
    for (const char *volts : {"VSET 1.00", "VSET 1.50"}) {
        stations[1].send(shared_request(SharedOp::WRITE, 5, volts));
        broker->drain();
    }
    BusResult r;
    std::string text;
    ASSERT_TRUE(stations[0].reply(r, text));
    EXPECT_TRUE(r.ok());
    ASSERT_TRUE(stations[1].reply(r, text));
    EXPECT_TRUE(r.ok());
    for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(stations[1].reply(r, text));
        EXPECT_EQ(r.error, BusError::NO_LISTENER);
    }
    EXPECT_DOUBLE_EQ(sim::sim_supply_at(5)->volts, 2.0);
    // said once, naming both stations and the address
    const auto refusals = std::count_if(said.begin(), said.end(), [](const std::string &l) {
        return l.find("belongs to station") != std::string::npos;
    });
    EXPECT_EQ(refusals, 1);
    ::close(stations[0].fd);
    stations[0].fd = -1;
    broker->drain(); // its going is taken in
    stations[1].send(shared_request(SharedOp::WRITE, 5, "VSET 1.50"));
    broker->drain();
    ASSERT_TRUE(stations[1].reply(r, text));
    EXPECT_TRUE(r.ok());
    EXPECT_DOUBLE_EQ(sim::sim_supply_at(5)->volts, 1.5);
}
