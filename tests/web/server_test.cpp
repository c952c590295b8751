// The browser view's server on a loopback port, driven by bare sockets: what each path
// answers, who may type keys, and that bad or greedy clients get an error or a closed
// connection while good ones are still served.
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "raw_client.h"
#include "web/frame_codec.h"
#include "web/routes.h"
#include "web/server.h"
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <png.h>
#include <thread>
#include <vector>

namespace {

const char TOKEN[] = "s3cret-token";

struct ServerFixture : ::testing::Test {
    std::unique_ptr<web::Server> server;
    scr::Surface surface;

    void start(web::Config cfg = {}) {
        cfg.port = 0;
        if (cfg.station_id.empty()) cfg.station_id = "line-3";
        std::string err;
        server = web::Server::start(cfg, err);
        ASSERT_TRUE(server) << err;
        ASSERT_GT(server->port(), 0);
    }
    void SetUp() override { plat::key_buffer().flush(); }
    void TearDown() override {
        server.reset();
        plat::key_buffer().flush();
    }

    // The server's own Host: its address and port.
    std::string host() const { return "127.0.0.1:" + std::to_string(server->port()); }
    std::string get(const std::string &path, const std::string &extra = "") {
        return get_as(host(), path, extra);
    }
    std::string get_as(const std::string &host, const std::string &path,
                       const std::string &extra = "", int family = AF_INET) {
        RawClient c(server->port(), family);
        return c.request("GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra +
                         "Connection: close\r\n\r\n");
    }
    // The status of a key request, -1 when the answer came without its body; browsers send
    // "Content-Length: 0" with an empty POST, other clients nothing.
    int post_key(const std::string &key, const std::string &auth, bool with_length = true) {
        RawClient c(server->port());
        std::string req = "POST /api/key?key=" + key + " HTTP/1.1\r\nHost: " + host() + "\r\n";
        if (!auth.empty()) req += "Authorization: " + auth + "\r\n";
        if (with_length) req += "Content-Length: 0\r\n";
        const std::string a = c.request(req + "Connection: close\r\n\r\n");
        return http_body(a).empty() ? -1 : http_status(a);
    }
    // Keys the station would take now, as its pump takes them.
    std::vector<int> keys_reaching_station() {
        server->keys().pump(true);
        std::vector<int> got;
        while (!plat::key_buffer().empty()) got.push_back(plat::key_buffer().pop());
        return got;
    }
    // Opens the live socket; true when the server switched protocols.
    bool upgrade(RawClient &c, const std::string &extra = "",
                 const std::string &protocol = "kvb-live") {
        return upgrade_as(c, host(), extra, protocol);
    }
    static bool upgrade_as(RawClient &c, const std::string &host, const std::string &extra = "",
                           const std::string &protocol = "kvb-live") {
        std::string req = "GET /live HTTP/1.1\r\nHost: " + host +
                          "\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
                          extra;
        if (!protocol.empty()) req += "Sec-WebSocket-Protocol: " + protocol + "\r\n";
        c.send(req + "\r\n");
        std::string answer = c.read(2000, "\r\n\r\n");
        const size_t end = answer.find("\r\n\r\n");
        if (end != std::string::npos) c.pending = answer.substr(end + 4); // first messages
        return http_status(answer) == 101;
    }
    void wait_pages(int n) {
        for (int i = 0; i < 200 && server->pages() != n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(server->pages(), n);
    }
    // Every connection its client closed is let go of (none left counted against the cap).
    void wait_all_let_go() {
        for (int i = 0; i < 200 && server->connections() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(server->connections(), 0);
    }
};

// Decodes an RGB PNG with libpng's simplified reader.
std::vector<uint8_t> decode_png(const std::string &data, int &w, int &h) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, data.data(), data.size())) return {};
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return {};
    w = (int)img.width;
    h = (int)img.height;
    return px;
}

} // namespace

TEST_F(ServerFixture, PathsAnswerFromMemory) {
    start();
    struct Case {
        const char *path;
        int status;
        const char *type;
        const char *holds;
    } cases[] = {
        {"/", 200, "text/html", "/live.js"},
        {"/live.js", 200, "text/javascript", "kvb-live"},
        {"/live.css", 200, "text/css", "canvas"},
        {"/api/status", 200, "application/json", "\"station\":\"line-3\""},
        {"/api/runs", 404, "application/json", "keeps no records"},
        {"/api/runs/0b6a9b1e-2f4c-4e8a-9d43-5c1f0e6a7b21", 404, "application/json",
         "keeps no records"},
        {"/report", 404, "text/plain", "no records"},
        {"/index.html", 404, "text/plain", "not found"},
        {"/etc/passwd", 404, "text/plain", "not found"},
        {"/live.js/../../etc/passwd", 0, "", ""}, // refused before or by the router
        {"/%2e%2e/%2e%2e/etc/passwd", 0, "", ""},
        {"/a/..%2f..%2fetc/passwd", 0, "", ""},
    };
    for (const Case &c : cases) {
        const std::string a = get(c.path);
        if (c.status) {
            EXPECT_EQ(http_status(a), c.status) << c.path << "\n" << a;
            EXPECT_NE(a.find(std::string("content-type: ") + c.type), std::string::npos) << c.path;
            EXPECT_NE(http_body(a).find(c.holds), std::string::npos) << c.path;
        } else {
            const int s = http_status(a);
            EXPECT_TRUE(s == 0 || (s >= 400 && s < 500)) << c.path << "\n" << a;
            EXPECT_EQ(a.find("root:"), std::string::npos) << c.path;
        }
    }
    // The page's script is the one compiled in, and every page answer keeps the browser to it.
    const std::string page = get("/");
    EXPECT_NE(page.find("content-security-policy: default-src 'none'; script-src 'self';"),
              std::string::npos);
    EXPECT_NE(page.find("x-content-type-options: nosniff"), std::string::npos);
    EXPECT_EQ(http_body(get("/live.js")), web::PAGE_JS);
}

