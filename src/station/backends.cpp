/*
 * Builds the tables of backends for the handset port, the jig ports and the bus, and opens the one
 * a given text names. Each table joins a lower layer's rows with simulated ones; the jig and bus
 * tables also get a replay row, which loads a recorded exchange and builds a backend from it.
 * Opened ports are handed to the caller, while select_bus keeps the transport and installs a plain
 * pointer to it.
 */
#include "station/backends.h"
#include "instruments/ni488.h"
#include "records/exchange.h"
#include "sim/jig.h"
#include "sim/replay.h"
#include "sim/sim_serial.h"
#include "sim/sim_supply.h"

namespace station {

namespace {

// "replay:SOURCE": the equipment's side of a recorded run, from a trace file or a run in a
// records database (read here, above the simulated equipment, which only gets the lines).
const char *const REPLAY_USAGE = "replay:SOURCE"; // a trace file, RECORDS:UUID

// The recorded lines are read first, and a failed read returns null before any backend is built.
// The jig and bus rows share this body and differ only in the open function and in who, the label
// for the replay's reports.
template <class Backend>
std::unique_ptr<Backend> open_replay(const std::string &source, std::string &error,
                                     std::unique_ptr<Backend> (*open)(const std::string &,
                                                                      sim::ReplayReport),
                                     const char *who) {
    std::string trace;
    if (!records::read_exchange_source(source, trace, error)) return nullptr;
    return open(trace, sim::stderr_report(who));
}

const plat::IoPortsKind JIG_REPLAY_KIND = {
    .name = "replay",
    .argument = plat::Argument::REQUIRED,
    .open =
        [](const std::string &source, std::string &error) {
            return open_replay<plat::IoPorts>(source, error, sim::open_jig_replay,
                                              "kvbstation: jig replay");
        },
    .usage = REPLAY_USAGE,
};

const instruments::TransportKind BUS_REPLAY_KIND = {
    .name = "replay",
    .argument = plat::Argument::REQUIRED,
    .open =
        [](const std::string &source, std::string &error) {
            return open_replay<instruments::Transport>(source, error, sim::open_bus_replay,
                                                       "kvbstation: bus replay");
        },
    .usage = REPLAY_USAGE,
};

const plat::IoPortsKind STATION_JIG_KINDS[] = {sim::JIG_KIND, JIG_REPLAY_KIND};
const instruments::TransportKind STATION_BUS_KINDS[] = {sim::BUS_KIND, BUS_REPLAY_KIND};

} // namespace

std::span<const plat::SerialKind> serial_kinds() {
    // Static because the returned span only points at the rows: they are built on the first call
    // and must outlive it.
    static const auto kinds = plat::with_rows(plat::SERIAL_KINDS, {&sim::SERIAL_KIND, 1});
    return kinds;
}

std::span<const plat::IoPortsKind> jig_kinds() {
    static const auto kinds =
        plat::with_rows(plat::IOPORTS_KINDS, std::span<const plat::IoPortsKind>(STATION_JIG_KINDS));
    return kinds;
}

std::span<const instruments::TransportKind> bus_kinds() {
    // The station's rows are passed first here, the reverse of the other two tables.
    static const auto kinds =
        plat::with_rows(std::span<const instruments::TransportKind>(STATION_BUS_KINDS),
                        instruments::TRANSPORT_KINDS);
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
    static std::unique_ptr<instruments::Transport> bus; // for the run
    std::unique_ptr<instruments::Transport> t =
        instruments::open_transport(bus_kinds(), given, error);
    // Leaves before the reset, so the transport in use is neither reset nor replaced.
    if (!t) return false;
    ni488_reset();
    // Install before the assignment to bus: that assignment destroys the previous transport, which
    // would otherwise still be the installed one.
    instruments::install_transport(t.get());
    bus = std::move(t);
    return true;
}

} // namespace station
