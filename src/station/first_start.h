// What a start directory gets at its first start: the help file the package ships, and with
// --demo a configuration that switches the simulated supply on.
#pragma once
#include "station/config.h"
#include <string>

namespace station {

// The directory of the files the package ships (KVB.HLP, the sample def.cal):
// share/kvb-station beside the program's bin/ directory. Empty when the program does not run
// from an installed tree (a build directory), so a build never copies anything.
std::string shipped_data_dir();

// Copies the shipped KVB.HLP into the current (start) directory when it has none (looked up
// as DOS looks up names). A copy that fails is said on stderr and the station goes on; the
// HELP item then reports the missing file as always. A def.cal is never copied: it is the
// line's own calibration data.
void provide_help_file();

// With --demo, a start directory without a configuration starts with the power supply
// switched on (the simulated one answers), so the first board test passes.
void use_demo_defaults();
// The record a start directory without KVBZ730.CFG starts with.
config fresh_config();

} // namespace station
