/*
 * Defines flags shared by the UI code, zero at start.
 */
#include "ui/dialogs.h"
#include "ui/menus.h"

int16_t AUTOBDFLAG = 0;
int16_t UPDATE_MENU = 0;
