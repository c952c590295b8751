/*
 * Maps the name in the --bus text to the function that opens that transport. Both open_transport
 * forms end in plat::open_backend; the short one supplies the built-in table, the long one lets
 * the caller pass its own list of kinds.
 */
#include "instruments/transport_select.h"
#include "instruments/shared_bus.h"
#include "instruments/transports.h"

namespace instruments {

namespace {
using plat::Argument;
const TransportKind KINDS[] = {
    {.name = "scpi-tcp",
     .argument = Argument::REQUIRED,
     .open = open_scpi_tcp_transport,
     .usage = "scpi-tcp:HOST:PORT"},
    {.name = "prologix",
     .argument = Argument::REQUIRED,
     .open = open_prologix_transport,
     .usage = "prologix:DEV"},
    {.name = "prologix-tcp",
     .argument = Argument::REQUIRED,
     .open = open_prologix_tcp_transport,
     .usage = "prologix-tcp:HOST:PORT"},
    {.name = "linux-gpib",
     .argument = Argument::OPTIONAL,
     .open = open_linux_gpib_transport,
     .usage = "linux-gpib[:LIBRARY]"},
    {.name = "shared",
     .argument = Argument::REQUIRED,
     .open = open_shared_transport,
     .usage = "shared:PATH"},
};
} // namespace

// The span refers to KINDS without copying it and takes its length from the array, so a new row
// there needs no change here.
const std::span<const TransportKind> TRANSPORT_KINDS = KINDS;
const plat::BackendFamily TRANSPORT_FAMILY = {.what = "bus transport", .name_in_failure = false};

std::unique_ptr<Transport> open_transport(std::span<const TransportKind> kinds,
                                          const std::string &given, std::string &error) {
    return plat::open_backend(kinds, TRANSPORT_FAMILY, given, error);
}

std::unique_ptr<Transport> open_transport(const std::string &given, std::string &error) {
    return open_transport(TRANSPORT_KINDS, given, error);
}

} // namespace instruments
