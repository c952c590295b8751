// The panel's model against the station's own server, in this process: the live client reads
// the screen and the state the server publishes, keys go with the token to the socket selected
// and to no other, and the status reader takes what a station sends and refuses what it does not.
#include "kvb-panel/panel.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "web/server.h"
#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Station {
    std::unique_ptr<web::Server> server;
    scr::Surface surface;
    explicit Station(const std::string &token = "", const std::string &id = "LINE3-PC2-S1") {
        web::Config cfg;
        cfg.station_id = id;
        cfg.control_token = token;
        std::string err;
        server = web::Server::start(cfg, err);
        EXPECT_TRUE(server) << err;
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(server->port()); }
    // The keys that reached the station's key buffer.
    std::vector<int> keys_taken() {
        plat::install_key_source(&server->keys());
        std::vector<int> out;
        plat::look_for_keys();
        while (!plat::key_buffer().empty()) out.push_back(plat::key_buffer().pop());
        plat::install_key_source(nullptr);
        return out;
    }
};

// Steps the client until `done` holds, sleeping on its socket between steps; a generous
// time-out is only the way out of a hang.
bool step_until(panel::LiveClient &c, const std::function<bool()> &done) {
    const int64_t end = now_ms() + 30000;
    while (!done()) {
        if (now_ms() > end) return false;
        c.step(now_ms());
        pollfd p{c.fd(), (short)(POLLIN | (c.wants_write() ? POLLOUT : 0)), 0};
        if (c.fd() >= 0)
            ::poll(&p, 1, 100);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(PanelLive, TheClientHasTheStationsScreenAndStateAsPublished) {
    Station st;
    for (int y = 0; y < scr::SCREEN_H; ++y)
        for (int x = 0; x < scr::SCREEN_W; ++x) st.surface.px[y][x] = (uint8_t)((x / 8 + y) % 16);
    ++st.surface.version;
    st.server->publish(st.surface, " B'D & BATT ", "testing");
    panel::LiveClient c(st.address());
    auto same_screen = [&] {
        const web::Frame f = web::frame_of(st.surface);
        return c.connected() && c.frame() == f;
    };
    ASSERT_TRUE(step_until(c, [&] { return same_screen() && c.status().state == "testing"; }))
        << c.why_down();
    EXPECT_EQ(c.status().station, "LINE3-PC2-S1");
    EXPECT_EQ(c.status().procedure, "B'D & BATT");
    ASSERT_TRUE(c.status().has_palette);
    EXPECT_EQ(c.status().palette[11],
              (std::array<uint8_t, 3>{scr::PALETTE[11].r, scr::PALETTE[11].g, scr::PALETTE[11].b}));
    // A change of the screen and of the state alone each reach it.
    st.surface.px[100][200] = (uint8_t)((st.surface.px[100][200] + 1) % 16);
    ++st.surface.version;
    st.server->publish(st.surface, " B'D & BATT ", "testing");
    ASSERT_TRUE(step_until(c, same_screen));
    st.server->publish(st.surface, " B'D & BATT ", "failed");
    ASSERT_TRUE(step_until(c, [&] { return c.status().state == "failed"; }));
    // The station goes: the client says so, and is live again when it is back on its port.
    const int port = st.server->port();
    st.server.reset();
    ASSERT_TRUE(step_until(c, [&] { return !c.connected(); }));
    EXPECT_FALSE(c.why_down().empty());
    web::Config cfg;
    cfg.port = port;
    cfg.station_id = "again";
    std::string err;
    st.server = web::Server::start(cfg, err);
    ASSERT_TRUE(st.server) << err;
    st.server->publish(st.surface, nullptr, "idle");
    ASSERT_TRUE(step_until(c, [&] { return c.connected() && c.status().station == "again"; }));
}

// A peer that takes the connection and never answers the upgrade: the client gives it up after
// its handshake time and says why, instead of waiting for ever.
TEST(PanelLive, APeerThatNeverAnswersIsGivenUpAndTriedAgain) {
    const int l = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(l, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ASSERT_EQ(::bind(l, (sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(::listen(l, 4), 0); // connections wait in its queue, never accepted nor answered
    ASSERT_EQ(::getsockname(l, (sockaddr *)&a, &n), 0);
    panel::LiveClient c("127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
    ASSERT_TRUE(step_until(c, [&] { return c.fd() >= 0; }));
    ASSERT_TRUE(step_until(c, [&] { return c.fd() < 0; }));
    EXPECT_FALSE(c.connected());
    EXPECT_NE(c.why_down().find("did not answer"), std::string::npos) << c.why_down();
    EXPECT_GE(c.due_ms(), 0) << "a new try is due";
    ::close(l);
}

TEST(PanelKeys, GoWithTheTokenToTheSocketSelectedOnly) {
    Station one("token-1"), two("token-2", "LINE3-PC2-S2");
    std::vector<panel::Socket> sockets;
    sockets.push_back({.live = std::make_unique<panel::LiveClient>(one.address()),
                       .token = "token-1",
                       .note = {}});
    sockets.push_back({.live = std::make_unique<panel::LiveClient>(two.address()),
                       .token = "token-2",
                       .note = {}});
    panel::Panel p(std::move(sockets), false);
    EXPECT_EQ(p.key("Down"), 200);
    EXPECT_EQ(one.keys_taken(), std::vector<int>{plat::KEY_DOWN});
    EXPECT_EQ(two.keys_taken(), std::vector<int>{});
    EXPECT_EQ(p.key(panel::NEXT_SOCKET_KEY), 0); // the panel's own: nothing sent
    EXPECT_EQ(p.selected(), 1);
    EXPECT_EQ(p.key("char:A"), 200);
    EXPECT_EQ(one.keys_taken(), std::vector<int>{});
    EXPECT_EQ(two.keys_taken(), std::vector<int>{'A'});
    EXPECT_EQ(p.key(panel::NEXT_SOCKET_KEY), 0); // round to the first
    EXPECT_EQ(p.selected(), 0);
    // A wrong token: the station refuses it, the label says so, nothing reached it.
    p.sockets()[0].token = "token-2";
    EXPECT_EQ(p.key("Enter"), 403);
    EXPECT_EQ(one.keys_taken(), std::vector<int>{});
    EXPECT_NE(p.label(0).find("KEY REFUSED"), std::string::npos) << p.label(0);
    // No token: read-only, nothing sent.
    p.sockets()[0].token.clear();
    EXPECT_EQ(p.key("Enter"), 0);
    EXPECT_EQ(one.keys_taken(), std::vector<int>{});
    EXPECT_NE(p.label(0).find("READ-ONLY"), std::string::npos) << p.label(0);
}

TEST(PanelKeys, AViewOnlyPanelSendsNothingAndSelectsNothing) {
    Station one("token-1");
    std::vector<panel::Socket> sockets;
    sockets.push_back({.live = std::make_unique<panel::LiveClient>(one.address()),
                       .token = "token-1",
                       .note = {}});
    sockets.push_back({.live = std::make_unique<panel::LiveClient>(one.address()),
                       .token = "token-1",
                       .note = {}});
    panel::Panel p(std::move(sockets), true);
    for (const char *k : {"Down", "Enter", panel::NEXT_SOCKET_KEY}) EXPECT_EQ(p.key(k), 0) << k;
    EXPECT_FALSE(p.select(1));
    EXPECT_EQ(p.selected(), 0);
    EXPECT_EQ(one.keys_taken(), std::vector<int>{});
}

TEST(PanelLayout, APointSelectsTheSocketOfItsCell) {
    std::vector<panel::Socket> sockets;
    for (int k = 0; k < 3; ++k)
        sockets.push_back(
            {.live = std::make_unique<panel::LiveClient>("127.0.0.1:9"), .token = {}, .note = {}});
    const panel::Panel p(std::move(sockets), false);
    struct Case {
        int x, y, socket;
    };
    const Case cases[] = {
        {0, 0, 0},
        {panel::CELL_W - 1, panel::CELL_H - 1, 0}, // its label line is its cell's too
        {panel::CELL_W, 0, 1},
        {panel::PANEL_W - 1, 10, 1},
        {5, panel::CELL_H, 2},
        {panel::CELL_W + 5, panel::CELL_H + 5, -1}, // a fourth cell with no socket
        {-1, 5, -1},
        {panel::PANEL_W, 5, -1},
        {5, panel::PANEL_H, -1},
    };
    for (const Case &c : cases) EXPECT_EQ(p.socket_at(c.x, c.y), c.socket) << c.x << "," << c.y;
}

TEST(PanelStatus, ReadsWhatAStationSendsAndRefusesWhatItDoesNot) {
    struct Case {
        const char *json;
        bool ok;
        const char *station, *procedure, *state;
        bool control;
    };
    const Case cases[] = {
        {R"({"station":"S1","procedure":null,"state":"idle","control":true,"records":true,"runs":3,"palette":[]})",
         true, "S1", "", "idle", true},
        {R"({"station":"a\"b\u00e9","procedure":"B'D & BATT","state":null,"control":false})", true,
         "a\"b\xe9", "B'D & BATT", "", false},
        {R"( { "station" : "S2" , "runs" : 12 } )", true, "S2", "", "", false}, // an older station
        {R"({"station":"S1","extra":{"a":[1,2,{"b":null}]},"state":"testing"})", true, "S1", "",
         "testing", false},
        {"", false, "", "", "", false},
        {"[1,2]", false, "", "", "", false},
        {R"({"station":"S1")", false, "", "", "", false},
        {R"({"station":5})", false, "", "", "", false},
        {R"({"control":"yes"})", false, "", "", "", false},
    };
    for (const Case &c : cases) {
        panel::StationStatus st;
        st.station = "before";
        EXPECT_EQ(panel::parse_status(c.json, st), c.ok) << c.json;
        if (!c.ok) {
            EXPECT_EQ(st.station, "before") << c.json; // a message refused changes nothing
            continue;
        }
        EXPECT_EQ(st.station, c.station) << c.json;
        EXPECT_EQ(st.procedure, c.procedure) << c.json;
        EXPECT_EQ(st.state, c.state) << c.json;
        EXPECT_EQ(st.control, c.control) << c.json;
    }
}

} // namespace
