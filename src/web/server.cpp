#include "web/server.h"
#include "screen/presenter.h"
#include "web/frame_codec.h"
#include "web/host_check.h"
#include "web/json.h"
#include "web/routes.h"
#include "web/token.h"
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <libwebsockets.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace web {

namespace {

// One connection: an HTTP answer being written, or an attached page.
struct Conn {
    uint64_t id = 0; // this connection's alone (a later one may get the same lws pointer)
    bool live = false;
    std::string address;     // the peer's, as its share is counted
    bool busy = false;       // a request is being answered (the answer not yet all written)
    uint64_t idle_since = 0; // the server's count of events when it last waited for a request
    bool evicted = false;    // closed to make room: no longer counted, going
    bool head = false;       // the answer is a HEAD's: its headers alone
    // Before the library has it: the connection's request line and headers as they come,
    // looked at whole before any of it is parsed (a connection of the listening socket's is
    // the listener, not counted).
    enum Kind { http, pending, listener } kind = http;
    std::string front;     // what a front connection has sent so far
    bool draining = false; // its refusal was sent: what else it sends is read and dropped
    // HTTP
    std::string body;
    size_t sent = 0;
    Request waiting;        // a request answered once its empty body has been read
    bool at_worker = false; // its answer is being made on the worker
    bool has_made = false;  // the worker's answer, to be sent when the socket takes it
    Response made;
    // page
    Frame shown;
    uint64_t shown_version = 0;
    uint64_t shown_status = 0;
    bool has_frame = false;
};

int callback(lws *wsi, lws_callback_reasons reason, void *user, void *in, size_t len);

// The protocol of the listening socket and of connections whose request has not come whole.
constexpr const char *FRONT = "kvb-front";

std::string header(lws *wsi, lws_token_indexes t) {
    const int n = lws_hdr_total_length(wsi, t);
    if (n <= 0) return "";
    std::string s((size_t)n + 1, '\0');
    const int got = lws_hdr_copy(wsi, s.data(), n + 1, t);
    s.resize(got > 0 ? (size_t)got : 0);
    return s;
}

// The query string, whose parts the library keeps apart ("a=1", "b=2") and has percent-decoded:
// each is encoded again where its bytes would read otherwise ('%', '&', '+', and what is not
// printable ASCII), so that the query is decoded once, by its handler.
std::string query_of(lws *wsi) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string q;
    // Room for all the parts together holds any one of them (the request's headers are
    // bounded by the server's limit), so no part is cut or drops those after it.
    std::vector<char> buf((size_t)std::max(lws_hdr_total_length(wsi, WSI_TOKEN_HTTP_URI_ARGS), 0) +
                          1);
    for (int i = 0;; ++i) {
        const int n =
            lws_hdr_copy_fragment(wsi, buf.data(), (int)buf.size(), WSI_TOKEN_HTTP_URI_ARGS, i);
        if (n <= 0) break;
        if (!q.empty()) q += '&';
        for (int k = 0; k < n; ++k) {
            const unsigned char c = (unsigned char)buf[(size_t)k];
            if (c == '%' || c == '&' || c == '+' || c <= 0x20 || c >= 0x7F) {
                q += '%';
                q += HEX[c >> 4];
                q += HEX[c & 15];
            } else {
                q += (char)c;
            }
        }
    }
    return q;
}

// The numeric address of a socket's peer ("127.0.0.2", "::1"); empty when it has none.
std::string peer_address(int fd) {
    sockaddr_storage ss{};
    socklen_t sl = sizeof ss;
    if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr *>(&ss), &sl) != 0) return "";
    char b[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&ss)->sin_addr, b, sizeof b);
    else if (ss.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_addr, b, sizeof b);
    return b;
}

// True when a WebSocket request's Sec-WebSocket-Protocol names `protocol` among its list.
bool names_protocol(const std::string &list, const char *protocol) {
    size_t at = 0;
    while (at <= list.size()) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        size_t b = at, e = comma;
        while (b < e && (list[b] == ' ' || list[b] == '\t')) ++b;
        while (e > b && (list[e - 1] == ' ' || list[e - 1] == '\t')) --e;
        if (list.compare(b, e - b, protocol) == 0) return true;
        at = comma + 1;
    }
    return false;
}

// The library's errors, at most a few a minute: a client that keeps sending bad requests
// must not fill the station's stderr.
void log_emit(int level, const char *line) {
    static std::atomic<int64_t> window_start{0};
    static std::atomic<int> in_window{0};
    const int64_t now = (int64_t)std::time(nullptr);
    if (now - window_start.load() >= 60) {
        window_start = now;
        in_window = 0;
    }
    // (the library tells of each connection handed to it with what was read already)
    if (std::strstr(line, "adopt_socket_readbuf: calling service")) return;
    if (++in_window <= 5) std::fprintf(stderr, "kvbstation: http: %s", line);
}

} // namespace

struct Server::Impl final : Site {
    Config cfg;
    lws_context *ctx = nullptr;
    // Held while another thread wakes the loop (wake_loop) and while the server's thread
    // destroys the context: a wake never reaches a context being freed.
    std::mutex ctx_mu;
    lws_protocols protocols[4] = {};
    lws_vhost *vhost = nullptr;
    int listen_fd = -1;
    lws_retry_bo_t retry = {};
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<int> pages{0};
    std::atomic<int> held{0}; // conns.size(), for other threads
    std::atomic<int> refused{0};
    int port = 0;
    KeyInbox inbox;

