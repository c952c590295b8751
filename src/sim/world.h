// The simulated bench as the simulated handset sees it: what the simulated supply puts on the
// battery terminals. The simulated supply writes it, the simulated handset reads it.
#pragma once

namespace sim {
struct World {
    double volts = 3.8;    // programmed supply voltage (a bench left on at 3.80 V)
    bool output_on = true; // supply output switched on
};
World &world();
} // namespace sim
