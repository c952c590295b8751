// The link of a bus transport to its instrument or controller over a descriptor (TCP socket or
// tty): a reconnecting stream (platform/reconnecting_stream.h), whole writes and line reads
// each bounded by a time-out, and what losing the stream means on the bus. The stream is
// opened again at the transport's next operation.
#pragma once
#include "instruments/transport.h"
#include "platform/reconnecting_stream.h"
#include <string>

namespace instruments {

struct BusLink {
    plat::ReconnectingStream stream;
    // What an unusable stream means on the bus: an unreachable instrument, or no controller.
    BusError lost_error = BusError::NO_LISTENER;
};

// The bus result of a stream operation: a time-out is the instrument's silence, a lost stream
// the link's lost_error (the stream is closed, so the next call reopens it).
BusResult stream_result(BusLink &link, plat::WaitResult s, long count);
// Reads one reply line of at most max bytes (a longer one is cut, without the end mark).
BusResult read_reply(BusLink &link, size_t max, int timeout_ms, std::string &reply);

constexpr int CONNECT_TIMEOUT_MS = 3000;
// Whether host_port is HOST:PORT with a port from 1 to 65535; error says why not, naming it.
bool tcp_target_valid(const std::string &host_port, std::string &error);
// A connection the peer closed is a failed call, found out before the call uses it and just
// after it wrote: the stream is dropped (the next call connects again). A connection just made
// is given FRESH_CLOSE_LOOK_MS for a peer that accepts and closes at once.
constexpr int FRESH_CLOSE_LOOK_MS = 50;
bool peer_has_closed(BusLink &link, int look_ms = 0);
// A connected TCP socket to HOST:PORT (CONNECT_TIMEOUT_MS), or -1 with error set naming it.
int open_tcp_target(const std::string &host_port, std::string &error);
// A tty in raw mode (115200 8N1, no flow control), or -1 with error set naming the device.
int open_tty_target(const std::string &path, std::string &error);

} // namespace instruments