    // Shared between the station's thread (publish) and the server's.
    std::mutex mu;
    Frame frame = Frame((size_t)scr::SCREEN_W * scr::SCREEN_H);
    uint64_t frame_version = 1;
    std::string procedure;
    std::string state; // what the station is doing, as the station names it (empty: not told)
    uint64_t status_version = 1;

    // Station thread only.
    uint64_t published_surface = ~0ULL;
    std::string published_procedure;
    std::string published_state;
    bool published_any = false;

    // Server thread only.
    std::unordered_map<lws *, Conn> conns;
    uint64_t runs_seen = 0;
    uint64_t next_conn_id = 1;
    uint64_t clock = 0; // counts the connections' events: the oldest idle one has the least
    // Each address's share: its connections (those closed to make room no longer) and pages.
    struct Share {
        int conns = 0;
        int pages = 0;
    };
    std::unordered_map<std::string, Share> shares;
    int counted = 0;                  // connections counted against max_connections
    std::string accepting;            // the address of the connection being accepted
    Conn::Kind adopting = Conn::http; // what the wsi being made is
    int listeners = 0;                // listener wsis in conns
    HostList hosts;                   // what a request's Host may name

    // The worker: slow answers, one at a time, handed back to the server's thread.
    struct Job {
        lws *wsi;
        uint64_t id;
        Request req;
    };
    struct Made {
        lws *wsi;
        uint64_t id;
        Response r;
    };
    std::thread worker;
    std::mutex work_mu;
    std::condition_variable work_cv;
    std::deque<Job> jobs;    // waiting, oldest first
    std::vector<Made> made;  // answers for the server's thread to send
    bool work_stop = false;  // the worker ends
    bool loop_alive = false; // ctx may be woken (cleared before it is destroyed)

    // --- Site -----------------------------------------------------------------------------
    std::string status_json() override {
        if (cfg.site.live_text) return cfg.site.live_text();
        std::string proc, st;
        {
            std::lock_guard<std::mutex> lock(mu);
            proc = procedure;
            st = state;
        }
        std::string j = "{\"station\":" + json_string(cfg.station_id) +
                        ",\"procedure\":" + (proc.empty() ? "null" : json_string(proc)) +
                        ",\"state\":" + (st.empty() ? "null" : json_string(st)) +
                        ",\"control\":" + (cfg.control_token.empty() ? "false" : "true") +
                        ",\"records\":" + (has_records() ? "true" : "false") +
                        ",\"runs\":" + std::to_string(runs_seen) + ",\"palette\":[";
        for (size_t i = 0; i < scr::PALETTE.size(); ++i) {
            const scr::Rgb &c = scr::PALETTE[i];
            j += (i ? ",[" : "[") + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
                 std::to_string(c.b) + "]";
        }
        return j + "]}";
    }
    std::string screen_png() override {
        Frame f;
        {
            std::lock_guard<std::mutex> lock(mu);
            f = frame;
        }
        std::vector<uint8_t> png;
        if (!scr::encode_png(f.data(), png)) return "";
        return std::string(png.begin(), png.end());
    }
    bool control_enabled() const override { return !cfg.control_token.empty(); }
    bool token_ok(const std::string &given) const override {
        return token_matches(cfg.control_token, given);
    }
    bool post_key(int code) override { return inbox.post(code); }
    bool has_records() const override { return (bool)cfg.records.runs_json; }
    int runs_json(int limit, std::string &out) override {
        return cfg.records.runs_json(limit, out);
    }
    int run_json(const std::string &uuid, std::string &out) override {
        return cfg.records.run_json ? cfg.records.run_json(uuid, out) : 404;
    }
    int report_html(std::string &out) override {
        return cfg.records.report_html ? cfg.records.report_html(out) : 404;
    }
    std::string chart_js() override {
        return cfg.records.chart_js ? std::string(cfg.records.chart_js()) : std::string();
    }

    // --- serving ------------------------------------------------------------------------
    void run() {
        while (!stopping.load()) {
            if (lws_service(ctx, 0) < 0) break;
        }
        {
            std::lock_guard<std::mutex> lock(work_mu);
            loop_alive = false;
        }
        work_cv.notify_all();
        std::lock_guard<std::mutex> lock(ctx_mu);
        lws_context_destroy(ctx);
        ctx = nullptr;
    }

    // Any thread but the server's: its loop's wait ends (nothing once the loop has ended).
    void wake_loop() {
        std::lock_guard<std::mutex> lock(ctx_mu);
        if (ctx) lws_cancel_service(ctx);
    }

    // The worker's thread: the oldest waiting request, and every other one waiting for the
    // same answer (each asked before its making began), then the next.
    void work() {
        std::unique_lock<std::mutex> lock(work_mu);
        for (;;) {
            work_cv.wait(lock, [this] { return work_stop || !jobs.empty(); });
            if (work_stop) return;
            std::vector<Job> batch;
            batch.push_back(std::move(jobs.front()));
            jobs.pop_front();
            const Request req = batch.front().req;
            for (auto it = jobs.begin(); it != jobs.end();) {
                if (it->req.method == req.method && it->req.path == req.path &&
                    it->req.query == req.query) {
                    batch.push_back(std::move(*it));
                    it = jobs.erase(it);
                } else {
                    ++it;
                }
            }
            lock.unlock();
            const Response r = make(req);
            lock.lock();
            for (const Job &j : batch) made.push_back({j.wsi, j.id, r});
            if (loop_alive) lws_cancel_service(ctx);
            // The next waits until the server's thread has taken these answers (and let go of
            // the waiting requests whose pages went).
            work_cv.wait(lock, [this] { return work_stop || !loop_alive || made.empty(); });
        }
    }

