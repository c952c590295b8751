#include "station/backends.h"
#include "bench/ni488.h"
#include "sim/jig.h"
#include "sim/sim_serial.h"
#include "sim/sim_supply.h"

namespace station {

std::span<const plat::SerialKind> serial_kinds() {
    static const auto kinds = plat::with_rows(plat::SERIAL_KINDS, {&sim::SERIAL_KIND, 1});
    return kinds;
}

std::span<const plat::IoPortsKind> jig_kinds() {
    static const auto kinds = plat::with_rows(plat::IOPORTS_KINDS, {&sim::JIG_KIND, 1});
    return kinds;
}

std::span<const bench::TransportKind> bus_kinds() {
    static const auto kinds = plat::with_rows({&sim::BUS_KIND, 1}, bench::TRANSPORT_KINDS);
    return kinds;
}

std::unique_ptr<plat::SerialDevice> open_handset_port(const std::string &given,
                                                      std::string &error) {
    return plat::open_backend(serial_kinds(), plat::SERIAL_FAMILY, given, error);
}

std::unique_ptr<plat::IoPorts> open_jig_ports(const std::string &given, std::string &error) {
    return plat::open_backend(jig_kinds(), plat::IOPORTS_FAMILY, given, error);
}

bool select_bus(const std::string &given, std::string &error) {
    static std::unique_ptr<bench::Transport> bus; // for the run
    std::unique_ptr<bench::Transport> t = bench::open_transport(bus_kinds(), given, error);
    if (!t) return false;
    ni488_reset();
    bench::install_transport(t.get());
    bus = std::move(t);
    return true;
}

} // namespace station
