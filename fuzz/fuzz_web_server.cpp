// The browser view's server as the network reaches it: any bytes, as one or more client
// connections on a loopback socket, into the real server on its own thread - the server
// library's parsing of request lines, headers and bodies, and what the server then takes from
// them (method, path, query, Authorization, Origin and Host, Content-Length and
// Transfer-Encoding), the WebSocket upgrade to the live screen and the frames a page sends on
// it. The server is started once, with a control token, a stand-in records view and
// "127.0.0.1:80" among its names (as a proxy in front of it would be given), so that an
// input's "Host: 127.0.0.1" names it whatever port it listens on; every other Host is foreign.
// Every run opens its connections, sends, reads what comes back until the server closes or a
// short quiet spell passes, and closes them all.
//
// Input: one byte of choices (bit 0 the connections are all open at once, bit 1 the screen
// changes while they are, bit 2 so does the procedure's name, bit 3 a run ends in the
// records), then the connections' bytes, separated by "~~~~". Each connection's first byte is
// its mode:
//   bits 0-1 how it ends: 0 the client stops sending (half close) and reads to the end, 1 it
//            reads until the server closes or goes quiet, then closes, 2 it closes at once
//            without reading, 3 it reads, then stops sending and reads to the end;
//   bit 2    a valid upgrade to the live socket (kvb-live) goes first, and its answer is read
//            before the rest is sent;
//   bit 3    the rest is frames the client masks: each is a first byte (FIN, RSV, opcode), a
//            16-bit length announced, and that many payload bytes (fewer when the input ends);
//   bits 4-6 sent in pieces of 1, 2, 4 ... 64 bytes (0: all at once).
// What must hold: the server still answers a well-formed GET / (checked every few hundred
// runs, with a key typed with the token, every page gone and no descriptor left over), it lets
// go of every connection its client closed, and a key reaches the station's key inbox only from
// a connection that sent the station's token (from one of the run's connections, when they were
// all open at once).
#include "platform/keyboard.h"
#include "screen/surface.h"
#include "web/server.h"
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *TOKEN = "kvb-control-token";
constexpr const char *RUN = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view NEXT = "~~~~";
constexpr size_t MAX_CONNECTIONS = 8; // a run's own, well under the server's cap
constexpr int FIRST_MS = 5;           // nothing came at all by then: the server waits for more
constexpr int QUIET_MS = 3;           // nothing more came for this long after an answer
constexpr int CONNECTION_MS = 250;    // at most this long on one connection
constexpr int HEALTH_EVERY = 256;     // runs between the checks that the server still serves
constexpr int HEALTH_MS = 12000;      // longer than the server's time for a silent connection
constexpr const char *UPGRADE = "GET /live HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Protocol: kvb-live\r\n\r\n";

std::unique_ptr<web::Server> server;
scr::Surface *surface = nullptr;
std::atomic<uint64_t> runs_ended{0};
int descriptors_at_start = 0;
uint64_t runs = 0;
int idle_connections = 0; // what the server holds with no client connected

// The fuzzer's own stderr, taken before -close_fd_mask sends fd 2 to /dev/null: what failed
// reaches the log beside the sanitizer's report.
int report_fd = 2;

[[noreturn]] void fail(const char *what) {
    const std::string line = std::string("fuzz_web_server: ") + what + "\n";
    if (::write(report_fd, line.data(), line.size()) < 0) {
        // nowhere left to say it; the abort's report still names the check
    }
    std::abort();
}

using Clock = std::chrono::steady_clock;
int ms_left(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() > 0 ? (int)left.count() : 0;
}

int open_descriptors() {
    int n = 0;
    if (DIR *d = ::opendir("/proc/self/fd")) {
        while (const dirent *e = ::readdir(d)) n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

struct Client {
    int fd = -1;
    bool closed = false; // the server closed (or reset) the connection
    std::string sent, got;

    Client() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) fail("no socket");
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons((uint16_t)server->port());
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, (sockaddr *)&sa, sizeof sa) != 0) closed = true;
    }
    ~Client() { close(); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    void send(const std::string &bytes, size_t piece) {
        if (piece == 0) piece = bytes.size();
        for (size_t off = 0; off < bytes.size() && !closed && fd >= 0;) {
            const size_t n = std::min(piece, bytes.size() - off);
            const ssize_t w = ::send(fd, bytes.data() + off, n, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The server takes no more now: wait a little for it, not for ever.
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, QUIET_MS) <= 0) return;
                continue;
            }
            if (w <= 0) return; // refused or reset: what the server does with it is read next
            sent.append(bytes, off, (size_t)w);
            off += (size_t)w;
        }
    }
    void stop_sending() {
        if (fd >= 0) ::shutdown(fd, SHUT_WR);
    }
    // Reads until the server closes, until `until` came, or until it stays quiet: nothing at
    // all for FIRST_MS, or nothing more for QUIET_MS after something came; `cap_ms` at most.
    void read(int cap_ms, const char *until = nullptr) {
        const auto end = Clock::now() + std::chrono::milliseconds(cap_ms);
        bool any = false;
        while (!closed && fd >= 0) {
            if (until && got.find(until) != std::string::npos) return;
            const int wait = std::min(ms_left(end), any ? QUIET_MS : FIRST_MS);
            pollfd p{fd, POLLIN, 0};
            if (wait <= 0 || ::poll(&p, 1, wait) <= 0) return;
            char buf[16384];
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) {
                closed = true;
                return;
            }
            any = true;
            if (got.size() < 65536) got.append(buf, (size_t)n);
        }
    }
};

