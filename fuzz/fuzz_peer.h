// The far end of a TCP connection for a fuzz target: the address the station connects to, and
// an event pump that plays the peer whenever the station waits
// for an answer. While the station waits, the pump takes what the station sent and answers
// with the next chunk of the input, so a reply may come whole, in pieces, late or not at all;
// a chunk is a length byte and that many bytes. When the chunks are used up the peer either
// answers every further request with an empty line (so no read waits out its time-out) or
// hangs up and stops listening, so that the station's attempts to connect again are refused.
// Everything runs in the fuzzer's one thread.
//
// The station's connect() to that address is answered in the process (the targets link with
// --wrap=connect): its socket becomes one end of a local stream pair and the peer takes the
// other. The station's code is unchanged - it connects, polls, sends and reads as it does over
// the network - but a run costs no trip through the TCP stack.
//
// A target may also let a chunk of length 0 hang up in the middle of the answers
// (empty_chunk_hangs_up): the peer closes the connection and goes on listening, and the chunks
// after it go to the station's next connection.
//
// The connection outlives a run that did not hang up: the next run starts on it (what the
// station had not read is dropped first), which saves a connection per run.
#pragma once
#include "platform/events.h"
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace fuzzst {

struct Peer final : plat::EventPump {
    enum class AtEnd { END_LINE, HANG_UP };

    Peer() { instance = this; }
    ~Peer() override { instance = nullptr; }

    // The answers of one run. True when the connection of the last run is still there for the
    // station to go on with; false when the station must connect anew.
    bool start(const uint8_t *bytes, size_t size, AtEnd at_end) {
        const bool goes_on = conn_ >= 0 && !hung_up_;
        if (!goes_on) {
            close_connection();
            if (offered_ >= 0) ::close(offered_);
            offered_ = -1;
            listening_ = true;
        }
        data_ = bytes;
        left_ = size;
        at_end_ = at_end;
        ended_ = hung_up_ = false;
        total_received_ = answered_ = 0;
        drain();
        received.clear();
        return goes_on;
    }

    void pump() override {
        if (offered_ >= 0) { // a new connection replaces the old one
            close_connection();
            conn_ = offered_;
            offered_ = -1;
        }
        if (conn_ < 0) return;
        drain();
        if (left_ > 0) {
            if (empty_chunk_hangs_up && data_[0] == 0) { // hangs up, listens on
                close_connection();
                data_ += 1;
                left_ -= 1;
                return;
            }
            const size_t n = std::min<size_t>(data_[0], left_ - 1);
            send_all(data_ + 1, n);
            data_ += 1 + n;
            left_ -= 1 + n;
            return;
        }
        if (at_end_ == AtEnd::HANG_UP) {
            close_connection();
            listening_ = false; // attempts to connect again are refused
            hung_up_ = true;
            return;
        }
        // Every request after the last chunk gets an empty line.
        if (!ended_ || total_received_ > answered_) {
            send_all(reinterpret_cast<const uint8_t *>("\n"), 1);
            answered_ = total_received_;
        }
        ended_ = true;
    }
    // A wait looks at the peer again at once while it has something to do; once it has nothing
    // left until the station sends or connects again (no connection, or its chunks used up
    // and every request answered), the wait may take its whole time in one step: the peer
    // would only have been asked, a virtual millisecond at a time, to do nothing.
    int64_t max_block_ms() const override {
        if (offered_ >= 0) return 0;
        if (conn_ < 0) return -1;
        if (left_ > 0 || at_end_ == AtEnd::HANG_UP) return 0;
        return !ended_ || total_received_ > answered_ ? 0 : -1;
    }

    // The station's connect(): true when it was to the peer's address, then fd is connected
    // (or the attempt refused, errno set, when the peer has hung up).
    bool answer_connect(int fd, const sockaddr *sa, socklen_t len, int &result) {
        if (len < sizeof(sockaddr_in) || sa->sa_family != AF_INET) return false;
        const sockaddr_in *in = reinterpret_cast<const sockaddr_in *>(sa);
        if (in->sin_port != htons(PORT) || in->sin_addr.s_addr != htonl(INADDR_LOOPBACK))
            return false;
        result = -1;
        if (!listening_) {
            errno = ECONNREFUSED;
            return true;
        }
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
            std::abort();
        if (::dup3(pair[0], fd, O_CLOEXEC) < 0) std::abort(); // non-blocking as the station's was
        ::close(pair[0]);
        if (offered_ >= 0) ::close(offered_);
        offered_ = pair[1];
        result = 0;
        return true;
    }

    // Whether chunks are left to answer with, and whether the station is connected (or has
    // just connected anew).
    bool chunks_left() const { return left_ > 0; }
    bool connected() const { return conn_ >= 0 || offered_ >= 0; }

    bool empty_chunk_hangs_up = false;
    static inline Peer *instance = nullptr;
    static constexpr uint16_t PORT =
        9; // never reached over the network: connect() is answered here
    const std::string target = "127.0.0.1:" + std::to_string(PORT);
    std::string received; // what the station sent in this run (its first 64 KiB)

  private:
    void close_connection() {
        if (conn_ >= 0) ::close(conn_);
        conn_ = -1;
    }
    void drain() {
        char buf[512];
        for (ssize_t r; conn_ >= 0 && (r = ::recv(conn_, buf, sizeof buf, 0)) > 0;) {
            total_received_ += (size_t)r;
            if (received.size() < 65536) received.append(buf, (size_t)r);
        }
    }
    void send_all(const uint8_t *p, size_t n) {
        while (n > 0) {
            const ssize_t w = ::send(conn_, p, n, MSG_NOSIGNAL);
            if (w <= 0) return; // a full or closed socket: the rest of the chunk is lost
            p += w;
            n -= (size_t)w;
        }
    }

    bool listening_ = true;
    int offered_ = -1; // the station's newest connection, not yet taken
    int conn_ = -1;
    const uint8_t *data_ = nullptr;
    size_t left_ = 0;
    AtEnd at_end_ = AtEnd::END_LINE;
    bool ended_ = false;
    bool hung_up_ = false;
    size_t total_received_ = 0;
    size_t answered_ = 0; // total_received_ when the last empty line was sent
};

} // namespace fuzzst

extern "C" int __real_connect(int fd, const sockaddr *sa, socklen_t len);
extern "C" int __wrap_connect(int fd, const sockaddr *sa, socklen_t len) {
    int result = 0;
    if (fuzzst::Peer::instance && fuzzst::Peer::instance->answer_connect(fd, sa, len, result))
        return result;
    return __real_connect(fd, sa, len);
}
