// The configuration fields the settings commands work on, and the one save they go through.
#include "procedures/station_settings.h"
#include "station/config.h"
#include "station/devices.h"

namespace station {

static_assert(sizeof CONF.hardver == HARDVER_SIZE && sizeof CONF.Lcd_cont == LCD_CONT_SIZE);

void install_settings() {
    station_settings = {
        .Power_s = [] { return (int)CONF.Power_s; },
        .Country = [] { return (int)CONF.Country; },
        .set_Country = [](int value) { CONF.Country = (int16_t)value; },
        .hardver = CONF.hardver,
        .Lcd_cont = CONF.Lcd_cont,
        .save = [] { WRITE_TO_CONFIG(&CONF); },
        .WrLcdFlag = [] { return (int)CONF.WrLcdFlag; },
        .BL501 = [] { return (int)CONF.BL501; },
    };
}

} // namespace station
