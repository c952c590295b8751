#include "bench/psupply.h"
#include "procedures/result_files.h"
#include "station/config.h"
#include "station/devices.h"

namespace station {

void run_startup_steps() {
    install_settings();
    CHECK_CFG();   // load the configuration file or create it with defaults
    DISP_CFG();    // start-up dialog; writes the version banner into the menu title
    MAKEDIRFILE(); // result directories and the day's battery result file
    SETUP_EQUIP(); // power supply to 3.80 V, output on (when the station uses it)
}

} // namespace station