    // A slow request goes to the worker; its connection waits (and may close meanwhile).
    void hand_to_worker(lws *wsi, Conn &c, Request req) {
        c.at_worker = true;
        // The request is whole: the time it had to arrive no longer runs while it is answered.
        lws_set_timeout(wsi, NO_PENDING_TIMEOUT, 0);
        {
            std::lock_guard<std::mutex> lock(work_mu);
            jobs.push_back({wsi, c.id, std::move(req)});
        }
        work_cv.notify_all();
    }

    // A connection that closed: what it asked the worker for and has not begun is dropped.
    void forget_jobs_of(lws *wsi, uint64_t id) {
        std::lock_guard<std::mutex> lock(work_mu);
        jobs.erase(std::remove_if(jobs.begin(), jobs.end(),
                                  [&](const Job &j) { return j.wsi == wsi && j.id == id; }),
                   jobs.end());
    }

    // The worker's answers, each to its connection when that is still open. A page that went
    // while its request waited is let go of now, before the next answer is begun for it (the
    // library reads nothing more from a connection whose answer is pending, so it would only
    // see that when writing).
    void take_made() {
        std::vector<Made> ready;
        {
            std::lock_guard<std::mutex> lock(work_mu);
            ready.swap(made);
            for (auto it = jobs.begin(); it != jobs.end();) {
                char b;
                const ssize_t n =
                    ::recv(lws_get_socket_fd(it->wsi), &b, 1, MSG_PEEK | MSG_DONTWAIT);
                if (n == 0 ||
                    (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    lws_set_timeout(it->wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
                    it = jobs.erase(it);
                } else {
                    ++it;
                }
            }
        }
        work_cv.notify_all();
        for (Made &m : ready) {
            auto it = conns.find(m.wsi);
            if (it == conns.end() || it->second.id != m.id) continue; // closed meanwhile
            Conn &c = it->second;
            c.at_worker = false;
            c.made = std::move(m.r);
            c.has_made = true;
            lws_callback_on_writable(m.wsi);
        }
    }

    // Changes published by the station: every page is asked to take them; answers the worker
    // has made are sent.
    void on_wake() {
        take_made();
        if (cfg.records.runs_version) {
            const uint64_t v = cfg.records.runs_version();
            if (v != runs_seen) {
                runs_seen = v;
                std::lock_guard<std::mutex> lock(mu);
                ++status_version;
            }
        }
        for (auto &[wsi, c] : conns)
            if (c.live) lws_callback_on_writable(wsi);
    }

    // The answer of the station's view or of the server's own site.
    Response make(const Request &req) {
        return cfg.site.route ? cfg.site.route(req) : route(req, *this);
    }
    bool slow(const Request &req) const {
        if (!cfg.site.route) return is_slow(req);
        return cfg.site.slow && !req.has_body && cfg.site.slow(req);
    }

    int answer(lws *wsi, Request req) {
        if (slow(req)) {
            hand_to_worker(wsi, conns[wsi], std::move(req));
            return 0;
        }
        Response r = make(req);
        // Only a GET's connection is kept: for a POST (a PUT, a PATCH) without a length the
        // library would wait on it for a body that never comes, and no other method is served.
        if (req.method != "GET") r.close = true;
        return respond(wsi, std::move(r));
    }

    // Writes the answer's headers, then its body as the socket takes it (an answer to a HEAD:
    // its headers alone, and the connection closed after them).
    int respond(lws *wsi, Response r) {
        Conn &c = conns[wsi];
        const bool head = c.head;
        // Every answer ends its connection and says so: the client's next request comes on a
        // new one, whose request line and headers this front reads whole like the first's, so
        // none is ever left to the library's own parser (which closes a NUL or headers past its
        // room without a word). A page's live socket is no answer and stays.
        r.close = true;
        uint8_t buf[LWS_PRE + 2048];
        uint8_t *start = buf + LWS_PRE, *p = start, *end = buf + sizeof buf - 1;
        if (lws_add_http_common_headers(wsi, (unsigned)r.status, r.type.c_str(), r.body.size(), &p,
                                        end))
            return 1;
        const std::pair<const char *, std::string> headers[] = {
            {"cache-control:", "no-store"},         {"content-security-policy:", r.csp},
            {"x-content-type-options:", "nosniff"}, {"x-frame-options:", "deny"},
            {"referrer-policy:", "no-referrer"},
        };
        for (const auto &[name, value] : headers)
            if (lws_add_http_header_by_name(wsi, (const unsigned char *)name,
                                            (const unsigned char *)value.data(), (int)value.size(),
                                            &p, end))
                return 1;
        if (r.close) {
            static const char close[] = "close";
            if (lws_add_http_header_by_name(
                    wsi, (const unsigned char *)"connection:", (const unsigned char *)close,
                    sizeof close - 1, &p, end))
                return 1;
        }
        if (lws_finalize_write_http_header(wsi, start, &p, end)) return 1;
        c.body = head ? std::string() : std::move(r.body);
        c.sent = 0;
        if (c.body.empty()) return -1; // all written: the connection ends with it
        lws_callback_on_writable(wsi);
        return 0;
    }

    // --- the front: each connection's request looked at whole before the library parses it ---
    // Every connection waiting on the listening socket: each counts against the limits from its
    // opening (room is made, or it is closed at once), and has header_timeout_s to send its
    // request line and headers whole.
    int accept_all() {
        for (int i = 0; i < 256; ++i) {
            const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return 0; // none left (or a client that went before its turn)
            std::string address = peer_address(fd);
            if (!make_room(address)) {
                ++refused;
                ::close(fd);
                continue;
            }
            accepting = std::move(address);
            adopting = Conn::pending;
            lws_sock_file_fd_type d;
            d.filefd = fd;
            lws *w = lws_adopt_descriptor_vhost(vhost, LWS_ADOPT_RAW_FILE_DESC, d, FRONT, nullptr);
            adopting = Conn::http;
            accepting.clear();
            if (!w) continue; // the library closed it
            lws_set_timeout(w, PENDING_TIMEOUT_USER_OK, cfg.header_timeout_s);
        }
        return 0;
    }

    // What a front connection sent: once its headers are whole (or too long) they are looked at;
    // a request the library would close without a word is answered here (400 for a NUL, 431
    // for headers past the limit); the rest are handed to the library with what was read.
    int front_read(lws *wsi, Conn &c) {
        const int fd = lws_get_socket_fd(wsi);
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) return -1;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
        if (c.draining) return 0;
        c.front.append(buf, (size_t)n);
        const size_t end = c.front.find("\r\n\r\n");
        const size_t limit = (size_t)cfg.max_header_bytes;
        if (end == std::string::npos ? c.front.size() > limit : end + 4 > limit)
            return front_answer(
                wsi, c,
                plain(431, "the request line and headers pass " +
                               (limit % 1024 ? std::to_string(limit) + " bytes"
                                             : std::to_string(limit / 1024) + " KB")));
        if (end == std::string::npos) return 0;
        std::string head = c.front.substr(0, end + 2);
        for (char &ch : head) ch = (char)std::tolower((unsigned char)ch);
        const std::string line = head.substr(0, head.find("\r\n"));
        if (line.find("%00") != std::string::npos || head.find('\0') != std::string::npos)
            return front_answer(wsi, c, plain(400, "the request holds a NUL (%00)"));
        // A body is refused here too, after the Host's check as the server's own answers do (the
        // library, given such a request from here, stalls waiting for the body it announces).
        const std::string length = header_value(head, "content-length:");
        if ((!length.empty() && length != "0") ||
            head.find("\r\ntransfer-encoding:") != std::string::npos) {
            const HostVerdict v = host_verdict(hosts, header_value(c.front, "host:"));
            return front_answer(wsi, c,
                                v == HostVerdict::ours      ? body_refused()
                                : v == HostVerdict::missing ? no_host()
                                                            : misdirected());
        }
        // Handed over: the library's own connection takes this one's place and count. It is given
        // the request line and headers alone (it would not take what follows them from here
        // while it answers). What came with them is a body, which is refused with the
        // connection's end anyway, or a request sent before the answer: the connection is
        // closed after the first answer, which tells the client the next was not taken.
        const int mine = ::dup(fd);
        if (mine < 0) return -1;
        accepting = c.address;
        adopting = Conn::http;
        lws_adopt_socket_vhost_readbuf(vhost, mine, c.front.data(), end + 4);
        accepting.clear(); // (null: the library closed it)
        return -1;
    }

    static Response plain(int status, const std::string &why) {
        Response r;
        r.status = status;
        r.body = why + "\n";
        r.close = true;
        return r;
    }
    // The value of a header (`name` in lower case with its colon) in the request's head, its
    // spaces trimmed; empty when absent.
    static std::string header_value(const std::string &head, const char *name) {
        std::string low = head;
        for (char &ch : low) ch = (char)std::tolower((unsigned char)ch);
        const size_t at = low.find(std::string("\r\n") + name);
        if (at == std::string::npos) return "";
        size_t b = at + 2 + std::strlen(name);
        size_t e = head.find("\r\n", b);
        if (e == std::string::npos) e = head.size();
        while (b < e && (head[b] == ' ' || head[b] == '\t')) ++b;
        while (e > b && (head[e - 1] == ' ' || head[e - 1] == '\t')) --e;
        return head.substr(b, e - b);
    }

    // The answer to a request refused before the library saw it, with the headers of every
    // answer; what the client still sends is read and dropped (closing with it unread would
    // reset the connection, answer and all) until it closes or a short time has passed.
    int front_answer(lws *wsi, Conn &c, Response r) {
        const size_t length = r.body.size();
        if (c.front.compare(0, 5, "HEAD ") == 0) r.body.clear(); // a HEAD's: its headers alone
        const char *reason = r.status == 431   ? "Request Header Fields Too Large"
                             : r.status == 413 ? "Request Entity Too Large"
                             : r.status == 421 ? "Misdirected Request"
                                               : "Bad Request";
        const std::string a = "HTTP/1.1 " + std::to_string(r.status) + " " + reason +
                              "\r\ncontent-type: " + r.type +
                              "\r\ncontent-length: " + std::to_string(length) +
                              "\r\ncache-control: no-store\r\ncontent-security-policy: " + r.csp +
                              "\r\nx-content-type-options: nosniff\r\nx-frame-options: "
                              "deny\r\nreferrer-policy: no-referrer\r\nconnection: "
                              "close\r\n\r\n" +
                              r.body;
        const int fd = lws_get_socket_fd(wsi);
        if (::send(fd, a.data(), a.size(), MSG_DONTWAIT | MSG_NOSIGNAL) != (ssize_t)a.size())
            return -1;
        ::shutdown(fd, SHUT_WR);
        c.draining = true;
        c.front.clear();
        c.busy = true; // answered: not a connection to close for room
        lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, 2);
        return 0;
    }

