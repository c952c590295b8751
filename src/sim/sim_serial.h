// The in-process simulated handset as a serial device ("--handset sim"): what the station
// writes goes to the handset model, what the model answers is waiting to be read at once.
// The handset is powered by the simulated supply (sim::world()): while its output is off, or
// below HandsetOptions::min_volts, the handset hears nothing and answers nothing.
#pragma once
#include "platform/serial.h"
#include "sim/handset.h"
#include <memory>

namespace sim {

// The options every in-process handset follows (faults, ADC curve). Tests and the demo change
// them before or while the station runs.
HandsetOptions &handset_options();
void reset_handset_options(); // back to the defaults

// A new in-process handset port (with a fresh handset behind it).
std::unique_ptr<plat::SerialDevice> open_sim_serial();

// The "sim" row of the handset ports.
extern const plat::SerialKind SERIAL_KIND;
// The handset behind the most recently opened in-process port that is still open, or null.
HandsetModel *active_handset();

} // namespace sim
