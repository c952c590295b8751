// Pull-down main menu, drop-downs, selection pop-ups.
#pragma once
#include <cstdint>

constexpr int ITEM_NORMAL = -105;
constexpr int ITEM_SEPARATOR = -106;
constexpr int ITEM_SELECTED = -107;
constexpr int ITEM_DISABLED = -108;

using menu_handler_t = void (*)();

// One drop-down of the main menu.
struct SubMenu_s {
    int no;                  // number of items
    int cur;                 // the highlighted item
    const char *ss[30];      // item texts
    const char *hs[30];      // help line of each item, shown in the status bar
    int usage[30];           // ITEM_NORMAL, ITEM_SEPARATOR, ITEM_DISABLED
    menu_handler_t func[30]; // handler of each item; null: choosing it only closes the drop-down
};

// The pull-down main menu.
struct PulldownMenu_s {
    int no;              // number of menu-bar titles
    int cur;             // the open title
    char *ts;            // title of the main screen
    const char *ms[30];  // menu-bar titles
    SubMenu_s smenu[30]; // the drop-down under each title
};

// A selection pop-up (the supply model, the country): a titled box of items.
struct SelectPopupMenu_s {
    int x, y;           // top left corner
    int no;             // number of items
    int cur;            // the highlighted item; the chosen one when it closes
    int ttc, tbc;       // title text and title bar colours
    const char *ts;     // title
    int mtc, mbc;       // item text and background colours
    int rmtc, rmbc;     // colours of the highlighted item
    const char *ms[30]; // item texts
};

// Set when a handler ran: the menu bar is drawn again before the drop-down reopens.
extern int16_t UPDATE_MENU;
// The item (its index in its drop-down) whose handler runs now, so one handler can serve
// several items; -1 while no handler runs.
extern int chosen_item;

// The menu item whose handler runs now (the innermost one), null at the menu.
const char *running_menu_item();

[[noreturn]] void PULLDOWNMENU(PulldownMenu_s *menu);
int POPUPMENU(int x, int y, int no, int *cur, const char *const *ss, const char *const *hs,
              const int *attr, const menu_handler_t *func);
int SELECTPOPUPMENU(SelectPopupMenu_s *menu);
void PRINTMENU(int x, int y, const char *s, int attr);
void MAKESAMELEN(char *s, int len);
