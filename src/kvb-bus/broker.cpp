/*
 * Serves one bus to several stations, one request at a time. After listen_on has made the socket,
 * each run_once takes in connections and bytes, queues at most one whole request per station and
 * serves the oldest. owner_ ties an address to the station that first drove it, until that
 * connection closes. Queue and owners hold station ids, not pointers, so they stay valid when the
 * client list changes. While a bus operation or a reply is under way, no other station is read.
 */
#include "kvb-bus/broker.h"
#include "platform/clock.h"
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kvbbus {

using namespace instruments;

namespace {

constexpr int REPLY_STALL_MS = 2000;         // a station that takes no reply for this long is gone
constexpr uint32_t MAX_TIMEOUT_MS = 3600000; // the longest time-out a call style allows

bool fill_address(const std::string &path, sockaddr_un &sa, std::string &error) {
    // The terminator needs a byte too: sun_path has 108 on Linux, so 107 characters is the longest
    // path. An empty one would name an abstract address there, not a file.
    if (path.empty() || path.size() >= sizeof sa.sun_path) {
        error = "socket path '" + path + "' is empty or too long";
        return false;
    }
    sa = sockaddr_un{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Whether a broker answers at path now.
bool someone_listens(const sockaddr_un &sa) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool up = ::connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0;
    ::close(fd);
    return up;
}

// Sends all of data, waiting at most REPLY_STALL_MS for room; false when the station is gone.
bool send_all(int fd, const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error; SIGPIPE would by default
        // end the process.
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        // Reached when the socket buffer is full. The 2000 ms count anew for each wait, so a
        // station that takes its reply slowly but steadily is kept.
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, REPLY_STALL_MS) <= 0 || (p.revents & (POLLERR | POLLHUP))) return false;
    }
    return true;
}

const char *op_name(SharedOp op) {
    switch (op) {
    case SharedOp::ATTACH: return "attach";
    case SharedOp::CLEAR: return "clear";
    case SharedOp::WRITE: return "write";
    case SharedOp::READ: return "read";
    case SharedOp::LOCAL: return "local";
    }
    return "?";
}

} // namespace

int listen_on(const std::string &path, std::string &error) {
    sockaddr_un sa;
    if (!fill_address(path, sa, error)) return -1;
    struct stat st {};
    // lstat judges the name itself, so a symbolic link is refused even when it leads to a socket.
    // File type and a trial connection come before the unlink, and the unlink before bind, which
    // fails on an existing name.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = "'" + path + "' exists and is not a socket";
            return -1;
        }
        if (someone_listens(sa)) {
            error = "'" + path + "' is already served by another broker";
            return -1;
        }
        ::unlink(path.c_str()); // left by a broker that has gone
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("cannot make a socket: ") + std::strerror(errno);
        return -1;
    }
    // Created with the owner's and group's rights only: there is no moment at which others
    // could connect.
    const mode_t old = ::umask(0117);
    // The file gets 0777 less the mask, which is 0660. The mask belongs to the whole process, so
    // it is put back at once.
    const int bound = ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    const int bind_errno = errno;
    ::umask(old);
    if (bound != 0 || ::chmod(path.c_str(), 0660) != 0 || ::listen(fd, 16) != 0) {
        error =
            "cannot listen on '" + path + "': " + std::strerror(bound != 0 ? bind_errno : errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

Broker::~Broker() {
    for (Client &c : clients_) ::close(c.fd);
}

Broker::Client *Broker::client(int id) {
    for (Client &c : clients_)
        if (c.id == id) return &c;
    return nullptr;
}

// Also frees the station's addresses (0 means no owner) and drops its waiting request, so the bus
// does no work for a station that cannot take the reply. An unknown id does nothing.
void Broker::close_client(int id, const std::string &why) {
    auto it =
        std::find_if(clients_.begin(), clients_.end(), [&](const Client &c) { return c.id == id; });
    if (it == clients_.end()) return;
    ::close(it->fd);
    clients_.erase(it);
    for (int &owner : owner_)
        if (owner == id) owner = 0;
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                                [&](const Pending &p) { return p.client == id; }),
                 queue_.end());
    if (log) log("station " + std::to_string(id) + " " + why);
}

void Broker::read_client(Client &c) {
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(c.fd, chunk, sizeof chunk);
        if (n > 0) {
            c.input.append(chunk, (size_t)n);
            // Stops once more than one largest frame (16 + 65536 bytes) is held; the rest stays in
            // the socket for a later round.
            if (c.input.size() > SHARED_REQUEST_HEADER + SHARED_MAX_MESSAGE) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        c.gone = true; // closed by the caller
        return;
    }
}

