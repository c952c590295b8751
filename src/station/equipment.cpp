/*
 * Turns the configuration record into the bench's call style and supply model, and sets the supply
 * up behind a wait box.
 */
#include "station/equipment.h"
#include "instruments/gpib.h"
#include "instruments/psupply.h"
#include "station/config.h"
#include "ui/dialogs.h"

namespace station {

void choose_bench_rows() {
    instruments::use_call_style(CONF.NotePc ? &instruments::NI488_CALLS : &instruments::HPIB_CALLS);
    instruments::use_supply_model(CONF.supply == 0 ? &instruments::HP6632_SUPPLY
                                                   : &instruments::HP3632_SUPPLY);
}

} // namespace station

void SETUP_EQUIP() {
    MSGBOX(" Please wait. Now setting the equipments ! ", PROGRESS_FG, PROGRESS_BG, 0);
    // With Power_s at 0 the box is just shown and cleared.
    if (CONF.Power_s) SETUP_PSUPPLY();
    CLRMSGBOX();
}
