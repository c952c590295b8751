/*
 * Runs the built station program with scripted keys and simulated devices, and parses the screen
 * log that the run leaves in the same directory.
 */
#include "support/headless_station.h"

ProcResult HeadlessStation::run(const std::string &keys, const std::vector<std::string> &extra,
                                double timeout_s) {
    // The key script has to be complete before the program starts, as the program gets only its
    // path.
    write_file(dir.file("keys"), keys);
    std::vector<std::string> args = {"--dir",        dir.path,
                                     "--display",    "headless",
                                     "--keys",       dir.file("keys"),
                                     "--screen-log", dir.file("screen.log"),
                                     "--snapshot",   dir.file("shot.png"),
                                     "--handset",    "sim",
                                     "--bus",        "sim"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(built_program("kvbstation"), args, timeout_s);
}

std::vector<LogLine> HeadlessStation::log() const {
    return parse_log(read_file(dir.file("screen.log")));
}
