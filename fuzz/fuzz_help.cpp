// Bytes as the help file, read by the HELP item's viewer and laid out in its window.
//
// The input starts with the operator's keys (fuzz_station.h): moves through the rows before
// the viewer is closed with Esc; the rest is the file "KVB.HLP". The viewer draws on the
// station's surface, so each run renders a window: a slow target, run for a named time.
#include "fuzz_station.h"
#include "ui/help.h"

static fuzzst::Station *station;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    station = new fuzzst::Station;
    fuzzst::enter_work_dir("help", {SBOX.filename});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    station->reset();
    const size_t keys = fuzzst::take_keys(bytes, size);
    fuzzst::write_file(SBOX.filename, bytes + keys, size - keys);
    // The viewer waits for Esc in jig mode too; both modes read the file alike.
    AUTOBDFLAG = (int16_t)(size & 1);
    HELP();
    if (SBOX.cur != 0) std::abort(); // the viewer opens on the first row every time
    station->reset();
    return 0;
}