TEST_F(ServerFixture, ScreenPngIsThePublishedSurface) {
    start();
    for (int y = 0; y < scr::SCREEN_H; ++y)
        for (int x = 0; x < scr::SCREEN_W; ++x)
            surface.px[y][x] = (uint8_t)((x / 40 + y / 30) % 16);
    ++surface.version;
    server->publish(surface, nullptr);
    int w = 0, h = 0;
    const std::string a = get("/screen.png");
    ASSERT_EQ(http_status(a), 200);
    std::vector<uint8_t> rgb = decode_png(http_body(a), w, h);
    ASSERT_EQ(w, scr::SCREEN_W);
    ASSERT_EQ(h, scr::SCREEN_H);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const scr::Rgb &c = scr::PALETTE[surface.px[y][x]];
            const uint8_t *p = &rgb[((size_t)y * (size_t)w + (size_t)x) * 3];
            wrong += p[0] != c.r || p[1] != c.g || p[2] != c.b;
        }
    EXPECT_EQ(wrong, 0);
    // The procedure running is in the status, trimmed.
    server->publish(surface, " B'D & BATT ");
    EXPECT_NE(http_body(get("/api/status")).find("\"procedure\":\"B'D & BATT\""),
              std::string::npos);
}

// The station's state is in the status (null until told), and a change of the state alone is
// published: the panel of a PC's sockets reads it from there.
TEST_F(ServerFixture, StatusCarriesTheStationsStateAndItsChanges) {
    start();
    server->publish(surface, nullptr);
    EXPECT_NE(http_body(get("/api/status")).find("\"state\":null"), std::string::npos);
    for (const char *state : {"testing", "waiting", "testing", "failed"}) {
        server->publish(surface, " B'D & BATT ", state); // the same surface and procedure
        EXPECT_NE(http_body(get("/api/status")).find(std::string("\"state\":\"") + state + "\""),
                  std::string::npos)
            << state;
    }
}

TEST_F(ServerFixture, KeysNeedTheTokenAndOnlyThenReachTheStation) {
    web::Config cfg;
    cfg.control_token = TOKEN;
    start(cfg);
    const std::string bearer = std::string("Bearer ") + TOKEN;
    struct Case {
        const char *what;
        std::string key, auth;
        int status;
    } cases[] = {
        {"no token", "Down", "", 403},
        {"wrong token", "Down", "Bearer s3cret-tokem", 403},
        {"token cut short", "Down", "Bearer s3cret-toke", 403},
        {"token too long", "Down", bearer + "x", 403},
        {"empty token", "Down", "Bearer ", 403},
        {"not a bearer", "Down", std::string("Basic ") + TOKEN, 403},
        {"unknown key", "Frobnicate", bearer, 400},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(post_key(c.key, c.auth), c.status) << c.what;
        EXPECT_TRUE(keys_reaching_station().empty()) << c.what;
    }
    EXPECT_EQ(post_key("Down", bearer), 200);
    EXPECT_EQ(post_key("char%3AA", bearer, false), 200);
    EXPECT_EQ(keys_reaching_station(), (std::vector<int>{plat::KEY_DOWN, 'A'}));
    // A long part of the query does not lose the parts after it.
    {
        RawClient c(server->port());
        const std::string a = c.request(
            "POST /api/key?pad=" + std::string(600, 'x') + "&key=Up HTTP/1.1\r\nHost: " + host() +
            "\r\nAuthorization: " + bearer + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(http_status(a), 200) << a;
        EXPECT_EQ(keys_reaching_station(), (std::vector<int>{plat::KEY_UP}));
    }
    // A GET cannot type.
    EXPECT_EQ(http_status(get("/api/key?key=Down", "Authorization: " + bearer + "\r\n")), 405);
    EXPECT_TRUE(keys_reaching_station().empty());
    // More keys than the BIOS buffer holds: the rest is refused, not queued for ever.
    int refused = 0;
    for (int i = 0; i < 20; ++i) refused += post_key("Up", bearer) == 503;
    EXPECT_EQ(refused, 20 - (int)web::KeyInbox::CAPACITY);
    EXPECT_EQ(keys_reaching_station().size(), web::KeyInbox::CAPACITY);
}

TEST_F(ServerFixture, ReadOnlyServerRefusesEveryKey) {
    start();
    EXPECT_EQ(post_key("Down", std::string("Bearer ") + TOKEN), 403);
    EXPECT_EQ(post_key("Down", "Bearer "), 403);
    EXPECT_TRUE(keys_reaching_station().empty());
    EXPECT_NE(http_body(get("/api/status")).find("\"control\":false"), std::string::npos);
}

TEST_F(ServerFixture, BadRequestsGetAnErrorOrAClosedConnection) {
    web::Config cfg;
    cfg.header_timeout_s = 1;
    start(cfg);
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"oversized headers", "GET / HTTP/1.1\r\nHost: " + host() +
                                  "\r\nX-Junk: " + std::string(64 * 1024, 'a') + "\r\n\r\n"},
        {"a body", "POST /api/key?key=Down HTTP/1.1\r\nHost: " + host() +
                       "\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'x')},
        {"not HTTP", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)},
        {"a method nobody serves", "DELETE / HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"},
        {"a request that never ends", "GET / HTTP/1.1\r\nHost: " + host() + "\r\n"},
    };
    for (const Case &c : cases) {
        RawClient cl(server->port());
        cl.send(c.bytes);
        const std::string a = cl.read(4000);
        const int s = http_status(a);
        EXPECT_TRUE(cl.closed || (s >= 400 && s < 600)) << c.what << ": " << a.substr(0, 200);
        EXPECT_NE(s, 200) << c.what;
    }
    EXPECT_EQ(http_status(get("/api/status")), 200); // still serving
    wait_all_let_go();
}

