// A pseudo-terminal for tests of the tty serial backend: the test plays the handset on the
// master side, the station opens the slave path (or a symlink to it, which a test can point at
// a new pty to simulate a re-plugged cable).
#pragma once
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

struct PtyPair {
    int master = -1;
    std::string slave;

    PtyPair() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char path[128];
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
            ::ptsname_r(master, path, sizeof path) != 0) {
            ADD_FAILURE() << "cannot make a pty: " << std::strerror(errno);
            return;
        }
        slave = path;
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~PtyPair() { close_master(); }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    void close_master() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    void send(const std::vector<uint8_t> &bytes) const {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }
    // What arrives on the master side within timeout_ms (stops early once want bytes came).
    std::vector<uint8_t> receive(size_t want, int timeout_ms = 1000) const {
        std::vector<uint8_t> got;
        while (got.size() < want) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, timeout_ms) <= 0) break;
            uint8_t buf[256];
            ssize_t r = ::read(master, buf, sizeof buf);
            if (r <= 0) break;
            got.insert(got.end(), buf, buf + r);
        }
        return got;
    }
};
