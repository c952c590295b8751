// Bus replies for the fuzz targets of the bus transports: the station's transport talks to the
// peer of fuzz_peer.h; for every input the station opens the supply's device in the call style the
// input chooses, takes the ten current readings of CURR_MEAS (each a query, then a reply the
// peer makes from the input) and returns the supply to local control.
//
// Input: one byte of choices (bit 0 the call style, NI-488.2 or HP-IB; bit 1 the supply
// model, HP6632 or HP3632; bit 2 whether the peer hangs up when its answers are used up), then
// the peer's chunks.
#pragma once
#include "fuzz_peer.h"
#include "fuzz_station.h"
#include "instruments/gpib.h"
#include "instruments/ni488.h"
#include "instruments/psupply.h"
#include "instruments/transport.h"
#include "station/config.h"

namespace fuzzst {

using TransportOpener = std::unique_ptr<instruments::Transport> (*)(const std::string &,
                                                                    std::string &);

// The longest any read may wait: the peer answers at once, so only a fault in this harness
// would make a run wait at all.
constexpr int GUARD_TIMEOUT_MS = 200;

inline std::unique_ptr<instruments::Transport> transport; // the station's, kept between runs

inline void run_bus_input(Station &station, Peer &peer, TransportOpener open, const uint8_t *bytes,
                          size_t size) {
    station.reset();
    if (size == 0) return;
    const uint8_t choices = bytes[0];
    plat::install_event_pump(&peer);
    // A transport goes on over the connection of the last run; after a hang-up a new one
    // connects.
    if (!peer.start(bytes + 1, size - 1,
                    (choices & 4) ? Peer::AtEnd::HANG_UP : Peer::AtEnd::END_LINE) ||
        !transport) {
        instruments::install_transport(nullptr);
        std::string error;
        transport = open(peer.target, error);
        if (!transport) std::abort(); // the peer always listens at the start of a run
        instruments::install_transport(transport.get());
    }
    ni488_reset();
    CONF.NotePc = choices & 1;
    CONF.supply = (choices >> 1) & 1;

    INITHPIBPORT();
    instruments::bus_set_timeout_ms(GUARD_TIMEOUT_MS);
    CURR_MEAS();
    ERROR_HANDLE(instruments::gpib_local(), instruments::gpib_local_name());

    plat::install_event_pump(nullptr);
    station.reset();
}

} // namespace fuzzst
