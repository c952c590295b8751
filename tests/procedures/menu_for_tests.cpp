// The main menu record for the procedure tests while the station's own definition is not part
// of the build: weak, so the station's definition takes its place once it is linked in.
#include "station/kvb.h"

__attribute__((weak)) PulldownMenu_s MENU;
