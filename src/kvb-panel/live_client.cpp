/*
 * Keeps a copy of one station's screen and status over a WebSocket, and sends single keys by a
 * separate HTTP request. step() drives the connection: it starts the connect, queues the upgrade
 * request in out_, sends it, gathers input in in_ and, once the 101 answer is in, lets
 * take_frames() join messages and pass them to parse_status() or the screen decoder. Failures end
 * in drop(), which resets the connection and sets the time of the next try, so the caller has to
 * go on calling step(). post_key() uses none of that state, opens its own connection and blocks
 * while it waits.
 */
#include "kvb-panel/live_client.h"
#include "platform/fd_io.h"
#include "platform/tcp.h"
#include "screen/surface.h"
#include "web/routes.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace panel {

namespace {

// The largest message the panel takes from a station: a whole screen's runs are well under it.
constexpr size_t MAX_MESSAGE = 4 << 20;

// A JSON reader just large enough for the status message: an object of strings, numbers,
// true/false/null and arrays of them.
struct Json {
    // Held by reference, so the text must outlive the reader; i is the next unread byte.
    const std::string &s;
    size_t i = 0;
    void blank() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
    }
    // A mismatch consumes only blanks, so the caller can go on to try another character at the
    // same place.
    bool eat(char c) {
        blank();
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    bool string(std::string &out) {
        out.clear();
        if (!eat('"')) return false;
        while (i < s.size() && s[i] != '"') {
            char c = s[i++];
            if (c == '\\') {
                if (i >= s.size()) return false;
                const char e = s[i++];
                if (e == 'u') {
                    if (i + 4 > s.size()) return false;
                    // With the digits 00B5 the value is 0xB5 and fits one byte; with 20AC it is
                    // too large for a byte and becomes a question mark.
                    const unsigned long v = std::strtoul(s.substr(i, 4).c_str(), nullptr, 16);
                    i += 4;
                    c = v < 0x100 ? (char)v : '?'; // the station writes bytes as \u00XX
                } else {
                    // An escape not listed stands for its own character, which is what the quote,
                    // the backslash and the slash need.
                    c = e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
                }
            }
            out += c;
        }
        return eat('"');
    }
    bool word(const char *w) {
        blank();
        const size_t n = std::strlen(w);
        if (s.compare(i, n, w) != 0) return false;
        i += n;
        return true;
    }
    bool number(double &v) {
        blank();
        // c_str() ends in a zero byte, so strtod() stops at the end of the text at the latest.
        const char *begin = s.c_str() + i;
        char *end = nullptr;
        v = std::strtod(begin, &end);
        if (end == begin) return false;
        i += (size_t)(end - begin);
        return true;
    }
    // Any value, skipped; numbers of nested arrays collected in `numbers` when it is given.
    bool skip(std::vector<double> *numbers, int depth = 0) {
        blank();
        // The depth limit bounds the recursion, so a deeply nested message cannot use up the
        // stack. The outermost value has depth 0, and depth 9 is refused.
        if (depth > 8 || i >= s.size()) return false;
        std::string t;
        double v = 0;
        if (s[i] == '"') return string(t);
        if (s[i] == '[') {
            ++i;
            if (eat(']')) return true;
            do {
                if (!skip(numbers, depth + 1)) return false;
            } while (eat(','));
            return eat(']');
        }
        if (s[i] == '{') {
            ++i;
            if (eat('}')) return true;
            do {
                // Members of an object are checked but their numbers are not collected, hence the
                // null pointer; t only holds the key for the moment.
                if (!string(t) || !eat(':') || !skip(nullptr, depth + 1)) return false;
            } while (eat(','));
            return eat('}');
        }
        if (word("true") || word("false") || word("null")) return true;
        if (!number(v)) return false;
        if (numbers) numbers->push_back(v);
        return true;
    }
};

// Three bytes make 24 bits, written as four characters of 6 bits. The single byte 0x4D gives v =
// 0x4D0000, indexes 19 and 16, then padding for the two absent bytes: "TQ==".
std::string base64(const uint8_t *p, size_t n) {
    static const char *A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < n; i += 3) {
        const uint32_t v = (uint32_t)p[i] << 16 | (i + 1 < n ? (uint32_t)p[i + 1] << 8 : 0) |
                           (i + 2 < n ? p[i + 2] : 0);
        out += A[v >> 18 & 63];
        out += A[v >> 12 & 63];
        out += i + 1 < n ? A[v >> 6 & 63] : '=';
        out += i + 2 < n ? A[v & 63] : '=';
    }
    return out;
}

