// Choosing the GPIB transport from the command line (--bus).
#pragma once
#include <string>

namespace bench {
// Opens and installs the transport named on the command line ("sim", "scpi-tcp:HOST:PORT", "prologix:DEV",
// "prologix-tcp:HOST:PORT", "linux-gpib"). False with error set (naming the transport or
// device) when it cannot be used.
bool select_transport(const std::string &given, std::string &error);
} // namespace bench
