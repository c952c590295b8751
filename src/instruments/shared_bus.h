// The client of a shared bus ("shared:PATH"): one GPIB adapter owned by the broker (kvb-bus)
// and used by every station of the PC over a Unix socket. To the call styles above it this is
// a transport like the others: each call is one request and its one reply, carrying the
// station's own address and time-out, and the reply carries how the broker's transport ended
// the operation (its error, byte count, end mark and, from linux-gpib, the library's own status
// words), so every station's time-outs and error codes are those of a bus it owned.
//
// The frames on the socket (all numbers unsigned, big-endian):
//
//   request  'B' OP ADDR 0  TIMEOUT_MS(4) MAX(4) LENGTH(4)  MESSAGE(LENGTH)
//   reply    'b' ERROR FLAGS 0  COUNT(4) IBSTA(4) IBERR(4) LENGTH(4)  REPLY(LENGTH)
//
// OP is one of SharedOp; ADDR the bus address (0-30); TIMEOUT_MS the station's time-out for this
// operation; MAX the longest reply a READ takes; MESSAGE what a WRITE sends. ERROR is the
// BusError; FLAGS bit 0 the end mark, bit 1 "IBSTA and IBERR are the library's own"; COUNT
// the bytes moved; REPLY what a READ read (at most MAX bytes). A station sends its next request
// only after the reply to its last one. A malformed request (unknown OP, ADDR over 30, LENGTH or
// MAX over SHARED_MAX_MESSAGE) makes the broker close that station's connection.
//
// A broker that is not there, or goes away, is a failed call (no interface: the station's
// normal GPIB error box); the next call connects again.
#pragma once
#include "instruments/transport.h"
#include <cstdint>
#include <string>

namespace instruments {

enum class SharedOp : uint8_t { ATTACH = 1, CLEAR = 2, WRITE = 3, READ = 4, LOCAL = 5 };

constexpr size_t SHARED_REQUEST_HEADER = 16;
constexpr size_t SHARED_REPLY_HEADER = 20;
constexpr uint32_t SHARED_MAX_MESSAGE = 65536;
// How much longer than its own time-out a station waits for the broker's reply: the broker may
// be serving the other stations first, each of them up to its own time-out. A reply later than
// this is a time-out, and the connection is made again (the late reply is not taken for the
// next call's).
constexpr int SHARED_QUEUE_ALLOWANCE_MS = 60000;

struct SharedRequest {
    SharedOp op = SharedOp::WRITE;
    int addr = 0;
    uint32_t timeout_ms = DEFAULT_TIMEOUT_MS;
    uint32_t max = 0;
    std::string message;
};

inline SharedRequest shared_request(SharedOp op, int addr, std::string message = {},
                                    uint32_t max = 0, uint32_t timeout_ms = DEFAULT_TIMEOUT_MS) {
    SharedRequest r;
    r.op = op;
    r.addr = addr;
    r.message = std::move(message);
    r.max = max;
    r.timeout_ms = timeout_ms;
    return r;
}

// The bytes of one request, and of one reply to it.
std::string encode_request(const SharedRequest &r);
std::string encode_reply(const BusResult &r, const std::string &reply);

// How much of `buf` a whole frame takes: 0 while it is incomplete, -1 when it is malformed.
// On a whole frame, out holds it.
long decode_request(const std::string &buf, SharedRequest &out);
long decode_reply(const std::string &buf, BusResult &out, std::string &reply);

// "PATH": the broker's Unix socket.
std::unique_ptr<Transport> open_shared_transport(const std::string &args, std::string &error);

} // namespace instruments