// A method the server does not serve is refused and its connection closed with the answer,
// asked for or not (a PUT or PATCH without a length was held until the server's time-out,
// waiting for a body); the answer to a HEAD is its headers alone.
TEST_F(ServerFixture, OtherMethodsAreRefusedAndTheirConnectionClosedWithTheAnswer) {
    start(); // 5 s for a silent connection: far longer than the reads below
    for (const char *method : {"PUT", "PATCH", "DELETE", "OPTIONS"}) {
        for (const char *connection : {"", "Connection: close\r\n"}) {
            RawClient c(server->port());
            c.send(std::string(method) + " /api/status HTTP/1.1\r\nHost: " + host() + "\r\n" +
                   connection + "\r\n");
            const std::string a = c.read(2000);
            EXPECT_TRUE(c.closed) << method << " " << connection;
            EXPECT_EQ(http_status(a), 405) << method;
            const size_t head = a.find("\r\n\r\n");
            ASSERT_NE(head, std::string::npos) << method;
            EXPECT_NE(a.find("x-content-type-options: nosniff"), std::string::npos) << method;
            EXPECT_NE(http_body(a).find("method not allowed"), std::string::npos) << method;
        }
    }
    for (const char *host : {"Host: evil.example\r\n", ""}) { // refused before the method
        RawClient c(server->port());
        c.send("HEAD / HTTP/1.1\r\n" + std::string(host) + "Connection: close\r\n\r\n");
        const std::string a = c.read(2000);
        EXPECT_EQ(http_status(a), *host ? 421 : 400);
        EXPECT_EQ(a.find("\r\n\r\n") + 4, a.size()) << "a HEAD's answer with a body";
    }
    EXPECT_EQ(http_status(get("/api/status")), 200);
    wait_all_let_go();
}