    // --- limits ---------------------------------------------------------------------------
    // A connection from `address` is about to be taken: when every place, or its address's
    // share, is taken, the oldest connection that is only waiting for a request (of that
    // address, when its share is the full one) is closed for it. False: none can be.
    bool make_room(const std::string &address) {
        auto sh = shares.find(address);
        const bool address_full = sh != shares.end() && sh->second.conns >= cfg.max_per_address;
        if (!address_full && counted < cfg.max_connections) return true;
        lws *victim = nullptr;
        Conn *oldest = nullptr;
        for (auto &[w, c] : conns) {
            if (c.kind == Conn::listener || c.live || c.busy || c.evicted ||
                (address_full && c.address != address))
                continue;
            if (!oldest || c.idle_since < oldest->idle_since) {
                victim = w;
                oldest = &c;
            }
        }
        if (!oldest) return false;
        oldest->evicted = true;
        uncount(*oldest);
        ++refused;
        // Closed now (the connection being serviced is the listening one): its place is free
        // before the new one is taken.
        lws_set_timeout(victim, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_SYNC);
        return true;
    }
    void count(Conn &c) {
        ++counted;
        ++shares[c.address].conns;
    }
    void uncount(Conn &c) {
        --counted;
        auto sh = shares.find(c.address);
        if (sh == shares.end()) return;
        --sh->second.conns;
        if (sh->second.conns <= 0 && sh->second.pages <= 0) shares.erase(sh);
    }
    void end_page(Conn &c) {
        c.live = false;
        --pages;
        auto sh = shares.find(c.address);
        if (sh == shares.end()) return;
        --sh->second.pages;
        if (sh->second.conns <= 0 && sh->second.pages <= 0) shares.erase(sh);
    }
    // A page may attach while the pages leave the requests' room free, and its address has
    // a page's place left.
    bool page_allowed(const Conn &c) {
        if (pages.load() >= cfg.max_connections - cfg.reserved_for_requests) return false;
        auto sh = shares.find(c.address);
        return sh == shares.end() || sh->second.pages < cfg.max_pages_per_address;
    }

