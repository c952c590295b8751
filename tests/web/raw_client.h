// A bare TCP client for the server's tests: sends exactly the bytes a test gives (bad ones
// too) and reads what comes back until the server closes or a time runs out.
#pragma once
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

struct RawClient {
    int fd = -1;
    bool closed = false; // the server closed the connection (or reset it)
    std::string pending; // read but not yet given out (what came after an upgrade's answer)

    // To the loopback address of `family` (AF_INET: 127.0.0.1, AF_INET6: ::1), from `from` (an
    // IPv4 loopback address: 127.0.0.2 stands for another client) when given.
    explicit RawClient(int port, int family = AF_INET, const char *from = nullptr) {
        fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int rc = -1;
        if (from && family == AF_INET) {
            sockaddr_in me{};
            me.sin_family = AF_INET;
            if (::inet_pton(AF_INET, from, &me.sin_addr) != 1 ||
                ::bind(fd, (sockaddr *)&me, sizeof me) != 0) {
                closed = true;
                return;
            }
        }
        if (family == AF_INET6) {
            sockaddr_in6 sa{};
            sa.sin6_family = AF_INET6;
            sa.sin6_port = htons((uint16_t)port);
            sa.sin6_addr = in6addr_loopback;
            rc = ::connect(fd, (sockaddr *)&sa, sizeof sa);
        } else {
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons((uint16_t)port);
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            rc = ::connect(fd, (sockaddr *)&sa, sizeof sa);
        }
        if (rc != 0) closed = true;
    }
    ~RawClient() {
        if (fd >= 0) ::close(fd);
    }
    RawClient(const RawClient &) = delete;

    bool send(const std::string &bytes) {
        size_t off = 0;
        while (off < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += (size_t)n;
        }
        return true;
    }

    // Reads until `until` appears in what was read, the server closes, or timeout_ms passes.
    std::string read(double timeout_ms, const std::string &until = "") {
        std::string got = std::move(pending);
        pending.clear();
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::microseconds((long long)(timeout_ms * 1000));
        for (bool first = true; !closed; first = false) {
            if (!until.empty() && got.find(until) != std::string::npos) break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 && !first) break;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, std::max<int>((int)left.count(), 0)) <= 0) continue;
            char buf[65536];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                closed = true;
                break;
            }
            got.append(buf, (size_t)n);
        }
        return got;
    }

    // One WebSocket message from the server (unmasked): its first byte (FIN and opcode) and
    // its payload; false when none came whole within timeout_ms.
    bool read_message(double timeout_ms, uint8_t &op, std::string &payload) {
        std::string buf = read(0);
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::microseconds((long long)(timeout_ms * 1000));
        for (;;) {
            size_t need = 2, len = 0;
            if (buf.size() >= 2) {
                len = (uint8_t)buf[1] & 0x7F;
                if (len == 126) need += 2;
                if (len == 127) need += 8;
                if (buf.size() >= need) {
                    if (need > 2) {
                        len = 0;
                        for (size_t i = 2; i < need; ++i) len = len << 8 | (uint8_t)buf[i];
                    }
                    if (buf.size() >= need + len) {
                        op = (uint8_t)buf[0];
                        payload = buf.substr(need, len);
                        pending = buf.substr(need + len);
                        return true;
                    }
                }
            }
            if (closed || std::chrono::steady_clock::now() > end) {
                pending = buf;
                return false;
            }
            buf += read(20);
        }
    }

    // One whole HTTP answer to a request without keep-alive: status line, headers and body.
    std::string request(const std::string &bytes, double timeout_ms = 3000) {
        if (!send(bytes)) return "";
        return read(timeout_ms);
    }
};

// The status code of an HTTP answer, 0 when there is none.
inline int http_status(const std::string &answer) {
    if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
    return std::atoi(answer.c_str() + 9);
}
inline std::string http_body(const std::string &answer) {
    const size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? "" : answer.substr(at + 4);
}
