// The LCD contrast command. The contrast is two hexadecimal digits, high then low, each held as
// its character or (as the start-up dialog stores them) as its value 0-15; the board test reads
// the low four bits of the high digit and the low digit's character or value.
#include "procedures/procedures.h"
#include "procedures/station_settings.h"
#include "ui/dialogs.h"
#include <cstring>

namespace {

constexpr int BOX_CHARS = 3; // the box takes three characters; the field holds two
constexpr char HEX_DIGITS[] = "0123456789abcdef";

// The proposal: each digit held as a value is shown as its character.
void proposal_of(const char *lcd, char (&text)[BOX_CHARS + 1]) {
    std::memset(text, 0, sizeof text);
    for (int i = 0; i < LCD_CONT_SIZE - 1; ++i) {
        const unsigned char c = (unsigned char)lcd[i];
        text[i] = c < 16 ? HEX_DIGITS[c] : (char)c;
    }
}

} // namespace

// The typed characters replace the field when one or two were entered and something changed;
// the field is left as it was after Esc, an empty entry, the proposal taken unchanged (a digit
// held as a value stays so), or three characters (which do not fit: a failure box says so).
// The record is saved in every case.
void CHANGE_LCD() {
    char *lcd = station_settings.Lcd_cont;
    char proposal[BOX_CHARS + 1];
    proposal_of(lcd, proposal);
    char text[BOX_CHARS + 1];
    std::memcpy(text, proposal, sizeof text);

    GETSTRBOX("Input LCD contrast", text, BOX_CHARS, 15, 4);
    const size_t typed = strnlen(text, BOX_CHARS);
    if (typed == (size_t)BOX_CHARS) {
        MSGBOX(" FAIL..  LCD contrast takes two digits ", FAILURE_FG, FAILURE_BG, 1);
    } else if (typed > 0 && std::strcmp(text, proposal) != 0) {
        std::memset(lcd, 0, LCD_CONT_SIZE);
        std::memcpy(lcd, text, typed);
    }
    station_settings.save();
}
