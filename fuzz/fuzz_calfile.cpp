// Bytes as calibration files: as "def.cal" into the NVR reader, and as a battery calibration
// file into the battery reader. The blocks are heap buffers of their exact sizes (178 and 8
// bytes), so a write past either is caught. Files live in a private temporary directory.
#include "fuzz_station.h"
#include "procedures/calfiles.h"
#include "ui/msgtext.h"
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

static fuzzst::Station *station;
// In memory where there is a tmpfs: a run costs the parsing, not the disk.
static char work_dir[] = "/dev/shm/kvb-fuzz-calfile-XXXXXX";
static char fallback_dir[] = "/tmp/kvb-fuzz-calfile-XXXXXX";
static const char *dir_made;
constexpr const char *BATT_FILE = "batt.cal";

static void remove_work_dir() {
    std::remove(DEFAULT_CAL_FILE);
    std::remove(BATT_FILE);
    if (chdir("/") == 0) rmdir(dir_made);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    station = new fuzzst::Station;
    dir_made = mkdtemp(work_dir);
    if (!dir_made) dir_made = mkdtemp(fallback_dir);
    if (!dir_made || chdir(dir_made) != 0) std::abort();
    std::atexit(remove_work_dir);
    return 0;
}

static void write_file(const char *name, const uint8_t *bytes, size_t size) {
    FILE *f = std::fopen(name, "wb");
    if (!f) std::abort();
    if (size) std::fwrite(bytes, 1, size, f);
    std::fclose(f);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    station->reset();

    write_file(DEFAULT_CAL_FILE, bytes, size);
    auto cal = std::make_unique<unsigned char[]>(NVR_BLOCK_SIZE);
    unsigned char length = 0;
    if (UNMSG_PARSE_CALIBRATION_DATA_FIL(cal.get(), &length) && length != NVR_BLOCK_SIZE &&
        length != NVR_BLOCK_SIZE_GSM900)
        std::abort();

    write_file(BATT_FILE, bytes, size);
    auto batt = std::make_unique<unsigned char[]>(BATT_BLOCK_SIZE);
    fuzzst::next_file_name = BATT_FILE;
    MSG_BUFF[0] = 0;
    length = 0;
    if (PARSE_BATT_CALIBRATION_DATA_FILE(batt.get(), &length,
                                         reinterpret_cast<unsigned char *>(MSG_BUFF)) &&
        length != BATT_BLOCK_SIZE)
        std::abort();
    station->reset();
    return 0;
}
