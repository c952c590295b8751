// Pull-down main menu, drop-downs, selection pop-ups.
#pragma once
#include <cstdint>

constexpr int ITEM_NORMAL = -105;
constexpr int ITEM_SEPARATOR = -106;
constexpr int ITEM_SELECTED = -107;
constexpr int ITEM_DISABLED = -108;

using menu_handler_t = void (*)();

struct SubMenu_s {
    int no;
    int cur;
    const char *ss[30];
    const char *hs[30];
    int usage[30];
    menu_handler_t func[30];
};

struct PulldownMenu_s {
    int no;
    int cur;
    char *ts;
    const char *ms[30];
    SubMenu_s smenu[30];
};

struct SelectPopupMenu_s {
    int x, y;
    int no;
    int cur;
    int ttc, tbc;
    const char *ts;
    int mtc, mbc;
    int rmtc, rmbc;
    const char *ms[30];
};

extern int16_t UPDATE_MENU;
// The item (its index in its drop-down) whose handler runs now, so one handler can serve
// several items; -1 while no handler runs.
extern int CHOSEN_ITEM;

[[noreturn]] void PULLDOWNMENU(PulldownMenu_s *menu);
int POPUPMENU(int x, int y, int no, int *cur, const char *const *ss, const char *const *hs,
              const int *attr, const menu_handler_t *func);
int SELECTPOPUPMENU(SelectPopupMenu_s *menu);
void PRINTMENU(int x, int y, const char *s, int attr);
void MAKESAMELEN(char *s, int len);
