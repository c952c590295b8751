// The TCP jig's line replies: the station reads the jig's input port as the board test's jig
// loop does (IN, a reply line holding a number) between writes of its output port, over a
// connection to the peer of fuzz_peer.h.
//
// Input: one byte of choices (bits 0-1: how many reads, 1 to 4; bit 3 whether the peer hangs
// up when its answers are used up), then the peer's chunks.
#include "fuzz_peer.h"
#include "fuzz_station.h"
#include "platform/ioport.h"
#include "platform/jig.h"
#include <memory>

static fuzzst::Station *station;
static fuzzst::Peer *peer;
static std::unique_ptr<plat::IoPorts> jig;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    station = new fuzzst::Station;
    peer = new fuzzst::Peer;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    station->reset();
    if (size == 0) return 0;
    const uint8_t choices = bytes[0];
    plat::install_event_pump(peer);
    // The ports go on over the connection of the last run; after a hang-up they connect anew.
    if (!peer->start(bytes + 1, size - 1,
                     (choices & 8) ? fuzzst::Peer::AtEnd::HANG_UP
                                   : fuzzst::Peer::AtEnd::END_LINE) ||
        !jig) {
        jig.reset();
        std::string error;
        jig = plat::open_ioports("tcp:" + peer->target, error);
        if (!jig) std::abort(); // the listener is always there at the start of a run
    }
    const int reads = 1 + (choices & 3);
    jig->out(JIG_OUT_PORT, JIG_READY);
    for (int i = 0; i < reads; ++i) (void)jig->in(JIG_IN_PORT);
    jig->out(JIG_OUT_PORT, JIG_IDLE);
    plat::install_event_pump(nullptr);
    station->reset();
    return 0;
}
