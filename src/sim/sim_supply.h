// The simulated bench supply behind the "sim" bus: one instrument at GPIB address 5 (or at each
// address the bus is given, each with its own state and readings: a PC's sockets) that
// understands both command languages of the station's supplies (HP6632 compatibility commands
// and HP3632 SCPI). What it puts on its terminals goes into sim::world(), where the simulated
// handset sees it; a current query is answered with the handset's current draw. With a
// baseline, the first readings are those of the bench before the handset is inserted (what
// flows through the jig alone), every later one the handset's own draw.
#pragma once
#include "instruments/transport.h"
#include "platform/backend_kind.h"
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct SimSupply {
    // Set-up of the simulation (kept by reset()).
    int address = 5;
    double load_amps = 0.008;                // what the handset draws (about 8 mA asleep)
    double noise_amps = 0.00015;             // each reading is off by at most this much
    double baseline_amps = 0.0;              // what the bench draws before the handset is inserted
    int baseline_readings = 0;               // readings still taken before the handset is inserted
    bool silent = false;                     // takes commands but never answers a query
    std::optional<std::string> current_text; // set: every current query is answered so

    // The instrument's own state.
    double volts = 0.0;
    double current_limit = 0.0;
    bool output_on = false;
    bool remote = false;
    bool compatibility = false;        // HP6632 compatibility language selected
    int errors = 0;                    // commands it did not understand since reset()
    std::vector<std::string> received; // every command, in order (split at ';')
    std::deque<std::string> replies;   // answers waiting to be read
    uint32_t noise_state = 1;

    void reset(); // power-on state; the set-up fields stay
    void receive(const std::string &message);
    double reading(); // the present current reading in amperes
};

// The supply at the bus's first address: the one whose terminals the simulated handset sees.
SimSupply &sim_supply();
// The supplies at the bus's other addresses (a bus shared by several stations), in the order
// given; the first one's settings, their own state and readings.
std::vector<SimSupply> &more_sim_supplies();
// The supply at bus address addr, or null when none is there.
SimSupply *sim_supply_at(int addr);

// Readings of one measurement of the station: a baseline set on the "sim" bus lasts that long.
constexpr int SIM_BASELINE_READINGS = 10;

// The "sim" row of the bus transports: "sim[:current=AMPS][,baseline=AMPS][,address=N[+N...]]"
// (address: the supplies' bus addresses, 0-30, 5 when not given).
extern const plat::BackendKind<instruments::Transport> BUS_KIND;
std::unique_ptr<instruments::Transport> open_sim_transport(const std::string &args,
                                                           std::string &error);

} // namespace sim
