// kvb-records' replay and trace views of one run.
#pragma once
#include "records/source.h"
#include <string>

namespace tool {

struct ReplayOptions {
    std::string station; // the station program to run (empty: kvbstation beside kvb-records)
    bool fast = false;   // the handset answers at once
    bool keep = false;   // keep the replay's start directory (its path is printed)
    std::string limits;  // a limits file to judge the run by (empty: the run's own limit set)
};

// Runs the station headless in a start directory of its own, with the run's configuration
// record and calibration file, against the handset, supply and jig of the run's exchange;
// prints the recorded and the replayed steps, measurements and day-file record side by side.
// 0: they agree; 1: they differ, or the run cannot be replayed (error says why).
int replay_run(records::Source &src, const std::string &uuid, const ReplayOptions &o);

// The run's exchange in the trace format, and the exchange with the steps between its lines.
int print_trace(records::Source &src, const std::string &uuid);
int print_trace_with_steps(records::Source &src, const std::string &uuid);

} // namespace tool
