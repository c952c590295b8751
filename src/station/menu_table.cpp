// The main menu: three pull-downs, their items, help lines and handlers. Handlers that are not
// part of the station yet are null: choosing them only closes and reopens the drop-down.
#include "procedures/battery_cal.h"
#include "procedures/board_test.h"
#include "procedures/procedures.h"
#include "procedures/sleep_current.h"
#include "station/kvb.h"
#include "ui/help.h"

// The title until DISP_CFG() writes the version banner over it. MENU.ts points at this buffer, so
// the new text shows without touching the table; it has to stay writable and within
// MENU_TITLE_SIZE.
char menu_title[MENU_TITLE_SIZE] = "KVB-Z730 B'd Test PGM";

// One-letter names keep each row of item kinds short enough to compare with the labels above it.
constexpr int N = ITEM_NORMAL;
constexpr int S = ITEM_SEPARATOR;

// Each pull-down starts with its item count, followed by four parallel lists: labels, help lines,
// kinds and handlers. An item is one index across all four, so adding or moving one means changing
// every list and the count. In the first pull-down index 3 is B'D & BATT, kind N, handler
// LCA_BOARD; index 2 is a separator with an empty help line and a null handler. BATTERY serves the
// first seven items of its pull-down and takes no argument, so the handler entry alone does not
// tell them apart.
PulldownMenu_s MENU = {
    3,
    0,
    menu_title,
    {" PRODUCTION ", " Battery ", " CHANGE CFG "},
    {
        {7,
         0,
         {" TEST  MODE ", " RESET MOB. ", " ---------- ", " B'D & BATT ", " ---------- ",
          " HELP       ", " EXIT       "},
         {"See the communicating PC with Mobile.", "Reset the Mobile.", "",
          "Write all data to e2prom and Test Baseband, Memory..", "", "About this program.",
          "Exit the test program. Good Bye. Thanks."},
         {N, N, S, N, S, N, N},
         {TESTMODE, RESET, nullptr, LCA_BOARD, nullptr, HELP, EXITMENU}},
        {8,
         0,
         {" initialize analog  ", " ADC value read     ", " Download data file ",
          " batt data input    ", " Upload data file   ", " TA state read      ",
          " Battery Cal Only   ", " Manual Battery Cal "},
         {" initialize analog command to handset ", " ADC value read ",
          " Download battery calibration data and store to file ",
          " battery calibration data store update ",
          " Upload battery calibration data file and store to NVR ", " TA state read ",
          " Battery Calibration Only", " Manual Battery Calibration "},
         {N, N, N, N, N, N, N, N},
         {BATTERY, BATTERY, BATTERY, BATTERY, BATTERY, BATTERY, BATTERY, MANUAL_BATT}},
        {7,
         0,
         {" Country       ", " Input H/W     ", " Input PN      ", " Sleep Curr    ",
          " B'd LCA off   ", " LCD contrast  ", " Write H/W ver "},
         {" Change Country mode", " Change Hard ware version mode ", " Change Product number mode",
          " Sleep mode current check", " Board Test LCA flag off", " Change LCD contrast",
          " Write H/W version "},
         {N, N, N, N, N, N, N},
         {SELECTCOUNTRY, CHANGE_VER, CHANGE_PN, CURR_SLEEP, BDTESTLCA, CHANGE_LCD, WRHWVERSION}},
    },
};