    int write_http(lws *wsi) {
        auto it = conns.find(wsi);
        if (it == conns.end()) return 0;
        Conn &c = it->second;
        if (c.has_made) {
            c.has_made = false;
            return respond(wsi, std::move(c.made));
        }
        if (c.sent >= c.body.size()) return 0; // nothing to write (an answer still being made)
        const size_t chunk = std::min<size_t>(c.body.size() - c.sent, 16384);
        std::vector<uint8_t> b(LWS_PRE + chunk);
        std::memcpy(b.data() + LWS_PRE, c.body.data() + c.sent, chunk);
        const bool last = c.sent + chunk == c.body.size();
        if (lws_write(wsi, b.data() + LWS_PRE, chunk,
                      last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP) != (int)chunk)
            return -1;
        c.sent += chunk;
        if (last) {
            c.body.clear();
            return -1; // the answer ends its connection (respond)
        }
        lws_callback_on_writable(wsi);
        return 0;
    }

    // One message to a page: its status when that changed, else what changed on the screen.
    int write_live(lws *wsi) {
        auto it = conns.find(wsi);
        if (it == conns.end()) return 0;
        Conn &c = it->second;
        lws_set_timeout(wsi, NO_PENDING_TIMEOUT, 0); // what was sent before has been taken
        uint64_t sv, fv;
        {
            std::lock_guard<std::mutex> lock(mu);
            sv = status_version;
            fv = frame_version;
        }
        std::vector<uint8_t> msg;
        lws_write_protocol kind = LWS_WRITE_BINARY;
        if (sv != c.shown_status) {
            const std::string s = status_json();
            msg.assign(s.begin(), s.end());
            kind = LWS_WRITE_TEXT;
            c.shown_status = sv;
        } else if (!cfg.site.route && (fv != c.shown_version || !c.has_frame)) {
            Frame now;
            {
                std::lock_guard<std::mutex> lock(mu);
                now = frame;
                fv = frame_version;
            }
            msg = c.has_frame ? encode_update(c.shown, now) : encode_full(now);
            c.shown = std::move(now);
            c.shown_version = fv;
            c.has_frame = true;
        }
        if (!msg.empty()) {
            std::vector<uint8_t> b(LWS_PRE + msg.size());
            std::memcpy(b.data() + LWS_PRE, msg.data(), msg.size());
            if (lws_write(wsi, b.data() + LWS_PRE, msg.size(), kind) < (int)msg.size()) return -1;
            // A page that does not take this within its time is dropped, not buffered for.
            if (lws_send_pipe_choked(wsi))
                lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, cfg.send_timeout_s);
        }
        {
            std::lock_guard<std::mutex> lock(mu);
            if (status_version != c.shown_status ||
                (!cfg.site.route && frame_version != c.shown_version))
                lws_callback_on_writable(wsi);
        }
        return 0;
    }

    HostVerdict host_of(lws *wsi) { return host_verdict(hosts, header(wsi, WSI_TOKEN_HOST)); }

    bool origin_ok(lws *wsi) {
        const std::string origin = header(wsi, WSI_TOKEN_ORIGIN);
        if (origin.empty()) return true; // not a browser
        const std::string host = header(wsi, WSI_TOKEN_HOST);
        return origin == "http://" + host;
    }

    // A request's line and headers have come (`in`: its path): it is answered, handed to the
    // worker, or waits for its empty body.
    int on_request(lws *wsi, void *in, size_t len) {
        // A request for another name (a page of another site whose name was pointed here)
        // is answered with nothing of this one.
        Conn &c = conns[wsi];
        c.busy = true;
        // A HEAD is answered as its GET would be, with the headers alone.
        c.head = lws_hdr_total_length(wsi, WSI_TOKEN_HEAD_URI) > 0;
        if (const HostVerdict v = host_of(wsi); v != HostVerdict::ours)
            return respond(wsi, v == HostVerdict::missing ? no_host() : misdirected());
        Request req;
        if (lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) || c.head)
            req.method = "GET";
        else if (lws_hdr_total_length(wsi, WSI_TOKEN_POST_URI))
            req.method = "POST";
        else
            req.method = "OTHER";
        req.path.assign((const char *)in, len);
        req.query = query_of(wsi);
        if (Response bad; refused_request(req, bad)) return respond(wsi, std::move(bad));
        req.authorization = header(wsi, WSI_TOKEN_HTTP_AUTHORIZATION);
        const std::string cl = header(wsi, WSI_TOKEN_HTTP_CONTENT_LENGTH);
        req.has_body = (!cl.empty() && cl != "0") ||
                       lws_hdr_total_length(wsi, WSI_TOKEN_HTTP_TRANSFER_ENCODING) > 0;
        if (cl == "0") {
            // The library reads the (empty) body first; the answer follows its end.
            conns[wsi].waiting = std::move(req);
            return 0;
        }
        return answer(wsi, std::move(req));
    }

    int on(lws *wsi, lws_callback_reasons reason, void *in, size_t len) {
        const int r = dispatch(wsi, reason, in, len);
        held.store((int)conns.size() - listeners);
        return r;
    }

    int dispatch(lws *wsi, lws_callback_reasons reason, void *in, size_t len) {
        switch (reason) {
        case LWS_CALLBACK_WSI_CREATE: {
            Conn &c = conns[wsi];
            c.id = next_conn_id++;
            c.kind = adopting;
            adopting = Conn::http;
            if (c.kind == Conn::listener) {
                ++listeners;
                return 0;
            }
            c.address = accepting;
            accepting.clear();
            c.idle_since = ++clock;
            count(c);
            return 0;
        }
        case LWS_CALLBACK_WSI_DESTROY: {
            auto it = conns.find(wsi);
            if (it == conns.end()) return 0;
            if (it->second.kind == Conn::listener) {
                --listeners;
                conns.erase(it);
                return 0;
            }
            if (it->second.at_worker) forget_jobs_of(wsi, it->second.id);
            if (it->second.live) end_page(it->second);
            if (!it->second.evicted) uncount(it->second);
            conns.erase(it);
            return 0;
        }
        case LWS_CALLBACK_RAW_RX_FILE: {
            auto it = conns.find(wsi);
            if (it == conns.end()) return -1;
            if (it->second.kind == Conn::listener) return accept_all();
            return front_read(wsi, it->second);
        }
        case LWS_CALLBACK_EVENT_WAIT_CANCELLED: on_wake(); return 0;

        case LWS_CALLBACK_HTTP: return on_request(wsi, in, len);
        case LWS_CALLBACK_HTTP_BODY: return 0; // refused in the answer; the connection closes
        case LWS_CALLBACK_HTTP_BODY_COMPLETION: {
            auto it = conns.find(wsi);
            if (it == conns.end()) return -1;
            // A request with a body was answered at once (refused, the connection closed after
            // the answer): the answer goes on being written, not cut off by the body's end.
            if (it->second.waiting.method.empty()) return 0;
            Request req = std::move(it->second.waiting);
            it->second.waiting = {};
            return answer(wsi, std::move(req));
        }
        case LWS_CALLBACK_HTTP_WRITEABLE: return write_http(wsi);

        case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: {
            // Only the live socket, asked for by its subprotocol (one that names none would be
            // held by the library without ever being served), and only while there is room.
            if (header(wsi, WSI_TOKEN_GET_URI) != LIVE_PATH || host_of(wsi) != HostVerdict::ours ||
                !origin_ok(wsi) || !names_protocol(header(wsi, WSI_TOKEN_PROTOCOL), LIVE_PROTOCOL))
                return 1;
            Conn &c = conns[wsi];
            if (!page_allowed(c)) {
                ++refused;
                return 1;
            }
            c.busy = true;
            return 0;
        }
        case LWS_CALLBACK_ESTABLISHED: {
            const lws_protocols *pr = lws_get_protocol(wsi); // no or another subprotocol: closed
            if (!pr || !pr->name || std::strcmp(pr->name, LIVE_PROTOCOL) != 0) return -1;
            Conn &c = conns[wsi];
            c.live = true;
            ++pages;
            ++shares[c.address].pages;
            lws_callback_on_writable(wsi);
            return 0;
        }
        case LWS_CALLBACK_RECEIVE:
            // Pages send nothing on the live socket; anything large is refused at once, before
            // the rest of it is read.
            if (len + lws_remaining_packet_payload(wsi) > (size_t)cfg.max_frame_bytes) return -1;
            return 0;
        case LWS_CALLBACK_SERVER_WRITEABLE: return write_live(wsi);
        case LWS_CALLBACK_CLOSED: {
            auto it = conns.find(wsi);
            if (it != conns.end() && it->second.live) end_page(it->second);
            return 0;
        }
        default: break;
        }
        return lws_callback_http_dummy(wsi, reason, nullptr, in, len);
    }
};

