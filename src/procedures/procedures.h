// Menu handlers of the production procedures: each takes no argument, runs to completion and
// returns to the menu.
#pragma once

void TESTMODE(); // link check with the handset, shown in the message log window
void BATTERY();  // items 0 to 6 of the Battery pull-down, the chosen one (CHOSEN_ITEM)