// A HEAD is answered as its GET is (status, type, length), with the headers alone, whether the
// answer is made on the loop or on the worker; the connection is closed after it.
TEST_F(ServerFixture, AHeadIsAnsweredAsItsGetWithoutTheBody) {
    start();
    for (const char *path : {"/api/status", "/", "/live.js", "/nowhere", "/report"}) {
        const std::string got = get(path);
        RawClient c(server->port());
        c.send(std::string("HEAD ") + path + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
        const std::string head = c.read(3000);
        EXPECT_TRUE(c.closed) << path;
        EXPECT_EQ(http_status(head), http_status(got)) << path;
        ASSERT_NE(head.find("\r\n\r\n"), std::string::npos) << path;
        EXPECT_EQ(head.find("\r\n\r\n") + 4, head.size())
            << path << ": a HEAD's answer with a body";
        // Its headers are the GET's, but for the connection's end.
        const auto headers_of = [](const std::string &a) {
            std::string h = a.substr(0, a.find("\r\n\r\n"));
            const size_t conn = h.find("\r\nconnection: close");
            if (conn != std::string::npos) h.erase(conn, sizeof "\r\nconnection: close" - 1);
            return h;
        };
        EXPECT_EQ(headers_of(head), headers_of(got)) << path;
    }
    wait_all_let_go();
}

// A path or query whose decoded text is not UTF-8 (or holds a NUL) is refused with a 400 that
// says which part is wrong, before any handler sees it; a query is decoded once.
TEST_F(ServerFixture, TextThatIsNotUtf8IsRefusedNamingItsPart) {
    web::Config cfg;
    cfg.control_token = TOKEN;
    start(cfg);
    struct Case {
        const char *target;
        int status;
        const char *says;
    } cases[] = {
        {"/api/status/%FF%FE", 400, "the path is not valid UTF-8"},
        {"/%C0%AF", 400, "the path is not valid UTF-8"}, // an overlong '/'
        {"/api/status?limit=%FF", 400, "the query's 'limit' is not valid UTF-8"},
        {"/api/status?x=%ED%A0%80", 400, "the query's 'x' is not valid UTF-8"},    // a surrogate
        {"/api/status?x=%F4%90%80%80", 400, "the query's 'x' is not valid UTF-8"}, // past U+10FFFF
        {"/api/status?x=%E2%82", 400, "the query's 'x' is not valid UTF-8"},       // cut short
        {"/api/status?a=1&%FF=2", 400, "a name in the query is not valid UTF-8"},
        {"/api/status?x=%C3%A9%E2%82%AC%F0%9F%94%A7", 200, "\"station\""}, // é € and a spanner
        {"/api/st%61tus", 200, "\"station\""},
    };
    for (const Case &c : cases) {
        const std::string a = get(c.target);
        EXPECT_EQ(http_status(a), c.status) << c.target << ": " << a;
        EXPECT_NE(http_body(a).find(c.says), std::string::npos) << c.target << ": " << a;
    }
    // "%2544own" is "%44own" (no key), not "Down" decoded twice.
    EXPECT_EQ(post_key("%2544own", std::string("Bearer ") + TOKEN), 400);
    EXPECT_EQ(post_key("%44own", std::string("Bearer ") + TOKEN), 200);
    EXPECT_EQ(keys_reaching_station(), (std::vector<int>{plat::KEY_DOWN}));
    wait_all_let_go();
}

// What the library would close without a word is answered: a NUL in the request (percent-encoded
// or not) is a 400, a request line and headers past 4 KB a 431; each is closed after its answer
// however much more it sends, and what is near them is still served.
TEST_F(ServerFixture, ANulOrHeadersPastTheLimitAreAnsweredNotDropped) {
    start();
    const std::string h = "Host: " + host() + "\r\n";
    struct Case {
        const char *what;
        std::string bytes;
        int status;
        const char *says;
    } cases[] = {
        {"a NUL in the path", "GET /a%00b HTTP/1.1\r\n" + h + "\r\n", 400, "holds a NUL"},
        {"a NUL in the query", "GET /api/status?x=1%00 HTTP/1.1\r\n" + h + "\r\n", 400,
         "holds a NUL"},
        {"a NUL in a header",
         "GET /api/status HTTP/1.1\r\n" + h + std::string("X-A: a\0b\r\n\r\n", 12), 400,
         "holds a NUL"},
        {"headers of 5 KB",
         "GET /api/status HTTP/1.1\r\n" + h + "X-Junk: " + std::string(5000, 'a') + "\r\n\r\n", 431,
         "pass 4 KB"},
        {"headers of 64 KB, never ended",
         "GET /api/status HTTP/1.1\r\n" + h + "X-Junk: " + std::string(64 * 1024, 'a'), 431,
         "pass 4 KB"},
        {"a '%' before \"00\" (the text \"%00\")",
         "GET /api/status?x=%2500 HTTP/1.1\r\n" + h + "Connection: close\r\n\r\n", 200,
         "\"station\""},
        {"headers of 3 KB",
         "GET /api/status HTTP/1.1\r\n" + h + "X-Junk: " + std::string(3000, 'a') +
             "\r\nConnection: close\r\n\r\n",
         200, "\"station\""},
    };
    // Many short headers within the 4 KB (the library keeps each with room of its own: it
    // closed such a request without a word).
    std::string many = "GET /api/status HTTP/1.1\r\n" + h + "Connection: close\r\n";
    for (int i = 0; i < 380; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
    many += "\r\n";
    ASSERT_LE(many.size(), 4096u);
    RawClient each(server->port());
    const std::string answered = each.request(many, 10000);
    EXPECT_EQ(http_status(answered), 200) << "380 short headers in " << many.size() << " bytes";
    for (const Case &c : cases) {
        RawClient cl(server->port());
        cl.send(c.bytes);
        const std::string a = cl.read(10000);
        EXPECT_TRUE(cl.closed) << c.what;
        EXPECT_EQ(http_status(a), c.status) << c.what << ": " << a.substr(0, 300);
        EXPECT_NE(http_body(a).find(c.says), std::string::npos)
            << c.what << ": " << a.substr(0, 300);
        if (c.status != 200) {
            EXPECT_NE(a.find("x-content-type-options: nosniff"), std::string::npos) << c.what;
        }
    }
    // A HEAD's refusal is its headers alone.
    RawClient head(server->port());
    const std::string a = head.request("HEAD /a%00b HTTP/1.1\r\n" + h + "\r\n", 10000);
    EXPECT_EQ(http_status(a), 400) << a;
    EXPECT_EQ(a.find("\r\n\r\n") + 4, a.size()) << "a HEAD's answer with a body: " << a;
    wait_all_let_go();
}

// Requests sent together on a new connection: the first is answered and the connection closed
// after it, which tells the client the others were not taken (one announcing a body after it
// stalled the whole server when the library was given it with the first).
TEST_F(ServerFixture, RequestsSentTogetherGetTheFirstAnswerAndTheEnd) {
    start();
    const std::string get1 = "GET /api/status HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    const std::string seconds[] = {
        get1,
        "POST /api/key?key=Down HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 3\r\n\r\n",
        "POST /api/key?key=Down HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 3\r\n\r\nabc",
    };
    for (const std::string &second : seconds) {
        RawClient c(server->port());
        c.send(get1 + second);
        const std::string a = c.read(10000);
        EXPECT_TRUE(c.closed) << second;
        EXPECT_EQ(http_status(a), 200) << second;
        EXPECT_NE(a.find("connection: close"), std::string::npos) << second;
        EXPECT_EQ(a.find("HTTP/1.1", 1), std::string::npos) << second << ": " << a;
        EXPECT_EQ(http_status(get("/api/status")), 200) << "after " << second;
    }
    EXPECT_TRUE(keys_reaching_station().empty());
    wait_all_let_go();
}

// A second request is never left to the library's own parser: sent together with the first it
// is not taken (the first answer ends the connection), and sent after the first answer it
// cannot come on the same connection (every answer says "connection: close" and ends it), so
// on its new connection a NUL or headers past the limit are answered like a first request's.
TEST_F(ServerFixture, ASecondRequestWithANulOrHeadersPastTheLimitIsAnsweredNotDropped) {
    start();
    const std::string h = "Host: " + host() + "\r\n";
    const std::string good = "GET /api/status HTTP/1.1\r\n" + h + "\r\n"; // keep-alive asked
    struct Case {
        const char *what;
        std::string bytes;
        int status;
    } cases[] = {
        {"a NUL in the path", "GET /a%00b HTTP/1.1\r\n" + h + "\r\n", 400},
        {"a NUL in a header",
         "GET /api/status HTTP/1.1\r\n" + h + std::string("X-A: a\0b\r\n\r\n", 12), 400},
        {"headers of 5 KB",
         "GET /api/status HTTP/1.1\r\n" + h + "X-Junk: " + std::string(5000, 'a') + "\r\n\r\n",
         431},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            SCOPED_TRACE("sent together with the first");
            RawClient cl(server->port());
            cl.send(good + c.bytes);
            const std::string a = cl.read(10000);
            EXPECT_TRUE(cl.closed);
            EXPECT_EQ(http_status(a), 200) << a.substr(0, 300);
            EXPECT_NE(a.find("connection: close"), std::string::npos) << a.substr(0, 300);
            EXPECT_EQ(a.find("HTTP/1.1", 1), std::string::npos) << a.substr(0, 300);
        }
        {
            SCOPED_TRACE("sent after the first answer");
            RawClient cl(server->port());
            const std::string first = cl.request(good, 10000);
            EXPECT_EQ(http_status(first), 200) << first.substr(0, 300);
            EXPECT_NE(first.find("connection: close"), std::string::npos) << first.substr(0, 300);
            EXPECT_TRUE(cl.closed) << "the connection ended with its answer";
            RawClient next(server->port()); // the client's next connection, as a browser's
            next.send(c.bytes);
            const std::string a = next.read(10000);
            EXPECT_TRUE(next.closed);
            EXPECT_EQ(http_status(a), c.status) << a.substr(0, 300);
        }
    }
    // A page's live socket is no answer: it stays open after its switch.
    RawClient live(server->port());
    ASSERT_TRUE(upgrade(live));
    EXPECT_FALSE(live.closed);
    wait_pages(1);
}

