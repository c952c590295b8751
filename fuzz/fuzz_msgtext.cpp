// Arbitrary decoder output into the message-text functions, and the text into the message log
// window, which cuts it into its rows.
//
// The first byte chooses the text the lines go into (MSG_BUFF, or a 256-byte scratch text held
// in a heap block of exactly that size, so a write past it is caught), whether the window
// waits (then the scripted keys of fuzz_station.h scroll it) and where the lines come from:
//  - a handset response decoded as the transactions decode it (command, length, error, data);
//  - pieces of the input, split at NUL bytes, appended with MSG_SCATPRINTF in the forms the
//    decoders use ("%s", "label: %s", "%-12s%d") and with MSG_STRCAT, each of any length and
//    holding any byte, '|' and control characters included.
// After every append the text must still end inside its buffer; then MSGSCROLLWINDOW shows
// it. The window draws on the station's surface: a slow target, run for a named time.
#include "fuzz_station.h"
#include "link/commands.h"
#include "ui/msgtext.h"
#include "ui/msgwindow.h"
#include <cstring>
#include <memory>
#include <string>

static fuzzst::Station *station;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    station = new fuzzst::Station;
    return 0;
}

static void check_ends_inside(const char *text, size_t cap) {
    if (!std::memchr(text, '\0', cap)) std::abort();
}

static void append_pieces(char *text, size_t cap, const uint8_t *bytes, size_t size) {
    size_t i = 0;
    int form = 0;
    while (i < size) {
        const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(bytes + i, 0, size - i));
        const size_t end = nul ? (size_t)(nul - bytes) : size;
        const std::string piece(reinterpret_cast<const char *>(bytes + i), end - i);
        const size_t before = strnlen(text, cap);
        switch (form++ % 4) {
        case 0: MSG_SCATPRINTF(text, "%s", piece.c_str()); break;
        case 1: MSG_SCATPRINTF(text, "Hardware version : %s", piece.c_str()); break;
        case 2: MSG_SCATPRINTF(text, "%-12s%d", piece.c_str(), (int)piece.size()); break;
        case 3: MSG_STRCAT(text, piece.c_str()); break;
        }
        check_ends_inside(text, cap);
        // A line is appended whole or not at all, and never longer than 53 characters.
        const size_t after = strnlen(text, cap);
        if (after < before || after - before > 54) std::abort();
        i = end + 1;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    station->reset();
    if (size == 0) return 0;
    const uint8_t mode = bytes[0];
    ++bytes;
    --size;
    const size_t keys = fuzzst::take_keys(bytes, size);
    bytes += keys;
    size -= keys;

    auto scratch = std::make_unique<MsgBuffer<256>>(); // the text ends the heap block
    char *text = (mode & 1) ? scratch->text() : MSG_BUFF;
    const size_t cap = (mode & 1) ? scratch->size() : MSG_BUFF_SIZE;
    text[0] = 0;

    if (mode & 2) {
        auto data = std::make_unique<unsigned char[]>(RESPONSE_BUFFER_SIZE);
        const size_t n = size >= 3 ? std::min<size_t>(size - 3, RESPONSE_BUFFER_SIZE) : 0;
        if (n) std::memcpy(data.get(), bytes + 3, n);
        if (size >= 3)
            DISPLAY_COMMAND_DATA(bytes[0], data.get(), bytes[1], bytes[2],
                                 reinterpret_cast<unsigned char *>(text));
        check_ends_inside(text, cap);
    } else {
        append_pieces(text, cap, bytes, size);
    }

    AUTOBDFLAG = (mode & 4) ? 0 : 1; // in jig mode the window closes at once
    MSGSCROLLWINDOW(text);
    AUTOBDFLAG = 1;
    station->reset();
    return 0;
}
