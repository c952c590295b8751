#include "platform/dos_files.h"
#include "procedures/result_files.h"
#include "records/limits.h"
#include "station/config.h"
#include "station/devices.h"
#include "station/equipment.h"
#include "station/records_setup.h"
#include "ui/help.h"
#include <string>

namespace station {

void run_startup_steps() {
    // Files named by the operator never replace the station's own.
    for (const std::string &own :
         {std::string(FNAME), std::string(FNAME) + ".tmp", std::string(SBOX.filename),
          std::string(RECORDS_FILE), std::string(RECORDS_FILE) + "-wal",
          std::string(RECORDS_FILE) + "-shm", std::string(RECORDS_LOCK_FILE),
          std::string(records::LIMITS_FILE)})
        plat::add_station_file(own);
    // SQLite holds these open: no file of the operator's may be read from them either.
    for (const char *side : {"", "-wal", "-shm", "-journal"})
        plat::add_held_file(std::string(RECORDS_FILE) + side);
    plat::dos_save_remove_leftover(FNAME); // what a configuration save killed half-way left
    open_records();                        // test records, before any settings change or run
    install_settings();
    CHECK_CFG();         // load the configuration file or create it with defaults
    DISP_CFG();          // start-up dialog; writes the version banner into the menu title
    choose_bench_rows(); // the call style and supply model the dialog left
    MAKEDIRFILE();       // result directories and the day's battery result file
    SETUP_EQUIP();       // power supply to 3.80 V, output on (when the station uses it)
}

} // namespace station
