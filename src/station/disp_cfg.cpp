// The start-up dialog: the version banner, then the settings the operator may change.
#include "station/config.h"
#include "station/config_audit.h"
#include "station/kvb.h"
#include "ui/dialogs.h"
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

constexpr int TC = 15, BC = 4; // every box of the dialog: text 15 on 4
constexpr int HARDVER_MAX = 8;
constexpr int CONTRAST_MAX = 2;
constexpr int MAX_TWO_DIGITS = 99;

bool yes(const char *question, bool preselect_yes) {
    return YESNOBOX(question, preselect_yes ? ANSWER_YES : ANSWER_NO, TC, BC) == ANSWER_YES;
}

// The contrast byte the board test sends for the two stored digits.
int contrast_byte(const char *lcd) {
    const int hi = (unsigned char)lcd[0] & 0x0F;
    const int b1 = (unsigned char)lcd[1];
    const int lo = (b1 < 0x3A ? b1 & 0x0F : b1 - 0x57) & 0x0F;
    return hi * 16 + lo;
}

void set_character_form(char *lcd, const char *digits) {
    lcd[0] = digits[0];
    lcd[1] = digits[1];
    lcd[2] = '\0';
}

// The contrast input box on CONF.Lcd_cont. It proposes the contrast in decimal - the value
// itself for the value form; a held character form ("32" is the byte 0x32) shows as the decimal
// of its byte (50), and a byte above 99, which two digits cannot hold, proposes nothing. An
// entry of one or two decimal digits is stored in the value form; anything else (cancelled,
// empty, not a number) brings back the character form "32".
void ask_contrast() {
    char *lcd = CONF.Lcd_cont;
    const unsigned proposal = (unsigned)contrast_byte(lcd);
    if (proposal <= MAX_TWO_DIGITS)
        std::snprintf(lcd, sizeof CONF.Lcd_cont, "%u", proposal % 100);
    else
        lcd[0] = '\0';
    const bool ok = GETSTRBOX(" Input LCD Contrast ", lcd, CONTRAST_MAX, TC, BC) != 0;
    lcd[2] = '\0';
    const bool digits = std::isdigit((unsigned char)lcd[0]) &&
                        (lcd[1] == '\0' || std::isdigit((unsigned char)lcd[1]));
    if (!ok || !digits) {
        set_character_form(lcd, "32");
    } else if (lcd[1] == '\0') {
        lcd[1] = (char)(lcd[0] - '0');
        lcd[0] = 0;
    } else {
        const int v = (lcd[0] - '0') * 10 + (lcd[1] - '0');
        lcd[0] = (char)(v / 16);
        lcd[1] = (char)(v % 16);
    }
}

} // namespace

void DISP_CFG() {
    std::snprintf(menu_title, MENU_TITLE_SIZE, "%s", VERSION_BANNER);
    CONF.Country = 0;
    CONF.LineBuffer = 0;

    if (!yes(" Want to modify configuration ? ", false)) return;

    if (yes(" Change HardWare Version? ", false)) {
        CONF.hardver[HARDVER_MAX] = '\0';
        if (!GETSTRBOX("  Input HardWare Version  ", CONF.hardver, HARDVER_MAX, TC, BC))
            std::snprintf(CONF.hardver, sizeof CONF.hardver, "%s", "P10-200");
    }

    if (yes(" Board Test Robot Use ? ", false)) AUTOBDFLAG = 1;

    CONF.Power_s = yes(" Do you want to use Power Supply(HP) ? ", CONF.Power_s != 0) ? 1 : 0;
    CONF.NotePc = yes(" Do you want to use GPIB ? ", CONF.NotePc != 0) ? 1 : 0;

    if (yes(" Do you want to write LCD contrast ? ", CONF.WrLcdFlag == 1)) {
        CONF.WrLcdFlag = 1;
        ask_contrast();
    } else {
        CONF.WrLcdFlag = 0;
    }

    if (CONF.Power_s == 1) {
        SUPPLYMENU.cur = CONF.supply == 0 ? 0 : 1; // any other model number is the HP3632
        SELECTPOPUPMENU(&SUPPLYMENU);
        CONF.supply = (int16_t)SUPPLYMENU.cur;
    }

    set_config_change_source("start-up dialog");
    WRITE_TO_CONFIG(&CONF);
    set_config_change_source(nullptr);
}
