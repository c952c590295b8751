// The simulated bench as the simulated handset sees it: what the simulated supply puts on the
// battery terminals. The simulated supply writes it, the simulated handset reads it.
#pragma once

namespace sim {
struct World {
    double volts = 0.0;     // programmed supply voltage
    bool output_on = false; // supply output switched on
};
World &world();
} // namespace sim
