#include "bench/psupply.h"
#include "platform/dos_files.h"
#include "station/config.h"
#include "station/devices.h"
#include "ui/help.h"
#include <string>

namespace station {

void run_startup_steps() {
    // Files named by the operator never replace the station's own.
    for (const std::string &own :
         {std::string(FNAME), std::string(FNAME) + ".tmp", std::string(SBOX.filename)})
        plat::add_station_file(own);
    CHECK_CFG();   // load the configuration file or create it with defaults
    DISP_CFG();    // start-up dialog; writes the version banner into the menu title
    SETUP_EQUIP(); // power supply to 3.80 V, output on (when the station uses it)
}

} // namespace station
