/*
 * Carries bus operations over a Unix socket to the broker, and holds both directions of the wire
 * format. Each bus operation of the client becomes a SharedRequest passed to call(), which
 * connects if needed, writes the frame, then collects bytes until decode_reply reports exactly one
 * whole reply. A reply carries nothing that names its request, only the order ties them together,
 * so a connection that fails in mid-exchange is dropped and not reused. The time-out is kept on
 * this side and travels with each request.
 */
#include "instruments/shared_bus.h"
#include "instruments/bus_link.h"
#include "instruments/transports.h"
#include "platform/fd_io.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace instruments {

namespace {

// Highest byte first: 65536 goes out as 00 01 00 00. The shift must be signed, because the loop
// ends when it reaches -8.
void put32(std::string &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back((char)((v >> shift) & 0xFF));
}
uint32_t get32(const std::string &buf, size_t at) {
    uint32_t v = 0;
    // Where char is signed, a byte of 0xFF would without the cast widen to all ones and overwrite
    // the higher bytes already gathered. Callers check first that four bytes are there.
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | (uint8_t)buf[at + i];
    return v;
}

constexpr char REQUEST_MARK = 'B';
constexpr char REPLY_MARK = 'b';
constexpr uint8_t FLAG_END = 1, FLAG_NATIVE = 2;

bool known_op(uint8_t op) {
    return op >= (uint8_t)SharedOp::ATTACH && op <= (uint8_t)SharedOp::LOCAL;
}

} // namespace

std::string encode_request(const SharedRequest &r) {
    std::string out;
    out.push_back(REQUEST_MARK);
    out.push_back((char)r.op);
    out.push_back((char)(uint8_t)r.addr);
    out.push_back(0);
    put32(out, r.timeout_ms);
    put32(out, r.max);
    put32(out, (uint32_t)r.message.size());
    return out + r.message;
}

std::string encode_reply(const BusResult &r, const std::string &reply) {
    std::string out;
    out.push_back(REPLY_MARK);
    out.push_back((char)(uint8_t)r.error);
    out.push_back((char)((r.end ? FLAG_END : 0) | (r.native ? FLAG_NATIVE : 0)));
    out.push_back(0);
    put32(out, (uint32_t)r.count);
    put32(out, (uint32_t)r.ibsta);
    put32(out, (uint32_t)r.iberr);
    put32(out, (uint32_t)reply.size());
    return out + reply;
}

long decode_request(const std::string &buf, SharedRequest &out) {
    if (buf.empty()) return 0;
    if (buf[0] != REQUEST_MARK) return -1;
    // Op and address are judged as soon as three bytes are in, so a bad frame is refused without
    // waiting for its whole header. While a frame is incomplete, out stays untouched.
    if (buf.size() >= 3 && (!known_op((uint8_t)buf[1]) || (uint8_t)buf[2] > MAX_BUS_ADDRESS))
        return -1;
    if (buf.size() < SHARED_REQUEST_HEADER) return 0;
    const uint32_t max = get32(buf, 8), length = get32(buf, 12);
    // Checked before the message is waited for, so a length field cannot make the receiver wait
    // for more than 65536 bytes of message. With a length of 6 the frame takes 22 bytes: 21 in the
    // buffer give 0, 22 or more give 22.
    if (max > SHARED_MAX_MESSAGE || length > SHARED_MAX_MESSAGE) return -1;
    if (buf.size() < SHARED_REQUEST_HEADER + length) return 0;
    out.op = (SharedOp)(uint8_t)buf[1];
    out.addr = (uint8_t)buf[2];
    out.timeout_ms = get32(buf, 4);
    out.max = max;
    out.message = buf.substr(SHARED_REQUEST_HEADER, length);
    return (long)(SHARED_REQUEST_HEADER + length);
}

long decode_reply(const std::string &buf, BusResult &out, std::string &reply) {
    if (buf.empty()) return 0;
    if (buf[0] != REPLY_MARK) return -1;
    // The bound relies on IO being the last BusError: a value added after it is refused here until
    // the bound moves too.
    if (buf.size() >= 2 && (uint8_t)buf[1] > (uint8_t)BusError::IO) return -1;
    if (buf.size() < SHARED_REPLY_HEADER) return 0;
    const uint32_t length = get32(buf, 16);
    if (length > SHARED_MAX_MESSAGE) return -1;
    if (buf.size() < SHARED_REPLY_HEADER + length) return 0;
    out = BusResult{};
    out.error = (BusError)(uint8_t)buf[1];
    out.end = (buf[2] & FLAG_END) != 0;
    out.native = (buf[2] & FLAG_NATIVE) != 0;
    // The step through int32_t keeps the sign: -1 travels as FFFFFFFF and comes back as -1, not as
    // 4294967295.
    out.count = (long)(int32_t)get32(buf, 4);
    out.ibsta = (int)(int32_t)get32(buf, 8);
    out.iberr = (int)(int32_t)get32(buf, 12);
    reply = buf.substr(SHARED_REPLY_HEADER, length);
    return (long)(SHARED_REPLY_HEADER + length);
}

