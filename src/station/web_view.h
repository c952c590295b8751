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
// The token --http-control gives: the text itself, or for "@FILE" the first line of FILE (kept
// out of the process list), its trailing blanks and CR cut. False with error naming the file
// when it cannot be read or its first line holds no token.
bool control_token(const std::string &given, std::string &token, std::string &error);

} // namespace station