namespace {

int callback(lws *wsi, lws_callback_reasons reason, void *user, void *in, size_t len) {
    auto *impl = static_cast<Server::Impl *>(lws_context_user(lws_get_context(wsi)));
    if (!impl) return lws_callback_http_dummy(wsi, reason, user, in, len);
    return impl->on(wsi, reason, in, len);
}

// The process may open `need` files when its hard limit allows (a service's soft limit is often
// 1,024, fewer than a line's pages).
void raise_open_files(rlim_t need) {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= need) return;
    rl.rlim_cur = rl.rlim_max == RLIM_INFINITY ? need : std::min(need, rl.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &rl);
}

// The numeric address (IPv4, or IPv6 when it holds a ':') and port as a socket address; its
// length, 0 when the address is not numeric.
socklen_t socket_address(const std::string &address, int port, sockaddr_storage &ss) {
    if (address.find(':') != std::string::npos) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons((uint16_t)port);
        return ::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) == 1 ? sizeof *a : 0;
    }
    auto *a = reinterpret_cast<sockaddr_in *>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons((uint16_t)port);
    return ::inet_pton(AF_INET, address.c_str(), &a->sin_addr) == 1 ? sizeof *a : 0;
}

// A listening socket on the numeric address and port (0: any free one), not blocking; -1 with
// errno set when it cannot be made.
int listen_on(const std::string &address, int port) {
    sockaddr_storage ss{};
    const socklen_t sl = socket_address(address, port, ss);
    if (!sl) {
        errno = EINVAL;
        return -1;
    }
    const int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&ss), sl) != 0 || ::listen(fd, 1024) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// Why the address cannot be listened on, as the system says it; empty when it can.
