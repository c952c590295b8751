/*
 * Holds the station's configuration record, which starts zeroed, and builds the default one that
 * fresh_config() starts from.
 */
#include "platform/version.h"
#include "station/config.h"
#include "station/kvb.h"
#include <cstring>

config CONF = {};
const char *FNAME = "KVBZ730.CFG";
const char VERSION_BANNER[] = "KVB-Z730 B'd Test PGM Ver " KVB_VERSION " ";

SelectPopupMenu_s SUPPLYMENU = {
    250,
    180,
    2,
    0,
    15,
    4,
    "  Power supply  ",
    0,
    8,
    15,
    0,
    {"     HP6632     ", "     HP3632     "},
};

config default_config() {
    // Fields not set below stay zero: Power_s, NotePc and supply are 0, so no supply, HP-IB calls,
    // HP6632.
    config c = {};
    const int16_t imei[9] = {8, 0x5A, 0x02, 0x20, 0x98, 0x09, 0, 0, 0};
    for (int i = 0; i < 9; ++i) c.bcd[i] = imei[i];
    std::memcpy(c.hardver, "MVT1.100", sizeof c.hardver);
    c.Lcd_cont[0] = '3';
    c.Lcd_cont[1] = '2';
    c.Lcd_cont[2] = '\0';
    return c;
}
