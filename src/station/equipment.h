// The bench equipment as the configuration has it: the rows the bench is handed, and the
// start-up set-up of the supply.
#pragma once

namespace station {
// Hands the bench the call style (CONF.NotePc: 1 NI-488.2, 0 HP-IB) and the supply model
// (CONF.supply: 0 HP6632, any other value HP3632) of the configuration. Called after the
// start-up dialog and after every change of either setting.
void choose_bench_rows();
} // namespace station

// Start-up step: "please wait" box, the supply set-up when CONF.Power_s is set, box cleared.
void SETUP_EQUIP();