std::string bind_error(const std::string &address, int port) {
    const bool v6 = address.find(':') != std::string::npos;
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::strerror(errno);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    std::string why;
    sockaddr_storage ss{};
    const socklen_t sl = socket_address(address, port, ss);
    if (!sl)
        why = "not a numeric address";
    else if (::bind(fd, reinterpret_cast<sockaddr *>(&ss), sl) != 0)
        why = std::strerror(errno);
    ::close(fd);
    return why;
}

} // namespace

bool parse_listen_address(const std::string &text, std::string &address, int &port,
                          std::string &error) {
    std::string host = "127.0.0.1", port_text = text;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find("]:");
        if (close == std::string::npos) {
            error = "'" + text + "' is not [ADDRESS]:PORT";
            return false;
        }
        host = text.substr(1, close - 1);
        port_text = text.substr(close + 2);
    } else if (size_t colon = text.rfind(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        port_text = text.substr(colon + 1);
    }
    char *end = nullptr;
    const long p = std::strtol(port_text.c_str(), &end, 10);
    if (port_text.empty() || !end || *end || p < 1 || p > 65535 || host.empty()) {
        error = "'" + text + "' is not [ADDRESS:]PORT with a port from 1 to 65535";
        return false;
    }
    unsigned char probe[16];
    if (::inet_pton(AF_INET, host.c_str(), probe) != 1 &&
        ::inet_pton(AF_INET6, host.c_str(), probe) != 1) {
        error = "'" + host + "' is not a numeric IPv4 or IPv6 address";
        return false;
    }
    address = host;
    port = (int)p;
    return true;
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
    if (!impl_) return;
    impl_->stopping = true;
    impl_->wake_loop();
    if (impl_->thread.joinable()) impl_->thread.join();
    {
        std::lock_guard<std::mutex> lock(impl_->work_mu);
        impl_->work_stop = true;
    }
    impl_->work_cv.notify_all();
    if (impl_->worker.joinable()) impl_->worker.join();
}

