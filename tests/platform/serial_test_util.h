// Small helpers of the serial backend tests.
#pragma once
#include "platform/serial.h"
#include <gtest/gtest.h>
#include <unistd.h>

// Asks readable() until it says yes or timeout_ms has passed (a way out of a hang only).
inline bool wait_readable(plat::SerialDevice &dev, int timeout_ms = 10000) {
    for (int i = 0; i < timeout_ms / 5; ++i) {
        if (dev.readable()) return true;
        ::usleep(5000);
    }
    return false;
}

inline std::unique_ptr<plat::SerialDevice> open_ok(const std::string &given) {
    std::string error;
    auto dev = plat::open_serial(given, error);
    EXPECT_TRUE(dev) << error;
    return dev;
}
