// What the result-file and sleep-log writers are given from outside: the battery calibration
// block and the version text the handset sent back, and the current readings the supply
// reported (any float, NaN, infinities and the overload mark included), formatted into the
// battery result file's record and the sleep log's record.
//
// Input: 8 bytes of the block, 8 of the version (not terminated when all 8 are used), 4 of the
// time of writing (seconds since 1970, as the station's clock gives it), 4 of the baseline
// current, then up to ten readings of 4 bytes (missing ones are 0). What must hold: the
// battery record is eight lines and the sleep record thirteen, each ended with CR LF; a
// reading's text is at most 11 characters; a verdict is 0 or 1.
#include "procedures/result_files.h"
#include "procedures/sleep_current.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

static int crlf_lines(const std::string &record) {
    int n = 0;
    for (size_t i = 0; i < record.size(); ++i) {
        if (record[i] == '\n') {
            if (i == 0 || record[i - 1] != '\r') return -1;
            ++n;
        }
    }
    return !record.empty() && record.back() != '\n' ? -1 : n;
}

template <class T> static T take(const uint8_t *&p, size_t &left) {
    T v{};
    const size_t n = std::min(sizeof v, left);
    std::memcpy(&v, p, n);
    p += n;
    left -= n;
    return v;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    const uint8_t *p = bytes;
    size_t left = size;
    unsigned char block[8], version[8];
    for (unsigned char &b : block) b = take<unsigned char>(p, left);
    for (unsigned char &b : version) b = take<unsigned char>(p, left);
    const time_t when = (time_t)take<uint32_t>(p, left);
    std::tm finish{};
    if (!gmtime_r(&when, &finish)) std::abort();
    const float baseline = take<float>(p, left);
    float values[SLEEP_READINGS];
    int verdicts[SLEEP_READINGS];
    for (int i = 0; i < SLEEP_READINGS; ++i) {
        values[i] = sleep_adjusted(take<float>(p, left), baseline);
        verdicts[i] = sleep_verdict(values[i]);
        char text[SLEEP_TEXT_SIZE];
        sleep_value_text(values[i], text);
        if ((verdicts[i] != 0 && verdicts[i] != 1) || !std::memchr(text, '\0', sizeof text) ||
            std::strlen(text) > 11)
            std::abort();
    }
    if (crlf_lines(battery_record(block, version, finish)) != BATTERY_RECORD_LINES) std::abort();
    if (crlf_lines(sleep_record(values, verdicts, finish)) != 13) std::abort();
    return 0;
}
