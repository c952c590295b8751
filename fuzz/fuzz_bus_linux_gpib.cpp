// What the linux-gpib library answers - status words, error codes, counts, descriptors and
// reply bytes - into the linux-gpib transport, the call styles and CURR_MEAS's conversion. The
// library is fuzzgpib (fuzz/gpiblib), which answers every call from the input; the station
// loads it as it loads libgpib.so.0, afresh for every input.
//
// Input: one byte of choices (bit 0 the call style, NI-488.2 or HP-IB; bit 1 the supply
// model), then the library's answers.
#include "fuzz_station.h"
#include "instruments/gpib.h"
#include "instruments/ni488.h"
#include "instruments/psupply.h"
#include "instruments/transport.h"
#include "instruments/transports.h"
#include "station/config.h"
#include <dlfcn.h>

static fuzzst::Station *station;
static void (*library_input)(const uint8_t *, size_t);

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    station = new fuzzst::Station;
    void *lib = dlopen(FUZZGPIB_PATH, RTLD_NOW | RTLD_LOCAL); // kept loaded for the whole run
    if (!lib) std::abort();
    library_input =
        reinterpret_cast<void (*)(const uint8_t *, size_t)>(dlsym(lib, "fuzzgpib_input"));
    if (!library_input) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    station->reset();
    if (size == 0) return 0;
    const uint8_t choices = bytes[0];
    library_input(bytes + 1, size - 1);
    std::string error;
    std::unique_ptr<instruments::Transport> t =
        instruments::open_linux_gpib_transport(FUZZGPIB_PATH, error);
    if (!t) std::abort();
    instruments::install_transport(t.get());
    ni488_reset();
    CONF.NotePc = choices & 1;
    CONF.supply = (choices >> 1) & 1;

    INITHPIBPORT();
    CURR_MEAS();
    ERROR_HANDLE(instruments::gpib_local(), instruments::gpib_local_name());

    instruments::install_transport(nullptr);
    library_input(nullptr, 0);
    station->reset();
    return 0;
}