// The frames of a connection in mode bit 3, masked as a client masks them.
std::string frames_of(std::string_view in) {
    std::string out;
    uint8_t mask[4] = {0x37, 0xfa, 0x21, 0x3d};
    size_t i = 0;
    while (i < in.size()) {
        const uint8_t first = (uint8_t)in[i++];
        size_t len = 0;
        for (int k = 0; k < 2 && i < in.size(); ++k) len = len << 8 | (uint8_t)in[i++];
        out += (char)first;
        if (len < 126) {
            out += (char)(0x80 | len);
        } else {
            out += (char)(0x80 | 126);
            out += (char)(len >> 8);
            out += (char)(len & 0xFF);
        }
        out.append((const char *)mask, 4);
        const size_t have = std::min(len, in.size() - i);
        for (size_t k = 0; k < have; ++k) out += (char)(in[i + k] ^ mask[k % 4]);
        i += have;
        ++mask[0];
    }
    return out;
}

struct Connection {
    uint8_t mode = 0;
    std::string bytes;
    std::unique_ptr<Client> client;

    void open_and_send() {
        client = std::make_unique<Client>();
        if (mode & 4) {
            client->send(UPGRADE, 0);
            client->read(CONNECTION_MS, "\r\n\r\n");
        }
        client->send(bytes, (mode >> 4 & 7) ? (size_t)1 << ((mode >> 4 & 7) - 1) : 0);
        if ((mode & 3) == 2) client->close();
    }
    void finish() {
        switch (mode & 3) {
        case 0:
            client->stop_sending();
            client->read(CONNECTION_MS);
            break;
        case 1: client->read(CONNECTION_MS); break;
        case 2: break;
        case 3:
            client->read(CONNECTION_MS);
            client->stop_sending();
            client->read(CONNECTION_MS);
            break;
        }
        client->close();
    }
};

std::vector<Connection> connections_of(const uint8_t *bytes, size_t size) {
    std::vector<Connection> out;
    const std::string_view all((const char *)bytes, size);
    size_t at = 0;
    while (out.size() < MAX_CONNECTIONS) {
        size_t end = all.find(NEXT, at);
        if (end == std::string_view::npos) end = all.size();
        std::string_view part = all.substr(at, end - at);
        Connection c;
        if (!part.empty()) {
            c.mode = (uint8_t)part[0];
            part.remove_prefix(1);
        }
        c.bytes = (c.mode & 8) ? frames_of(part) : std::string(part);
        out.push_back(std::move(c));
        if (end == all.size()) break;
        at = end + NEXT.size();
    }
    return out;
}

// Keys the station would take now, as its pump takes them.
int keys_reaching_station() {
    int n = 0;
    for (;;) {
        server->keys().pump(true);
        if (plat::key_buffer().empty()) return n;
        while (!plat::key_buffer().empty()) {
            plat::key_buffer().pop();
            ++n;
        }
    }
}

