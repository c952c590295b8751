// Bytes as the configuration file, loaded by CHECK_CFG and then read by the start-up dialog.
//
// The input starts with the operator's keys (fuzz_station.h: a count and one byte per key);
// the rest is the file, of any length. After the scripted keys every box is answered with Esc.
// The dialog proposes the hardware version and the contrast from what the file held, so its
// reading of those fields is covered too. What must hold whatever the file: the text fields
// end inside their fields, the file is saved with exactly the record's bytes, and Country and
// LineBuffer are 0 in memory.
#include "fuzz_station.h"
#include "station/config.h"
#include "station/kvb.h"
#include <cstring>
#include <sys/stat.h>

static fuzzst::Station *station;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    station = new fuzzst::Station;
    fuzzst::enter_work_dir("config", {FNAME});
    return 0;
}

static bool ends_inside(const char *field, size_t size) {
    return std::memchr(field, '\0', size) != nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    station->reset();
    const size_t keys = fuzzst::take_keys(bytes, size);
    fuzzst::write_file(FNAME, bytes + keys, size - keys);

    CONF = config{};
    AUTOBDFLAG = 0;
    SUPPLYMENU.cur = 0;
    CHECK_CFG();
    DISP_CFG();

    if (!ends_inside(CONF.lastfile, sizeof CONF.lastfile) ||
        !ends_inside(CONF.hardver, sizeof CONF.hardver) ||
        !ends_inside(CONF.Lcd_cont, sizeof CONF.Lcd_cont) || CONF.Country != 0 ||
        CONF.LineBuffer != 0)
        std::abort();
    struct stat st {};
    if (::stat(FNAME, &st) != 0 || st.st_size != (off_t)CONFIG_SIZE) std::abort();
    station->reset();
    return 0;
}
