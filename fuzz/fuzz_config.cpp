// Bytes as the configuration file, loaded by CHECK_CFG and then read by the start-up dialog.
//
// The input starts with the operator's keys (fuzz_station.h: a count and one byte per key);
// the rest is the file, of any length. After the scripted keys every box is answered with Esc.
// The dialog proposes the hardware version and the contrast from what the file held, so its
// reading of those fields is covered too, texts without their terminating zero included. What
// must hold whatever the file: the file holds exactly the record last saved (as loaded, or as
// the dialog left it), and Country and LineBuffer are 0 in memory.
#include "fuzz_station.h"
#include "station/config.h"
#include "station/kvb.h"
#include <cstdio>
#include <cstring>

static fuzzst::Station *station;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    station = new fuzzst::Station;
    fuzzst::enter_work_dir("config", {FNAME});
    return 0;
}

// The file holds exactly the record as it was saved last.
static bool saved_as(const config &c) {
    unsigned char on_file[CONFIG_SIZE + 1];
    FILE *f = std::fopen(FNAME, "rb");
    if (!f) return false;
    const size_t n = std::fread(on_file, 1, sizeof on_file, f);
    std::fclose(f);
    return n == CONFIG_SIZE && std::memcmp(on_file, &c, CONFIG_SIZE) == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    station->reset();
    const size_t keys = fuzzst::take_keys(bytes, size);
    fuzzst::write_file(FNAME, bytes + keys, size - keys);

    CONF = config{};
    AUTOBDFLAG = 0;
    SUPPLYMENU.cur = 0;
    CHECK_CFG();
    const config loaded = CONF;
    DISP_CFG();

    // Saved by CHECK_CFG as loaded, or at the end of the dialog as edited.
    if (CONF.Country != 0 || CONF.LineBuffer != 0 || !(saved_as(CONF) || saved_as(loaded)))
        std::abort();
    station->reset();
    return 0;
}
