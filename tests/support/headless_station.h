// The station program run headless in a fresh start directory, keys from a script, with its
// screen log and an exit snapshot in that directory.
#pragma once
#include "support/process.h"
#include "support/screen_log.h"

struct HeadlessStation {
    TempDir dir;
    // Writes keys as the key script and runs the station on the simulated handset and bus.
    ProcResult run(const std::string &keys, const std::vector<std::string> &extra = {},
                   double timeout_s = 60);
    std::vector<LogLine> log() const;
};
