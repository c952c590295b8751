#include "bench/psupply.h"
#include "station/config.h"
#include "station/devices.h"
#include "station/records_setup.h"

namespace station {

void run_startup_steps() {
    open_records(); // test records, before any settings change or run
    CHECK_CFG();    // load the configuration file or create it with defaults
    DISP_CFG();     // start-up dialog; writes the version banner into the menu title
    SETUP_EQUIP();  // power supply to 3.80 V, output on (when the station uses it)
}

} // namespace station