// A request with a body is refused with an answer that arrives whole, however much of the
// body came with the request (its end used to close the connection before the answer's body
// was written).
TEST_F(ServerFixture, ARefusedBodyStillGetsItsWholeAnswer) {
    start();
    for (const char *body : {"", "abc", "Content-Length:\x9e 3\r\n"}) {
        for (int i = 0; i < 5; ++i) {
            RawClient c(server->port());
            const bool odd_length = std::string(body).rfind("Content", 0) == 0;
            c.send("POST /api/key?key=Down HTTP/1.1\r\nHost: " + host() + "\r\n" +
                   (odd_length ? std::string(body) : "Content-Length: 3\r\n") +
                   "Connection: close\r\n\r\n" + (odd_length ? "" : body));
            const std::string a = c.read(2000);
            EXPECT_TRUE(c.closed) << body;
            EXPECT_EQ(http_status(a), 413) << body;
            EXPECT_EQ(http_body(a), "no request of this server takes a body\n") << body;
        }
    }
    EXPECT_TRUE(keys_reaching_station().empty());
    wait_all_let_go();
}

TEST_F(ServerFixture, LiveSocketSendsTheScreenAndRefusesGreedyPages) {
    start();
    for (int x = 0; x < scr::SCREEN_W; ++x) surface.px[100][x] = 12;
    ++surface.version;
    server->publish(surface, nullptr);
    {
        RawClient page(server->port());
        ASSERT_TRUE(upgrade(page));
        wait_pages(1);
        // The status (text frame, 0x81) and then the whole screen (binary frame, 0x82).
        uint8_t op = 0;
        std::string status, frame, update;
        ASSERT_TRUE(page.read_message(2000, op, status));
        EXPECT_EQ(op, 0x81);
        EXPECT_NE(status.find("\"palette\""), std::string::npos);
        ASSERT_TRUE(page.read_message(2000, op, frame));
        EXPECT_EQ(op, 0x82);
        web::Frame shown((size_t)scr::SCREEN_W * scr::SCREEN_H, 0);
        ASSERT_TRUE(web::apply_update(shown, (const uint8_t *)frame.data(), frame.size()));
        EXPECT_EQ(shown, web::frame_of(surface));
        // A change reaches the page without being asked for, and only the change is sent.
        surface.px[200][10] = 9;
        ++surface.version;
        server->publish(surface, nullptr);
        ASSERT_TRUE(page.read_message(2000, op, update));
        EXPECT_EQ(op, 0x82);
        EXPECT_LT(update.size(), 200u);
        ASSERT_TRUE(web::apply_update(shown, (const uint8_t *)update.data(), update.size()));
        EXPECT_EQ(shown, web::frame_of(surface));
        // A new procedure comes as a status message.
        server->publish(surface, " B'D & BATT ");
        ASSERT_TRUE(page.read_message(2000, op, status));
        EXPECT_EQ(op, 0x81);
        EXPECT_NE(status.find("\"procedure\":\"B'D & BATT\""), std::string::npos);
    }
    wait_pages(0);

    // A message of 1 GiB announced by a page: closed before the rest is read.
    {
        RawClient page(server->port());
        ASSERT_TRUE(upgrade(page));
        page.read(500);
        std::string hdr = "\x82\xff";
        for (int i = 7; i >= 0; --i) hdr += (char)(((1ULL << 30) >> (8 * i)) & 0xFF);
        hdr += std::string("\x01\x02\x03\x04", 4);
        page.send(hdr + std::string(4096, 'z'));
        page.read(3000);
        EXPECT_TRUE(page.closed);
    }
    // No subprotocol, another one, another path, a foreign origin: no live screen. (One that
    // named none was answered 101 and then held, serving nothing and counted as no page.)
    {
        RawClient c(server->port());
        EXPECT_FALSE(upgrade(c, "", ""));
        c.read(3000);
        EXPECT_TRUE(c.closed);
    }
    {
        RawClient c(server->port());
        EXPECT_FALSE(upgrade(c, "", "chat"));
    }
    {
        RawClient c(server->port());
        EXPECT_FALSE(upgrade(c, "Origin: http://evil.example\r\n"));
    }
    wait_pages(0);
    wait_all_let_go();
}

