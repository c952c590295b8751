// Collecting what arrives on a descriptor (the far side of a pty or a socket) in a test.
#pragma once
#include <cstdint>
#include <poll.h>
#include <unistd.h>
#include <vector>

// Bytes arriving on fd within timeout_ms of each other, until want of them have come.
inline std::vector<uint8_t> receive_bytes(int fd, size_t want, int timeout_ms = 2000) {
    std::vector<uint8_t> got;
    while (got.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) break;
        uint8_t buf[256];
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r <= 0) break;
        got.insert(got.end(), buf, buf + r);
    }
    return got;
}
