// A loopback TCP listener for tests of the TCP backends: the test plays the serial server or
// the jig controller on the accepted connection.
#pragma once
#include "support/receive_bytes.h"
#include <arpa/inet.h>
#include <cstdint>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

struct TcpListener {
    int fd = -1;
    int port = 0;

    TcpListener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (::bind(fd, (sockaddr *)&sa, sizeof sa) != 0 || ::listen(fd, 4) != 0 ||
            ::getsockname(fd, (sockaddr *)&sa, &len) != 0)
            ADD_FAILURE() << "cannot listen on loopback";
        port = ntohs(sa.sin_port);
    }
    ~TcpListener() { ::close(fd); }
    TcpListener(const TcpListener &) = delete;
    TcpListener &operator=(const TcpListener &) = delete;

    std::string device() const { return "tcp:127.0.0.1:" + std::to_string(port); }

    // The next connection, or -1 when none comes within timeout_ms.
    int accept_one(int timeout_ms = 2000) const {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return -1;
        return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
};

// A port on which nothing listens (taken from a listener that is closed again).
inline int closed_port() {
    TcpListener l;
    return l.port;
}