TEST_F(ServerFixture, APageThatTakesNothingIsDroppedNotBufferedFor) {
    web::Config cfg;
    cfg.send_timeout_s = 1;
    start(cfg);
    RawClient page(server->port());
    ASSERT_TRUE(upgrade(page));
    wait_pages(1);
    // Screens of noise (nothing compresses) while the page reads nothing.
    uint32_t seed = 1;
    for (int i = 0; i < 400 && server->pages() == 1; ++i) {
        for (int y = 0; y < scr::SCREEN_H; ++y)
            for (int x = 0; x < scr::SCREEN_W; ++x) {
                seed = seed * 1103515245u + 12345u;
                surface.px[y][x] = (uint8_t)((seed >> 16) & 15);
            }
        ++surface.version;
        server->publish(surface, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    wait_pages(0);
    page.read(10000); // what the system had buffered, then the end
    EXPECT_TRUE(page.closed);
}

TEST_F(ServerFixture, APageThatDoesNotAnswerPingsIsClosed) {
    web::Config cfg;
    cfg.ping_after_s = 1;
    cfg.hang_up_after_s = 2;
    start(cfg);
    RawClient page(server->port());
    ASSERT_TRUE(upgrade(page));
    wait_pages(1);
    // Reads everything (the status, the screen, the pings) and never answers.
    bool pinged = false;
    for (int i = 0; i < 100 && !page.closed; ++i) {
        uint8_t op = 0;
        std::string payload;
        if (page.read_message(100, op, payload) && (op & 0x0F) == 0x9) pinged = true;
    }
    EXPECT_TRUE(pinged);
    EXPECT_TRUE(page.closed);
    wait_pages(0);
}

TEST_F(ServerFixture, AThousandIdleConnectionsAreCappedAndTimedOut) {
    web::Config cfg;
    cfg.header_timeout_s = 10; // longer than a loaded machine takes to close the others
    cfg.max_connections = 32;
    start(cfg);
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 1000; ++i) idle.push_back(std::make_unique<RawClient>(server->port()));
    // Those past the cap are closed at once: waited for, each close an event.
    int closed = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (closed < 1000 - cfg.max_connections && std::chrono::steady_clock::now() < until) {
        closed = 0;
        for (auto &c : idle) {
            if (!c->closed) c->read(1);
            closed += c->closed;
        }
    }
    EXPECT_GE(closed, 1000 - cfg.max_connections);
    EXPECT_GT(server->connections(), 0); // those within the cap, waiting for their time
    EXPECT_LE(server->connections(), cfg.max_connections);
    // The rest are closed when their time to send a request has passed; then pages are
    // served again.
    for (auto &c : idle) c->read(20000);
    closed = 0;
    for (auto &c : idle) closed += c->closed;
    EXPECT_EQ(closed, 1000);
    EXPECT_EQ(http_status(get("/api/status")), 200);
    idle.clear();
    wait_all_let_go();
}

// Waits for `done` (an event of the server's), at most a generous time: the way out of a hang.
template <typename F> bool eventually(F done) {
    for (int i = 0; i < 3000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

// A half-open request: its line and part of its headers, never the end.
std::unique_ptr<RawClient> half_open(int port, const char *from, const std::string &host) {
    auto c = std::make_unique<RawClient>(port, AF_INET, from);
    c->send("GET /api/status HTTP/1.1\r\nHost: " + host + "\r\nX-Slow: a");
    return c;
}

// Held pages and half-open requests of one address take no more than its share: the others'
// requests, and its own, are still answered (32 held pages, or about 100 half-open requests,
// shut every client out).
TEST_F(ServerFixture, OneAddressTakesNoMoreThanItsShare) {
    web::Config cfg;
    cfg.max_connections = 40;
    cfg.reserved_for_requests = 8;
    cfg.max_per_address = 10;
    cfg.max_pages_per_address = 6;
    cfg.header_timeout_s = 120; // no time-out here: only the limits make room
    start(cfg);
    std::vector<std::unique_ptr<RawClient>> held;
    int attached = 0;
    for (int i = 0; i < 9; ++i) {
        held.push_back(std::make_unique<RawClient>(server->port()));
        attached += upgrade(*held.back());
    }
    EXPECT_EQ(attached, cfg.max_pages_per_address);
    ASSERT_TRUE(eventually([&] { return server->pages() == cfg.max_pages_per_address; }));
    ASSERT_TRUE(eventually([&] { return server->turned_away() == 3; }));
    // 30 half-open requests: each closes the address's oldest one, 4 stay with the 6 pages.
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 30; ++i) slow.push_back(half_open(server->port(), "127.0.0.1", host()));
    ASSERT_TRUE(eventually([&] { return server->turned_away() == 3 + 26; }))
        << server->turned_away();
    for (int i = 0; i < 26; ++i) {
        slow[(size_t)i]->read(20000, "never");
        EXPECT_TRUE(slow[(size_t)i]->closed) << "the oldest half-open request " << i;
    }
    for (int i = 26; i < 30; ++i) {
        slow[(size_t)i]->read(0);
        EXPECT_FALSE(slow[(size_t)i]->closed) << "a half-open request within the share " << i;
    }
    EXPECT_EQ(server->pages(), cfg.max_pages_per_address); // pages are never closed for room
    // Another address is served; so is this one, in the place of its oldest half-open request.
    RawClient other(server->port(), AF_INET, "127.0.0.2");
    EXPECT_EQ(http_status(other.request("GET /api/status HTTP/1.1\r\nHost: " + host() +
                                        "\r\nConnection: close\r\n\r\n")),
              200);
    EXPECT_EQ(http_status(get("/api/status")), 200);
    slow[26]->read(20000, "never");
    EXPECT_TRUE(slow[26]->closed);
    held.clear();
    slow.clear();
    wait_all_let_go();
}

// Pages from many addresses stop where the requests' room begins; half-open requests from many
// addresses that fill every place are closed, the oldest first, for new requests.
TEST_F(ServerFixture, PagesAndHalfOpenRequestsOfManyAddressesLeaveRoomForRequests) {
    web::Config cfg;
    cfg.max_connections = 40;
    cfg.reserved_for_requests = 8;
    cfg.max_per_address = 10;
    cfg.max_pages_per_address = 6;
    cfg.header_timeout_s = 120;
    start(cfg);
    const int room = cfg.max_connections - cfg.reserved_for_requests; // 32 pages at most
    std::vector<std::unique_ptr<RawClient>> held;
    int attached = 0;
    for (int a = 0; a < 7; ++a) { // 7 addresses of 5 pages each: 35 asked for
        const std::string from = "127.0.0." + std::to_string(10 + a);
        for (int i = 0; i < 5; ++i) {
            held.push_back(std::make_unique<RawClient>(server->port(), AF_INET, from.c_str()));
            attached += upgrade(*held.back());
        }
    }
    EXPECT_EQ(attached, room);
    ASSERT_TRUE(eventually([&] { return server->pages() == room; }));
    EXPECT_EQ(server->turned_away(), 35 - room);
    // Requests are answered in the room the pages leave.
    for (int i = 0; i < 3; ++i) {
        RawClient c(server->port(), AF_INET, "127.0.0.30");
        EXPECT_EQ(http_status(c.request("GET /api/status HTTP/1.1\r\nHost: " + host() +
                                        "\r\nConnection: close\r\n\r\n")),
                  200);
    }
    ASSERT_TRUE(eventually([&] { return server->connections() == room; }));
    // 20 half-open requests from 5 addresses fill the 8 places left and take 12 more.
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 20; ++i) {
        const std::string from = "127.0.0." + std::to_string(40 + i % 5);
        slow.push_back(half_open(server->port(), from.c_str(), host()));
    }
    const int before = 35 - room;
    ASSERT_TRUE(eventually([&] { return server->turned_away() == before + 12; }))
        << server->turned_away();
    for (int i = 0; i < 12; ++i) {
        slow[(size_t)i]->read(20000, "never");
        EXPECT_TRUE(slow[(size_t)i]->closed) << "the oldest half-open request " << i;
    }
    // A new request still gets in, in the place of the oldest half-open one.
    RawClient c(server->port(), AF_INET, "127.0.0.50");
    EXPECT_EQ(http_status(c.request("GET /api/status HTTP/1.1\r\nHost: " + host() +
                                    "\r\nConnection: close\r\n\r\n")),
              200);
    slow[12]->read(20000, "never");
    EXPECT_TRUE(slow[12]->closed);
    EXPECT_EQ(server->pages(), room);
    held.clear();
    slow.clear();
    wait_all_let_go();
}

// A page of another site whose name was pointed at this machine (DNS rebinding) sends its own
// name as the Host: it gets a 421 and nothing of the station, and no live screen.
TEST_F(ServerFixture, ForeignHostsGetA421AndNothingElse) {
    web::Config cfg;
    cfg.control_token = TOKEN;
    cfg.host_names = {"station3.line", "proxy.line:80"};
    cfg.records.runs_json = [](int, std::string &out) {
        out = "[{\"uuid\":\"secret-run\"}]";
        return 200;
    };
    cfg.records.report_html = [](std::string &out) {
        out = "<html>secret-report</html>";
        return 200;
    };
    start(cfg);
    const std::string port = std::to_string(server->port());
    const std::string other_port = std::to_string(server->port() == 65535 ? 1 : server->port() + 1);
    struct Case {
        std::string host;
        int status;
    } hosts[] = {
        {"127.0.0.1:" + port, 200},       {"localhost:" + port, 200},
        {"LOCALHOST:" + port, 200},       {"[::1]:" + port, 200},
        {"station3.line:" + port, 200},   {"proxy.line", 200},
        {"evil.example:" + port, 421},    {"127.0.0.1.evil.example:" + port, 421},
        {"127.0.0.1:" + other_port, 421}, {"127.0.0.1", 421},
        {"station3.line", 421},           {"proxy.line:" + port, 421},
    };
    for (const Case &c : hosts)
        for (const char *path : {"/", "/api/runs", "/api/status", "/screen.png", "/report"}) {
            const std::string a = get_as(c.host, path, "Origin: http://" + c.host + "\r\n");
            EXPECT_EQ(http_status(a), c.status) << c.host << " " << path << "\n" << a;
            if (c.status != 421) continue;
            EXPECT_EQ(http_body(a), "this server does not answer for that host\n") << a;
            EXPECT_EQ(a.find("secret"), std::string::npos);
            EXPECT_NE(a.find("content-type: text/plain"), std::string::npos);
        }
    // No Host at all: a bad request.
    {
        RawClient c(server->port());
        EXPECT_EQ(http_status(c.request("GET /api/runs HTTP/1.1\r\nConnection: close\r\n\r\n")),
                  400);
    }
    // A key with the token from a foreign page: refused, and nothing reaches the station.
    {
        RawClient c(server->port());
        const std::string a =
            c.request("POST /api/key?key=Down HTTP/1.1\r\nHost: evil.example:" + port +
                      "\r\nAuthorization: Bearer " + TOKEN + "\r\nContent-Length: 0\r\n\r\n");
        EXPECT_EQ(http_status(a), 421) << a;
        EXPECT_TRUE(keys_reaching_station().empty());
    }
    // The live screen: not for a foreign Host, whatever its Origin says; for the server's own.
    for (const std::string &h : {"evil.example:" + port, "127.0.0.1:" + other_port}) {
        for (const std::string &origin : {"Origin: http://" + h + "\r\n", std::string()}) {
            RawClient c(server->port());
            EXPECT_FALSE(upgrade_as(c, h, origin)) << h << " " << origin;
        }
    }
    wait_pages(0);
    {
        RawClient c(server->port());
        EXPECT_TRUE(
            upgrade_as(c, "localhost:" + port, "Origin: http://localhost:" + port + "\r\n"));
        wait_pages(1);
    }
    wait_pages(0);
    wait_all_let_go();
}

TEST_F(ServerFixture, AnIpv6BoundServerAnswersItsOwnNames) {
    web::Config cfg;
    cfg.address = "::1";
    cfg.port = 0;
    cfg.station_id = "line-3";
    std::string err;
    server = web::Server::start(cfg, err);
    if (!server) GTEST_SKIP() << "no IPv6 loopback here: " << err;
    const std::string port = std::to_string(server->port());
    for (const auto &[host, status] : std::vector<std::pair<std::string, int>>{
             {"[::1]:" + port, 200},
             {"[0:0::1]:" + port, 200},
             {"localhost:" + port, 200},
             {"127.0.0.1:" + port, 200},
             {"[::1]", 421},
             {"[::2]:" + port, 421},
             {"evil.example:" + port, 421},
         }) {
        const std::string a = get_as(host, "/api/status", "", AF_INET6);
        EXPECT_EQ(http_status(a), status) << host << "\n" << a;
    }
    RawClient c(server->port(), AF_INET6);
    EXPECT_FALSE(upgrade_as(c, "evil.example:" + port));
}

namespace {

// A report that is made only when the test lets it: how many were made, and whether two ever
// were at the same time.
struct ReportGate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    int calls = 0, running = 0, most_running = 0, finished = 0;

    void let_go() {
        std::lock_guard<std::mutex> lock(mu);
        open = true;
        cv.notify_all();
    }
    int report(std::string &out) {
        std::unique_lock<std::mutex> lock(mu);
        ++calls;
        most_running = std::max(most_running, ++running);
        const int n = calls;
        cv.wait(lock, [this] { return open; });
        --running;
        ++finished;
        out = "<html>report " + std::to_string(n) + "</html>";
        return 200;
    }
    int count(int ReportGate::*what) {
        std::lock_guard<std::mutex> lock(mu);
        return this->*what;
    }
};

web::Config gated_report(const std::shared_ptr<ReportGate> &gate) {
    web::Config cfg;
    cfg.records.runs_json = [](int, std::string &out) {
        out = "[]";
        return 200;
    };
    cfg.records.report_html = [gate](std::string &out) { return gate->report(out); };
    return cfg;
}

std::string report_request(const std::string &host) {
    return "GET /report HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
}

} // namespace

