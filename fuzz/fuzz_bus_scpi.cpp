// A raw SCPI reply stream (the scpi-tcp transport: an instrument on a socket) into the line
// reader, the call styles' reply handling and CURR_MEAS's conversion (fuzz_bus.h).
#include "fuzz_bus.h"
#include "instruments/transports.h"

static fuzzst::Station *station;
static fuzzst::Peer *peer;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    station = new fuzzst::Station;
    peer = new fuzzst::Peer;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    fuzzst::run_bus_input(*station, *peer, instruments::open_scpi_tcp_transport, bytes, size);
    return 0;
}