// The whole answer to a well-formed request that closes its connection; the server may refuse
// the connection at its cap while it still holds those of earlier runs, and sheds them within
// its own time.
std::string answer_to(const std::string &request, Clock::time_point end) {
    for (;;) {
        Client c;
        c.send(request, 0);
        const auto until_closed = Clock::now() + std::chrono::milliseconds(2000);
        while (!c.closed && ms_left(until_closed) > 0) c.read(ms_left(until_closed));
        if (c.closed && c.got.rfind("HTTP/1.1 ", 0) == 0) return c.got;
        if (ms_left(end) == 0) return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A browser's first request is served (the page, whole), a key with the token still reaches
// the station, no page is left counted and no descriptor left open.
void check_still_serving() {
    const auto end = Clock::now() + std::chrono::milliseconds(HEALTH_MS);
    const std::string page =
        answer_to("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", end);
    if (page.rfind("HTTP/1.1 200", 0) != 0 || page.find("/live.js") == std::string::npos)
        fail("the server no longer answers GET /");
    (void)keys_reaching_station(); // any a connection of an earlier run still sent
    const std::string key = answer_to(std::string("POST /api/key?key=Down HTTP/1.1\r\nHost: "
                                                  "127.0.0.1\r\nAuthorization: Bearer ") +
                                          TOKEN + "\r\nContent-Length: 0\r\n\r\n",
                                      end);
    const bool typed = key.rfind("HTTP/1.1 200", 0) == 0;
    if (!typed && key.rfind("HTTP/1.1 503", 0) != 0) fail("a key with the token is refused");
    if (typed && keys_reaching_station() == 0) fail("a key taken with the token never arrived");
    plat::key_buffer().flush();
    while (server->pages() != 0) {
        if (ms_left(end) == 0) fail("a page closed by its client is still counted");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The server holds at most its cap of connections, and the runs' own are all closed.
    if (open_descriptors() > descriptors_at_start + 32 + 8) fail("descriptors left open");
}

// Every connection its client closed is let go of, so that nothing of a run is left for the
// next (a key it typed included).
void wait_connections_let_go() {
    const auto end = Clock::now() + std::chrono::milliseconds(HEALTH_MS);
    while (server->connections() > idle_connections) {
        if (ms_left(end) == 0) fail("the server still holds a connection its client closed");
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// Once the server let go of the connections from `first` to `last`, a key reached the station
// only when one of them carried the token.
void keys_only_with_token(const Connection *first, const Connection *last) {
    wait_connections_let_go();
    bool token_sent = false;
    for (const Connection *c = first; c != last; ++c)
        token_sent |= c->client->sent.find(TOKEN) != std::string::npos;
    if (keys_reaching_station() > 0 && !token_sent)
        fail("a key reached the station without the token");
    plat::key_buffer().flush();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (const int fd = ::fcntl(2, F_DUPFD_CLOEXEC, 3); fd >= 0) report_fd = fd;
    surface = new scr::Surface();
    web::Config cfg;
    cfg.address = "127.0.0.1";
    cfg.port = 0;
    cfg.control_token = TOKEN;
    cfg.station_id = "line-3";
    cfg.host_names = {"127.0.0.1:80"};
    cfg.records.runs_json = [](int limit, std::string &out) {
        if (limit < 1 || limit > 1000) fail("a runs limit out of range reached the records");
        out = "[{\"uuid\":\"" + std::string(RUN) + "\"}]";
        return 200;
    };
    cfg.records.run_json = [](const std::string &uuid, std::string &out) {
        if (uuid != RUN) {
            out = "{\"error\":\"no such run\"}";
            return 404;
        }
        out = "{\"uuid\":\"" + uuid + "\",\"steps\":[]}";
        return 200;
    };
    cfg.records.report_html = [](std::string &out) {
        out = "<!doctype html><title>report</title><script src=\"chart.min.js\"></script>";
        return 200;
    };
    cfg.records.chart_js = []() { return std::string_view("/* chart */"); };
    cfg.records.runs_version = []() { return runs_ended.load(); };
    std::string err;
    server = web::Server::start(cfg, err);
    if (!server) {
        std::fprintf(stderr, "fuzz_web_server: %s\n", err.c_str());
        std::exit(1);
    }
    descriptors_at_start = open_descriptors();
    idle_connections = server->connections();
    std::atexit([] { server.reset(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    if (runs++ % HEALTH_EVERY == 0) check_still_serving();
    if (size == 0) return 0;
    const uint8_t choices = bytes[0];
    std::vector<Connection> conns = connections_of(bytes + 1, size - 1);
    const auto changes = [&] {
        if (choices & 2) {
            const int row = (int)(runs % scr::SCREEN_H);
            for (int x = 0; x < scr::SCREEN_W; x += 7) surface->set(x, row, (uint8_t)(runs + x));
        }
        if (choices & 8) ++runs_ended;
        server->publish(*surface, (choices & 4) && (runs & 1) ? "B'D & BATT" : nullptr);
    };
    if (choices & 1) {
        for (Connection &c : conns) c.open_and_send();
        changes();
        for (Connection &c : conns) c.finish();
        keys_only_with_token(conns.data(), conns.data() + conns.size());
    } else {
        for (Connection &c : conns) {
            c.open_and_send();
            changes();
            c.finish();
            keys_only_with_token(&c, &c + 1);
        }
    }
    return 0;
}
