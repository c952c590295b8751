// Menu handlers of the production procedures: each takes no argument, runs to completion and
// returns to the menu.
#pragma once

void TESTMODE(); // link check with the handset, shown in the message log window
void BATTERY();  // items 0 to 6 of the Battery pull-down, the chosen one (chosen_item)

// Station settings commands (the settings they change: procedures/station_settings.h).
void RESET();         // power cycle of the handset at 3.80 V
void SELECTCOUNTRY(); // chooses the country/operator, shows the banner, saves
void CHANGE_VER();    // edits the hardware version, saves
void CHANGE_PN();     // returns at once
void BDTESTLCA();     // sets or clears the automation-jig flag for this run
void CHANGE_LCD();    // edits the LCD contrast, saves
void WRHWVERSION();   // writes the hardware version into the handset and reads it back
