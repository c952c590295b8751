// The browser view as the station wires it: the server started from the command line, the
// surface handed over from the wait when it changed, the page's keys as a key source.
#pragma once
#include "station/options.h"
#include <string>

namespace station {

// Starts the server when --http was given, with its handlers in the wait and the records'
// run-ended event. False with error set when it cannot be served or
// the options do not go together. `script_keys`: keys come only from a key script.
bool start_web_view(const Options &opt, bool script_keys, std::string &error);
void stop_web_view();
// What the station is doing, for the status message: "testing" (a run is open), "waiting" (a
// run is open and the station waits for the operator's key), after a run its verdict "passed",
// "failed" or "aborted", and "idle" before the first run.
const char *station_state();

} // namespace station