// One generator for the process, seeded on first use. It has no lock, so its callers must stay on
// one thread.
std::mt19937 &random_bytes() {
    static std::mt19937 g{std::random_device{}()};
    return g;
}

std::string percent_encoded(const std::string &s) {
    std::string out;
    // The unsigned type matters: isalnum() is undefined for negative values, and %02X must print
    // two digits. A plus sign becomes %2B, since a bare one in a query is commonly read as a
    // space.
    for (const unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += (char)c;
        } else {
            char b[4];
            std::snprintf(b, sizeof b, "%%%02X", c);
            out += b;
        }
    }
    return out;
}

} // namespace

bool parse_status(const std::string &json, StationStatus &out) {
    Json j{json};
    // Fields are gathered here and copied to out only at the end, so a message that fails halfway
    // leaves the caller's status as it was.
    StationStatus st;
    if (!j.eat('{')) return false;
    if (!j.eat('}')) {
        do {
            std::string key, text;
            if (!j.string(key) || !j.eat(':')) return false;
            if (key == "station" || key == "procedure" || key == "state") {
                std::string &field = key == "station"     ? st.station
                                     : key == "procedure" ? st.procedure
                                                          : st.state;
                // A null leaves the field empty, as a missing key does.
                if (!j.word("null") && !j.string(field)) return false;
            } else if (key == "control") {
                if (j.word("true"))
                    st.control = true;
                else if (!j.word("false"))
                    return false;
            } else if (key == "palette") {
                std::vector<double> v;
                if (!j.skip(&v)) return false;
                // Sixteen colours of three parts, nested or flat alike because skip() collects
                // both; number 47 lands in palette[15][2]. Another count leaves has_palette false
                // without refusing the message.
                if (v.size() == 16 * 3) {
                    for (size_t k = 0; k < v.size(); ++k)
                        st.palette[k / 3][k % 3] = (uint8_t)(v[k] < 0     ? 0
                                                             : v[k] > 255 ? 255
                                                                          : v[k]);
                    st.has_palette = true;
                }
            } else if (!j.skip(nullptr)) {
                // Unknown keys are read past, so a station may send further fields; only a value
                // that cannot be read fails the message.
                return false;
            }
        } while (j.eat(','));
        if (!j.eat('}')) return false;
    }
    out = st;
    return true;
}

LiveClient::LiveClient(std::string address)
    : address_(std::move(address)), frame_(scr::SCREEN_W * scr::SCREEN_H, 0) {}

LiveClient::~LiveClient() {
    if (fd_ >= 0) ::close(fd_);
}

// While the TCP connect is pending, the descriptor turning writable is the sign that it has ended.
bool LiveClient::wants_write() const {
    return fd_ >= 0 && (connecting_ || !out_.empty());
}

// Without a connection the next event is the retry, during the handshake it is the deadline, and a
// live view has none.
int64_t LiveClient::due_ms() const {
    return fd_ < 0 ? retry_at_ : live_ ? -1 : given_up_at_;
}

// The delay is used before it is doubled, so successive failures wait 250, 500, 1000 and then 2000
// ms, until a 101 answer resets it. Both buffers are emptied so that no remains of this connection
// reach the next. The last screen and status are kept.
void LiveClient::drop(const std::string &why, int64_t now_ms) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    connecting_ = live_ = false;
    in_.clear();
    out_.clear();
    message_.clear();
    why_ = why;
    retry_at_ = now_ms + retry_ms_;
    retry_ms_ = std::min<int64_t>(retry_ms_ * 2, 2000);
}

