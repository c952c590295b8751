// The jig port backends behind open_ioports(). The station addresses the card by its fixed
// port numbers (platform/jig.h).
#pragma once
#include "platform/ioport.h"
#include "platform/jig.h"

namespace plat {

// x86 port I/O: output at base, input at base + 1.
std::unique_ptr<IoPorts> open_x86_ioports(int base, std::string &error);
// The line protocol over TCP: "OUT 0xHH\n"; "IN\n" answered by one line with a number.
std::unique_ptr<IoPorts> open_tcp_ioports(const std::string &host_port, std::string &error);
} // namespace plat
