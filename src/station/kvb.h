// Program entry, main menu, exit handler and the field-input hook.
#pragma once
#include "ui/menus.h"

extern PulldownMenu_s MENU;
constexpr int MENU_TITLE_SIZE = 68;
extern char menu_title[MENU_TITLE_SIZE]; // MENU.ts points here
// The supply-model pop-up of the start-up dialog: item 0 HP6632, item 1 HP3632 (CONF.supply).
extern SelectPopupMenu_s SUPPLYMENU;

int MAIN(int argc, char **argv);
// One-call initialisation of the screen: 640x480x16, palette, WCOLORMAP, black screen, the
// field-input hook.
void HAN_INIT();
int HOOKHGETDATA(int *Keycodep, unsigned char *str);
void EXITMENU();