void LiveClient::send_frame(uint8_t opcode, const std::string &payload) {
    // A client masks what it sends; the panel sends only pongs and its close, both short.
    const size_t n = std::min<size_t>(payload.size(), 125);
    uint8_t mask[4];
    for (uint8_t &m : mask) m = (uint8_t)random_bytes()();
    // In the first byte 0x80 marks a final fragment, in the second a masked payload. At most 125
    // bytes fit the 7-bit length, so no longer length field is needed. The frame is only queued;
    // step() sends it.
    out_ += (char)(0x80 | opcode);
    out_ += (char)(0x80 | n);
    out_.append((const char *)mask, 4);
    for (size_t k = 0; k < n; ++k) out_ += (char)(payload[k] ^ mask[k % 4]);
}

bool LiveClient::step(int64_t now_ms) {
    bool changed = false;
    if (fd_ < 0) {
        if (now_ms < retry_at_) return false;
        plat::TcpAddress addr;
        std::string error;
        if (!plat::resolve_tcp(address_, addr, error)) {
            drop(error, now_ms);
            return false;
        }
        fd_ = plat::tcp_connect_start(addr);
        if (fd_ < 0) {
            drop("cannot connect: " + std::string(std::strerror(errno)), now_ms);
            return false;
        }
        connecting_ = true;
        given_up_at_ = now_ms + HANDSHAKE_MS;
        uint8_t key[16];
        for (uint8_t &k : key) k = (uint8_t)random_bytes()();
        // Queued before the connect has finished; connecting_ holds back the send loop until then.
        out_ = std::string("GET ") + web::LIVE_PATH + " HTTP/1.1\r\nHost: " + address_ +
               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
               base64(key, sizeof key) +
               "\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: " + web::LIVE_PROTOCOL +
               "\r\n\r\n";
    }
    // Tested before the connect is checked, so one deadline covers both a connect that hangs and a
    // station that stays silent.
    if (!live_ && now_ms >= given_up_at_) {
        drop("the station took the connection and did not answer within " +
                 std::to_string(HANDSHAKE_MS / 1000) + " s",
             now_ms);
        return false;
    }
    if (connecting_) {
        // A wait of 0 only asks for the state: negative is a failure, 0 is still pending.
        const int c = plat::tcp_connect_check(fd_, 0);
        if (c < 0) {
            drop("the station does not answer (connection refused)", now_ms);
            return false;
        }
        if (c == 0) return false;
        connecting_ = false;
    }
    while (!out_.empty()) {
        const ssize_t w = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            drop("the connection was lost", now_ms);
            return changed;
        }
        // send() may take only part of the data; the rest stays queued for the next round or the
        // next call.
        out_.erase(0, (size_t)w);
    }
    for (;;) {
        char buf[65536];
        const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            // Saved because drop() clears live_. Losing a live view counts as a change, so the
            // caller redraws.
            const bool was_live = live_;
            drop(was_live ? "the station closed its live view" : "the connection was lost", now_ms);
            return changed || was_live;
        }
        in_.append(buf, (size_t)r);
        if (!live_) {
            // The header may arrive in pieces; in_ keeps them until the blank line is there.
            const size_t end = in_.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (in_.size() > 8192) drop("the station's answer is no live view", now_ms);
                continue;
            }
            const std::string line = in_.substr(0, in_.find("\r\n"));
            if (line.rfind("HTTP/1.1 101", 0) != 0) {
                drop("the station refused its live view: " + line, now_ms);
                return changed;
            }
            // Only the header is removed: bytes that came in the same read are already the first
            // frames, and take_frames() needs them.
            in_.erase(0, end + 4);
            live_ = true;
            retry_ms_ = 250;
            why_.clear();
            changed = true;
        }
        if (!take_frames()) {
            drop("the station sent a message the panel cannot read", now_ms);
            return true;
        }
        changed = true;
    }
    return changed;
}