// The report is made on the worker: while it is being made the screen, the status and the
// runs are served, and the pages' live socket works; a second report waits for the first.
TEST_F(ServerFixture, TheReportIsMadeOffTheLoopOneAtATime) {
    auto gate = std::make_shared<ReportGate>();
    web::Config cfg = gated_report(gate);
    cfg.header_timeout_s = 1; // a report that takes longer than a request may is still sent
    start(cfg);
    RawClient first(server->port());
    ASSERT_TRUE(first.send(report_request(host())));
    for (int i = 0; i < 300 && gate->count(&ReportGate::calls) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(gate->count(&ReportGate::calls), 1);
    std::vector<std::unique_ptr<RawClient>> more;
    for (int i = 0; i < 3; ++i) {
        more.push_back(std::make_unique<RawClient>(server->port()));
        ASSERT_TRUE(more.back()->send(report_request(host())));
    }
    // The report is still being made: everything else is answered.
    for (const char *path : {"/screen.png", "/api/status", "/api/runs", "/"})
        EXPECT_EQ(http_status(get(path)), 200) << path;
    {
        RawClient page(server->port());
        ASSERT_TRUE(upgrade(page));
        uint8_t op = 0;
        std::string status;
        EXPECT_TRUE(page.read_message(2000, op, status));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // past the request time
    EXPECT_EQ(first.read(50), "");
    for (auto &c : more) EXPECT_EQ(c->read(10), "");
    EXPECT_EQ(gate->count(&ReportGate::calls), 1); // the others wait, not made beside it
    gate->let_go();
    const std::string a = first.read(5000);
    EXPECT_EQ(http_status(a), 200) << a;
    EXPECT_EQ(http_body(a), "<html>report 1</html>");
    for (auto &c : more) {
        const std::string b = c->read(5000);
        EXPECT_EQ(http_status(b), 200) << b;
        // Asked while the first was made: one report made after it serves them.
        EXPECT_EQ(http_body(b), "<html>report 2</html>");
    }
    EXPECT_EQ(gate->count(&ReportGate::calls), 2);
    EXPECT_EQ(gate->count(&ReportGate::most_running), 1);
    more.clear();
    wait_all_let_go();
}

// A page that goes while its report is being made, or while it waits for one: its answer is
// dropped, a report it waited for is never made, and the server serves on.
TEST_F(ServerFixture, AReportAskedForByAPageThatWentIsDropped) {
    auto gate = std::make_shared<ReportGate>();
    start(gated_report(gate));
    {
        RawClient being_made(server->port());
        ASSERT_TRUE(being_made.send(report_request(host())));
        for (int i = 0; i < 300 && gate->count(&ReportGate::calls) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        RawClient waiting(server->port());
        ASSERT_TRUE(waiting.send(report_request(host())));
        EXPECT_EQ(waiting.read(200), "");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // both gone before the end
    gate->let_go();
    const std::string a = get("/report");
    EXPECT_EQ(http_status(a), 200) << a;
    EXPECT_EQ(http_body(a), "<html>report 2</html>"); // the waiting one's was never made
    EXPECT_EQ(gate->count(&ReportGate::calls), 2);
    wait_all_let_go();
}

// Stopping the server while a report is being made: the worker finishes it and is joined.
TEST_F(ServerFixture, StoppingWhileAReportIsMadeJoinsTheWorker) {
    auto gate = std::make_shared<ReportGate>();
    start(gated_report(gate));
    RawClient c(server->port());
    ASSERT_TRUE(c.send(report_request(host())));
    for (int i = 0; i < 300 && gate->count(&ReportGate::calls) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(gate->count(&ReportGate::calls), 1);
    std::thread opener([gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        gate->let_go();
    });
    server.reset();
    EXPECT_EQ(gate->count(&ReportGate::finished), 1);
    opener.join();
    c.read(2000);
    EXPECT_TRUE(c.closed);
}

TEST(ListenAddress, PortAloneOrWithAnAddress) {
    struct Case {
        const char *text;
        bool ok;
        const char *address;
        int port;
    } cases[] = {
        {"8080", true, "127.0.0.1", 8080},
        {"0.0.0.0:80", true, "0.0.0.0", 80},
        {"[::1]:8443", true, "::1", 8443},
        {"192.168.1.20:9000", true, "192.168.1.20", 9000},
        {"", false, "", 0},
        {"0", false, "", 0},
        {"65536", false, "", 0},
        {"80x", false, "", 0},
        {"localhost:80", false, "", 0},
        {":80", false, "", 0},
        {"[::1]8080", false, "", 0},
    };
    for (const Case &c : cases) {
        std::string addr, err;
        int port = 0;
        EXPECT_EQ(web::parse_listen_address(c.text, addr, port, err), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(addr, c.address) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        } else {
            EXPECT_FALSE(err.empty()) << c.text;
        }
    }
}

TEST(ListenAddress, APortInUseIsReportedWithTheSystemsReason) {
    web::Config cfg;
    std::string err;
    auto first = web::Server::start(cfg, err);
    ASSERT_TRUE(first) << err;
    cfg.port = first->port();
    auto second = web::Server::start(cfg, err);
    EXPECT_FALSE(second);
    EXPECT_NE(err.find(std::to_string(cfg.port)), std::string::npos) << err;
    EXPECT_NE(err.find("in use"), std::string::npos) << err;
}
