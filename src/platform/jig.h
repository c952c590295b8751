// The automation jig's digital ports and what the station writes and reads on them: one place
// for the port backends, the procedures and the simulated jig.
#pragma once
#include <cstdint>

constexpr int JIG_OUT_PORT = 0x300;
constexpr int JIG_IN_PORT = 0x301;
enum JigCode : uint8_t {
    JIG_IDLE = 0x00,  // after each test and when the jig loop is left
    JIG_START = 0x01, // input: start signal
    JIG_READY = 0x03, // waiting for the start signal
    JIG_PASS = 0x06,
    JIG_FAIL = 0x0A,
};