std::unique_ptr<Server> Server::start(const Config &config, std::string &error) {
    auto impl = std::make_unique<Impl>();
    impl->cfg = config;
    Impl &m = *impl;
    m.protocols[0] = {"http", callback, 0, 0, 0, nullptr, 0};
    m.protocols[1] = {LIVE_PROTOCOL, callback, 0, (size_t)config.max_frame_bytes, 0, nullptr, 0};
    m.protocols[2] = {FRONT, callback, 0, 0, 0, nullptr, 0};
    m.protocols[3] = {nullptr, nullptr, 0, 0, 0, nullptr, 0};
    // A page that stops answering pings is closed.
    m.retry.secs_since_valid_ping = (uint16_t)config.ping_after_s;
    m.retry.secs_since_valid_hangup = (uint16_t)config.hang_up_after_s;

    // The library's own report of a failed listen is a bare errno number (and its error path
    // keeps a little memory): the system's reason is asked for first.
    if (std::string why = bind_error(config.address, config.port); !why.empty()) {
        error = "cannot serve http on " + config.address + ":" + std::to_string(config.port) +
                ": " + why;
        return nullptr;
    }
    lws_set_log_level(LLL_ERR, log_emit);
    lws_context_creation_info info;
    std::memset(&info, 0, sizeof info);
    // The server listens itself: each connection's request is looked at whole before the
    // library is given it.
    m.listen_fd = listen_on(config.address, config.port);
    if (m.listen_fd < 0) {
        error = "cannot serve http on " + config.address + ":" + std::to_string(config.port) +
                ": " + std::strerror(errno);
        return nullptr;
    }
    info.port = CONTEXT_PORT_NO_LISTEN_SERVER;
    info.protocols = m.protocols;
    info.user = &m;
    // The limit is the front's (431 past it): the library, which keeps each header with room
    // of its own, is given more, so that what the front let through is parsed whole.
    info.max_http_header_data = (unsigned short)std::min(config.max_header_bytes * 2 + 1024, 65535);
    info.max_http_header_pool = (unsigned short)std::min(config.max_connections, 65535);
    // Room above the limit for a connection accepted while the one closed for it still goes,
    // and for the library's own.
    info.fd_limit_per_thread = (unsigned)config.max_connections + 64;
    raise_open_files((rlim_t)config.max_connections + 128);
    info.count_threads = 1;
    info.timeout_secs = (unsigned)config.header_timeout_s;
    info.timeout_secs_ah_idle = (unsigned)config.header_timeout_s;
    info.keepalive_timeout = config.header_timeout_s;
    info.retry_and_idle_policy = &m.retry;
    m.ctx = lws_create_context(&info);
    m.vhost = m.ctx ? lws_get_vhost_by_name(m.ctx, "default") : nullptr;
    lws *listener = nullptr;
    if (m.vhost) {
        lws_sock_file_fd_type d;
        d.filefd = m.listen_fd;
        m.adopting = Conn::listener;
        listener = lws_adopt_descriptor_vhost(m.vhost, LWS_ADOPT_RAW_FILE_DESC, d, FRONT, nullptr);
        m.adopting = Conn::http;
    }
    if (!listener) { // (the library closed the listening socket when it could not take it)
        if (!m.ctx) ::close(m.listen_fd);
        if (m.ctx) lws_context_destroy(m.ctx);
        m.ctx = nullptr;
        error = "cannot serve http on " + config.address + ":" + std::to_string(config.port) +
                ": the server could not be set up";
        return nullptr;
    }
    sockaddr_storage bound{};
    socklen_t bl = sizeof bound;
    ::getsockname(m.listen_fd, reinterpret_cast<sockaddr *>(&bound), &bl);
    m.port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port
                                               : reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
    if (!allowed_hosts(config.address, m.port, config.host_names,
                       this_host(is_wildcard_address(config.address)), m.hosts, error)) {
        lws_context_destroy(m.ctx);
        m.ctx = nullptr;
        return nullptr;
    }
    m.loop_alive = true;
    m.worker = std::thread([&m] { m.work(); });
    m.thread = std::thread([&m] { m.run(); });
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

void Server::publish(const scr::Surface &surface, const char *procedure, const char *state) {
    Impl &m = *impl_;
    std::string_view proc = procedure ? procedure : "";
    while (!proc.empty() && proc.front() == ' ') proc.remove_prefix(1);
    while (!proc.empty() && proc.back() == ' ') proc.remove_suffix(1);
    const std::string_view st = state ? state : "";
    const bool frame_moved = surface.version != m.published_surface;
    const bool proc_moved =
        !m.published_any || proc != m.published_procedure || st != m.published_state;
    if (!frame_moved && !proc_moved) return;
    {
        std::lock_guard<std::mutex> lock(m.mu);
        if (frame_moved) {
            std::memcpy(m.frame.data(), surface.px, m.frame.size());
            ++m.frame_version;
        }
        if (proc_moved) {
            m.procedure.assign(proc);
            m.state.assign(st);
            ++m.status_version;
        }
    }
    m.published_surface = surface.version;
    m.published_procedure.assign(proc);
    m.published_state.assign(st);
    m.published_any = true;
    // Only an attached page is told; with none the server's thread sleeps on.
    if (m.pages.load() > 0) m.wake_loop();
}

void Server::changed() {
    Impl &m = *impl_;
    {
        std::lock_guard<std::mutex> lock(m.mu);
        ++m.status_version;
    }
    if (m.pages.load() > 0) m.wake_loop();
}

KeyInbox &Server::keys() {
    return impl_->inbox;
}
int Server::port() const {
    return impl_->port;
}
int Server::pages() const {
    return impl_->pages.load();
}
int Server::connections() const {
    return impl_->held.load();
}
int Server::turned_away() const {
    return impl_->refused.load();
}

} // namespace web