namespace {

int open_unix_target(const std::string &path, std::string &error) {
    sockaddr_un sa{};
    if (path.size() >= sizeof sa.sun_path) {
        error = "shared bus socket '" + path + "': path too long";
        return -1;
    }
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        error = "cannot connect to the bus broker at '" + path + "': " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

struct SharedTransport final : Transport {
    std::string name() const override { return "shared:" + link.stream.target(); }
    BusResult attach(int addr) override { return call(shared_request(SharedOp::ATTACH, addr)); }
    BusResult clear_interface() override { return call(shared_request(SharedOp::CLEAR, 0)); }
    void set_timeout_ms(int ms) override { timeout_ = ms; }
    int timeout_ms() const override { return timeout_; }
    BusResult write(int addr, const std::string &text) override {
        return call(shared_request(SharedOp::WRITE, addr, text));
    }
    BusResult read(int addr, size_t max, std::string &reply) override {
        // The broker takes a MAX above SHARED_MAX_MESSAGE for a malformed request and closes the
        // connection, so a larger room is cut to the limit.
        const uint32_t room = (uint32_t)std::min<size_t>(max, SHARED_MAX_MESSAGE);
        return call(shared_request(SharedOp::READ, addr, {}, room), &reply);
    }
    BusResult go_to_local(int addr) override { return call(shared_request(SharedOp::LOCAL, addr)); }

    // One request and its reply. Anything that leaves the stream out of step (a lost broker, a
    // malformed or late reply) drops it: the call fails, the next one connects again.
    BusResult call(SharedRequest req, std::string *reply = nullptr) {
        // Refused before the socket is touched, so a bad argument does not cost the connection.
        if (req.addr < 0 || req.addr > MAX_BUS_ADDRESS || req.message.size() > SHARED_MAX_MESSAGE)
            return bus_fail(BusError::BAD_ARGUMENT);
        if (!link.stream.ensure_up()) return bus_fail(link.lost_error);
        req.timeout_ms = (uint32_t)std::max(timeout_, 0);
        // The default time-out of 5000 ms gives 65000 ms. The write may use all of it, and the
        // reply's deadline starts afresh after the write.
        const int wait = timeout_ + SHARED_QUEUE_ALLOWANCE_MS;
        if (link.stream.write_all(encode_request(req), wait) != plat::WaitResult::READY) {
            // Part of the frame may be out already, and the broker would read the next request as
            // the rest of it.
            link.stream.drop();
            return bus_fail(link.lost_error);
        }
        const int64_t deadline = plat::monotonic_ms() + wait;
        std::string buf, text;
        BusResult r;
        for (;;) {
            const long used = decode_reply(buf, r, text);
            // The first pass has an empty buffer and gets 0. Bytes beyond a whole frame answer no
            // request, since only one is outstanding.
            if (used > 0 && (size_t)used == buf.size()) break;
            if (used != 0) { // malformed, or more than one reply
                link.stream.drop();
                return bus_fail(BusError::IO);
            }
            const int fd = link.stream.fd();
            const plat::WaitResult w = plat::wait_fd(fd, POLLIN, deadline);
            if (w == plat::WaitResult::TIMED_OUT) {
                link.stream.drop();
                return bus_fail(BusError::TIMEOUT);
            }
            char chunk[4096];
            const ssize_t n = w == plat::WaitResult::READY ? ::read(fd, chunk, sizeof chunk) : 0;
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) {
                link.stream.drop();
                return bus_fail(link.lost_error);
            }
            buf.append(chunk, (size_t)n);
        }
        if (reply) *reply = text.substr(0, req.max);
        return r;
    }

    BusLink link;
    int timeout_ = DEFAULT_TIMEOUT_MS;
};

} // namespace

std::unique_ptr<Transport> open_shared_transport(const std::string &args, std::string &error) {
    if (args.empty()) {
        error = "shared: wants the broker's socket, shared:PATH";
        return nullptr;
    }
    auto t = std::make_unique<SharedTransport>();
    t->link.lost_error = BusError::NO_INTERFACE; // no broker: no bus at all
    t->link.stream.reopen_with(open_unix_target, args);
    t->link.stream.ensure_up(); // the first connection now, when the broker is there
    return t;
}

} // namespace instruments
