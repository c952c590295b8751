// Bytes as the station's command line: the input split at NUL bytes into at most 64 arguments
// after the program name, parsed as kvbstation parses its own. Whatever the arguments, the
// parse gives a result or names the bad option, and a scale it accepts is 1 to 8.
#include "fuzz_argv.h"
#include "station/options.h"
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    FuzzArgv cl("kvbstation", bytes, size);

    station::Options opt;
    std::string error;
    const bool ok = station::parse_options(cl.argc(), cl.argv.data(), opt, error);
    if (ok ? (opt.scale < 1 || opt.scale > 8) : error.empty()) std::abort();
    return 0;
}
