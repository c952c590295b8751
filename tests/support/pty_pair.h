// A pseudo-terminal for tests of the tty serial backend: the test plays the handset on the
// master side, the station opens the slave path (or a symlink to it, which a test can point at
// a new pty to simulate a re-plugged cable).
#pragma once
#include "platform/serial_backends.h"
#include "support/process.h"
#include "support/receive_bytes.h"
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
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
        return receive_bytes(master, want, timeout_ms);
    }
};

// Points the symlink link at target in one step, as udev does when a USB adapter comes back.
inline void repoint_symlink(const std::filesystem::path &link, const std::string &target) {
    std::filesystem::path tmp = link;
    tmp += ".new";
    std::filesystem::remove(tmp);
    std::filesystem::create_symlink(target, tmp);
    std::filesystem::rename(tmp, link);
}

// A new pty whose slave is `slave`, a number given back a moment ago: the kernel hands out the
// lowest free number, so ptys are taken (and the lower ones held meanwhile) until that number
// comes, for at most timeout_ms while its last holder may still be letting it go. Null when
// another program took it first.
inline std::unique_ptr<PtyPair> take_pty(const std::string &slave, int timeout_ms = 5000) {
    std::vector<std::unique_ptr<PtyPair>> lower;
    const auto number = [](const std::string &s) {
        return std::atoi(s.c_str() + s.rfind('/') + 1);
    };
    const int wanted = number(slave);
    for (int waited = 0; waited <= timeout_ms && lower.size() < 1024;) {
        auto p = std::make_unique<PtyPair>();
        if (p->slave.empty()) return nullptr;
        if (p->slave == slave) return p;
        if (number(p->slave) < wanted) {
            lower.push_back(std::move(p));
            continue;
        }
        ::usleep(5000); // not free yet
        waited += 5;
    }
    return nullptr;
}

// Plays a serial adapter (unplugged and plugged in again) on ptys: while it lives, a port
// opened does not take its pty for a pty.
struct PtyAsAdapter {
    PtyAsAdapter() : old_(plat::pty_check) {
        plat::pty_check = [](const struct stat &, const std::string &) { return false; };
    }
    ~PtyAsAdapter() { plat::pty_check = old_; }
    PtyAsAdapter(const PtyAsAdapter &) = delete;
    PtyAsAdapter &operator=(const PtyAsAdapter &) = delete;
    plat::PtyCheck old_;
};
