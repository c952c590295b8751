#include "station/equipment.h"
#include "bench/gpib.h"
#include "bench/psupply.h"
#include "station/config.h"
#include "ui/dialogs.h"

namespace station {

void choose_bench_rows() {
    bench::use_call_dialect(CONF.NotePc ? &bench::NI488_CALLS : &bench::HPIB_CALLS);
    bench::use_supply_model(CONF.supply == 0 ? &bench::HP6632_SUPPLY : &bench::HP3632_SUPPLY);
}

} // namespace station

void SETUP_EQUIP() {
    MSGBOX(" Please wait. Now setting the equipments ! ", PROGRESS_FG, PROGRESS_BG, 0);
    if (CONF.Power_s) SETUP_PSUPPLY();
    CLRMSGBOX();
}
