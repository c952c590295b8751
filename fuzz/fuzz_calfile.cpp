// Bytes as calibration files: as "def.cal" into the NVR reader, and as a battery calibration
// file into the battery reader. The blocks are heap buffers of their exact sizes (178 and 8
// bytes), so a write past either is caught. Files live in a private working directory.
#include "fuzz_station.h"
#include "procedures/calfiles.h"
#include "ui/msgtext.h"
#include <memory>

static fuzzst::Station *station;
constexpr const char *BATT_FILE = "batt.cal";

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    station = new fuzzst::Station;
    fuzzst::enter_work_dir("calfile", {DEFAULT_CAL_FILE, BATT_FILE});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    station->reset();

    fuzzst::write_file(DEFAULT_CAL_FILE, bytes, size);
    auto cal = std::make_unique<unsigned char[]>(NVR_BLOCK_SIZE);
    unsigned char length = 0;
    if (UNMSG_PARSE_CALIBRATION_DATA_FIL(cal.get(), &length) && length != NVR_BLOCK_SIZE &&
        length != NVR_BLOCK_SIZE_GSM900)
        std::abort();

    fuzzst::write_file(BATT_FILE, bytes, size);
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
