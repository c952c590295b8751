/*
 * Stores the station's hardware-version text in the handset and reads it back, one link request
 * each, with a nonzero result meaning success.
 */
#include "procedures/hw_version.h"
#include "link/transactions.h"
#include "procedures/station_settings.h"
#include <cstring>

namespace {
constexpr int HARDVER_CHARS = HARDVER_SIZE - 1;
} // namespace

bool write_hw_version(unsigned char *downlinkdata) {
    unsigned char text[HARDVER_CHARS] = {};
    // Bounded, so a setting without a terminator cannot overrun `text`; an empty one gives length
    // 0.
    const size_t length = strnlen(STATION_SETTINGS.hardver, HARDVER_CHARS);
    std::memcpy(text, STATION_SETTINGS.hardver, length);
    return MOBILUNUSEMSGGETDATACOM("Store serial number", HandsetCommand::STORE_SERIAL_NUMBER, text,
                                   downlinkdata, (unsigned char)length) != 0;
}

bool read_hw_version(unsigned char request, unsigned char *downlinkdata) {
    // Length 1: the parameter itself is the whole request block.
    return MOBILUNUSEMSGGETDATACOM("Read serial number", HandsetCommand::READ_SERIAL_NUMBER,
                                   &request, downlinkdata, 1) != 0;
}
