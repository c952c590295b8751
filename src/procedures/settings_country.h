// The country/operator selection: three selection pop-ups of 15 items each, chained through
// their item 0, and the banner that names the chosen country in the title bar.
#pragma once
#include "ui/menus.h"

constexpr int COUNTRY_ITEMS = 15;       // items of each country pop-up
constexpr int COUNTRY_ITEM_LEN = 22;    // two blanks, the label, blanks to fill
constexpr int COUNTRY_VALUES = 45;      // stored values 0 .. 44
constexpr int COUNTRY_MENU_1_BASE = 15; // COUNTRYMENU_1 stores 15 + its item
constexpr int COUNTRY_MENU_2_BASE = 30; // COUNTRYMENU_2 stores 30 + its item

extern SelectPopupMenu_s COUNTRYMENU;
extern SelectPopupMenu_s COUNTRYMENU_1;
extern SelectPopupMenu_s COUNTRYMENU_2;

// The banner's fixed text; the label of the stored value follows it.
extern const char COUNTRY_BANNER_TEXT[];
constexpr int COUNTRY_BANNER_X = 35;
constexpr int COUNTRY_BANNER_Y = 8;

// Banner label of a stored value: the 13-character (one 14) label of a named country, or
// "Default    " for every other value, out-of-range ones included.
const char *country_label(int value);
