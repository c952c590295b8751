// Bytes as the station's command line: the input split at NUL bytes into at most 64 arguments
// after the program name, parsed as kvbstation parses its own. Whatever the arguments, the
// parse gives a result or names the bad option, and a scale it accepts is 1 to 8.
#include "station/options.h"
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    constexpr size_t MAX_ARGS = 64;
    std::vector<std::string> args{"kvbstation"};
    std::string cur;
    for (size_t i = 0; i < size && args.size() <= MAX_ARGS; ++i) {
        if (bytes[i] == 0) {
            args.push_back(cur);
            cur.clear();
        } else {
            cur += (char)bytes[i];
        }
    }
    if (args.size() <= MAX_ARGS && !cur.empty()) args.push_back(cur);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    station::Options opt;
    std::string error;
    const bool ok = station::parse_options((int)args.size(), argv.data(), opt, error);
    if (ok ? (opt.scale < 1 || opt.scale > 8) : error.empty()) std::abort();
    return 0;
}
