// Every backend the station can be started with, chosen here from one table per interface:
// the rows of the lower layers and the simulated equipment's rows, which only the station
// adds. --help and the "unknown ..." errors list the same tables.
//
// Ownership, the same for all five interfaces (handset port, jig ports, bus transport,
// speaker, presenter): the station owns every backend it opens, for the whole run, and
// installs a plain pointer; the layers below use what is installed and never own or delete
// it. Nothing installed means the interface's null backend (no port, NullIoPorts, no
// transport, NullSpeaker, no presenter).
#pragma once
#include "instruments/transport_select.h"
#include "platform/ioport.h"
#include "platform/serial.h"
#include <memory>
#include <span>
#include <string>

namespace station {

std::span<const plat::SerialKind> serial_kinds(); // DEV, tcp:HOST:PORT, sim
// none, ioport[:BASE], tcp:HOST:PORT, sim, replay:SOURCE
std::span<const plat::IoPortsKind> jig_kinds();
// sim, replay:SOURCE, scpi-tcp, prologix, prologix-tcp, linux-gpib
std::span<const instruments::TransportKind> bus_kinds();

// The handset port --handset names. On failure null, with error naming it.
std::unique_ptr<plat::SerialDevice> open_handset_port(const std::string &given, std::string &error);
// The jig ports --jig names. On failure null, with error naming them.
std::unique_ptr<plat::IoPorts> open_jig_ports(const std::string &given, std::string &error);
// Opens the bus transport --bus names and installs it; the station keeps it for the run (the
// one installed before is closed). False with error set, the installed transport unchanged.
bool select_bus(const std::string &given, std::string &error);

} // namespace station