void Broker::take_in(int wait_ms) {
    std::vector<pollfd> fds;
    fds.push_back({listen_fd_, POLLIN, 0});
    for (const Client &c : clients_) fds.push_back({c.fd, POLLIN, 0});
    const bool has_buffered = std::any_of(clients_.begin(), clients_.end(),
                                          [](const Client &c) { return !c.input.empty(); });
    // A signal ends the wait (rc < 0): the caller looks at why it was woken.
    const int rc = ::poll(fds.data(), fds.size(), queue_.empty() && !has_buffered ? wait_ms : 0);
    if (rc > 0 && (fds[0].revents & POLLIN)) {
        for (;;) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) break;
            clients_.push_back({.id = next_id_++, .fd = fd, .input = {}});
            if (log) log("station " + std::to_string(clients_.back().id) + " connected");
        }
    }
    // One round over the stations, starting after the one that began the last round: each
    // station's bytes are read, and its next whole request queued when it has none waiting.
    const size_t n = clients_.size();
    // Only ids are noted during the round: closing a station erases it from clients_, which would
    // upset the indexing.
    std::vector<int> gone, bad;
    for (size_t k = 0; k < n; ++k) {
        Client &c = clients_[(turn_ + k) % n];
        read_client(c);
        // With one place per station, a busy one cannot fill the queue; its further requests stay
        // in input until the first is taken out.
        const bool waiting = std::any_of(queue_.begin(), queue_.end(),
                                         [&](const Pending &p) { return p.client == c.id; });
        if (!waiting) {
            SharedRequest req;
            const long used = decode_request(c.input, req);
            if (used < 0) {
                bad.push_back(c.id);
                continue;
            }
            if (used > 0) {
                c.input.erase(0, (size_t)used);
                queue_.push_back({c.id, std::move(req)});
            }
        }
        // A request that arrived just before the close is queued above, but close_client removes
        // it again, so it is not served.
        if (c.gone) gone.push_back(c.id);
    }
    // With three stations and turn_ at 1 the order was 1, 2, 0, and the next round starts at 2. If
    // departures leave turn_ past the end, the % n in the loop brings it back.
    if (n) turn_ = (turn_ + 1) % n;
    for (int id : gone) close_client(id, "went away");
    for (int id : bad) close_client(id, "sent a malformed request: connection closed");
}

void Broker::serve(const Pending &p) {
    const SharedRequest &q = p.request;
    Served s{.client = p.client, .op = q.op, .addr = q.addr, .start_ms = plat::clock().now_ms()};
    // The transport has one time-out for all addresses, so each request sets its own first. The
    // cap also keeps the unsigned value within int.
    bus_.set_timeout_ms((int)std::min(q.timeout_ms, MAX_TIMEOUT_MS));
    std::string reply;
    BusResult r;
    int &owner = owner_[q.addr];
    // Only what drives the instrument claims its address; finding a device's name does not
    // (every NI-488.2 station looks up "DEV3" as well as its supply).
    const bool drives =
        q.op == SharedOp::WRITE || q.op == SharedOp::READ || q.op == SharedOp::LOCAL;
    if (drives && owner != 0 && owner != p.client) {
        Client *c = client(p.client);
        if (c && !c->told && log)
            log("station " + std::to_string(p.client) + " asked for bus address " +
                std::to_string(q.addr) + ", which belongs to station " + std::to_string(owner) +
                ": refused (each socket needs its own --supply-address)");
        if (c) c->told = true;
        s.end_ms = plat::clock().now_ms();
        s.error = BusError::NO_LISTENER;
        if (on_served) on_served(s);
        // A refused request is answered too, because the station waits for one reply to each
        // request.
        if (c && !send_all(c->fd, encode_reply(bus_fail(BusError::NO_LISTENER), "")))
            close_client(p.client, std::string("took no reply to its ") + op_name(q.op));
        return;
    }
    // Claimed before the outcome is known, so a failed write takes the address as well.
    if (drives) owner = p.client;
    switch (q.op) {
    case SharedOp::ATTACH: r = bus_.attach(q.addr); break;
    case SharedOp::CLEAR: r = bus_.clear_interface(); break;
    case SharedOp::WRITE: r = bus_.write(q.addr, q.message); break;
    case SharedOp::READ: r = bus_.read(q.addr, q.max, reply); break;
    case SharedOp::LOCAL: r = bus_.go_to_local(q.addr); break;
    }
    // MAX is at most 65536 after decode_request, so the cut also keeps the reply within what
    // decode_reply accepts.
    if (reply.size() > q.max) reply.resize(q.max);
    s.end_ms = plat::clock().now_ms();
    s.error = r.error;
    if (on_served) on_served(s);
    Client *c = client(p.client);
    if (c && !send_all(c->fd, encode_reply(r, reply)))
        close_client(p.client, std::string("took no reply to its ") + op_name(q.op));
}

// Returns whether a request was served. It leaves the queue before serve runs, because serve may
// call close_client, which edits queue_.
bool Broker::run_once(int wait_ms) {
    take_in(wait_ms);
    if (queue_.empty()) return false;
    const Pending p = std::move(queue_.front());
    queue_.pop_front();
    serve(p);
    return true;
}

// Ends when a round without waiting finds nothing queued, so stations that keep asking prolong it.
void Broker::drain() {
    while (run_once(0)) {
    }
}

} // namespace kvbbus
