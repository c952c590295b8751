// Choosing the GPIB transport from the command line (--bus).
#pragma once
#include "instruments/transport.h"
#include "platform/backend_kind.h"
#include <string>

namespace instruments {
// The kinds of bus transport: "scpi-tcp:HOST:PORT", "prologix:DEV", "prologix-tcp:HOST:PORT",
// "linux-gpib[:LIBRARY]", "shared:PATH" (a bus broker's socket; the station adds "sim").
using TransportKind = plat::BackendKind<Transport>;
extern const std::span<const TransportKind> TRANSPORT_KINDS;
extern const plat::BackendFamily TRANSPORT_FAMILY; // "bus transport"

// Opens the transport `given` names, from `kinds`. Null with error set (naming the transport
// or device) when it cannot be used.
std::unique_ptr<Transport> open_transport(std::span<const TransportKind> kinds,
                                          const std::string &given, std::string &error);
// The same from TRANSPORT_KINDS.
std::unique_ptr<Transport> open_transport(const std::string &given, std::string &error);
} // namespace instruments
