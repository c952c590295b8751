// The bus backends, one file each, opened from the part of the --bus text after the name.
#pragma once
#include "instruments/transport.h"

namespace instruments {
// "HOST:PORT": a SCPI instrument on a raw socket (LAN instruments, port 5025).
std::unique_ptr<Transport> open_scpi_tcp_transport(const std::string &args, std::string &error);
// A Prologix-style GPIB controller on a tty ("DEV") or a socket ("HOST:PORT").
std::unique_ptr<Transport> open_prologix_transport(const std::string &args, std::string &error);
std::unique_ptr<Transport> open_prologix_tcp_transport(const std::string &args, std::string &error);
// The linux-gpib library (libgpib.so.0, or the path in KVB_LIBGPIB), loaded at run time.
std::unique_ptr<Transport> open_linux_gpib_transport(const std::string &args, std::string &error);
} // namespace instruments