// True means the bytes are used up or a frame is still incomplete, which then stays untouched in
// in_. False tells step() to drop the connection.
bool LiveClient::take_frames() {
    for (;;) {
        if (in_.size() < 2) return true;
        const uint8_t b0 = (uint8_t)in_[0], b1 = (uint8_t)in_[1];
        size_t head = 2;
        uint64_t len = b1 & 0x7F;
        // Lengths up to 125 sit in the byte itself, 126 announces two more bytes and 127 eight,
        // highest first. The bytes 01 00 after a 126 make 256.
        if (len == 126) {
            if (in_.size() < 4) return true;
            len = (uint64_t)(uint8_t)in_[2] << 8 | (uint8_t)in_[3];
            head = 4;
        } else if (len == 127) {
            if (in_.size() < 10) return true;
            len = 0;
            for (int k = 0; k < 8; ++k) len = len << 8 | (uint8_t)in_[2 + k];
            head = 10;
        }
        const bool masked = b1 & 0x80;
        // Checked before the sum below, so a huge announced length can neither overflow it nor
        // make in_ grow while waiting for it.
        if (len > MAX_MESSAGE) return false;
        if (in_.size() < head + (masked ? 4 : 0) + len) return true;
        std::string payload = in_.substr(head + (masked ? 4 : 0), (size_t)len);
        if (masked)
            for (size_t k = 0; k < payload.size(); ++k) payload[k] ^= in_[head + k % 4];
        in_.erase(0, head + (masked ? 4 : 0) + (size_t)len);
        const uint8_t op = b0 & 0x0F;
        const bool fin = b0 & 0x80;
        // Pings and pongs may come between the fragments of a message, so they are handled without
        // touching message_.
        if (op == 9) {
            send_frame(10, payload);
            continue;
        }
        if (op == 10) continue;
        if (op == 8) return false;
        if (op == 1 || op == 2) {
            // Only the first fragment carries the message's type; continuations have opcode 0 and
            // are appended, so the type is remembered here.
            message_op_ = op;
            message_ = std::move(payload);
        } else if (op == 0) {
            message_ += payload;
        } else {
            return false;
        }
        // The earlier limit holds for one frame; this one holds for the fragments joined.
        if (message_.size() > MAX_MESSAGE) return false;
        if (!fin) continue;
        if (message_op_ == 1) {
            StationStatus st;
            // An unreadable status is skipped and the last one stays, while an unreadable screen
            // update ends the connection.
            if (parse_status(message_, st)) status_ = st;
        } else if (!web::apply_update(frame_, (const uint8_t *)message_.data(), message_.size())) {
            return false;
        }
        message_.clear();
    }
}

int post_key(const std::string &address, const std::string &token, const std::string &name,
             int timeout_ms, std::string &error) {
    plat::TcpAddress addr;
    const int fd = plat::tcp_open(address, timeout_ms, addr, error);
    if (fd < 0) return 0;
    const std::string req = "POST /api/key?key=" + percent_encoded(name) +
                            " HTTP/1.1\r\nHost: " + address + "\r\nAuthorization: Bearer " + token +
                            "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    int err = 0;
    if (!plat::write_all(fd, (const uint8_t *)req.data(), req.size(), timeout_ms, err)) {
        ::close(fd);
        error = "cannot send the key: " + std::string(std::strerror(err));
        return 0;
    }
    std::string answer;
    // One deadline for all the reads, so an answer that trickles in cannot extend the wait byte by
    // byte.
    const int64_t end = plat::monotonic_ms() + timeout_ms;
    while (answer.find("\r\n") == std::string::npos) {
        const int64_t left = end - plat::monotonic_ms();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, (int)left) <= 0) {
            ::close(fd);
            error = "no answer to the key within " + std::to_string(timeout_ms) + " ms";
            return 0;
        }
        char buf[512];
        const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // The station closed early; what has come is still judged below.
        if (r <= 0) break;
        answer.append(buf, (size_t)r);
    }
    ::close(fd);
    int status = 0;
    // The minor version is matched but not counted, so one conversion is success: "HTTP/1.1 403
    // Forbidden" gives 403. Values under 100 are refused, which keeps 0 free to mean failure.
    if (std::sscanf(answer.c_str(), "HTTP/1.%*d %d", &status) != 1 || status < 100) {
        error = "the station's answer to the key is not HTTP";
        return 0;
    }
    return status;
}

} // namespace panel
