// The main menu record for the procedure tests, so that they link without the rest of the
// station's program entry: weak, so the station's own MENU takes its place whenever its file is
// part of a test program.
#include "station/kvb.h"

__attribute__((weak)) PulldownMenu_s MENU;
