// The pull-down main menu: the main screen, the menu bar and the drop-down that stays open for
// the whole run; and the item drawing shared with the drop-downs.
#include "ui/menus.h"
#include "platform/keys.h"
#include "screen/font.h"
#include "screen/screen.h"
#include "ui/boxes.h"
#include "ui/lcd_panel.h"
#include "ui/ui_kit.h"
#include <algorithm>
#include <cstring>

int16_t UPDATE_MENU = 0;
int chosen_item = -1;

namespace {

constexpr int MAX_ENTRIES = 30;
constexpr int BAR_TOP = 28, BAR_BOTTOM = 54;

int clamp_count(int no) {
    return std::clamp(no, 1, MAX_ENTRIES);
}

// Colours of the items drawn as text.
struct ItemStyle {
    int attr;
    int fg, bg;
};
const ItemStyle ITEM_STYLES[] = {
    {ITEM_NORMAL, 0, 8},
    {ITEM_SELECTED, 15, 0},
    {ITEM_DISABLED, 7, 8},
};

// The next item with `attr` ITEM_NORMAL in the direction `step`, wrapping. The search stops
// after one round: in a drop-down without any selectable item Up and Down leave the highlight
// where it is instead of searching for ever.
int next_selectable(int cur, int step, int no, const int *attr) {
    int i = cur;
    for (int n = 0; n < no; ++n) {
        i = (i + step + no) % no;
        if (attr[i] == ITEM_NORMAL) return i;
    }
    return cur;
}

// A menu-bar title at x: raised with its text in 7 at row 33, or pressed with its text in 0
// one pixel to the right at row text_y.
void draw_title(int x, const char *title, bool pressed, int text_y) {
    const int len = ui::text_len(title);
    PUTFATBOX(x, BAR_TOP, x + scr::CELL_W * len + 6, BAR_BOTTOM, 8,
              pressed ? BOX_SUNKEN : BOX_RAISED);
    ui::set_colours(pressed ? 0 : 7, 8);
    HPRINTFPXY(pressed ? x + 4 : x + 3, pressed ? text_y : 33, "%s", ui::or_empty(title));
}

} // namespace

void PRINTMENU(int x, int y, const char *s, int attr) {
    if (attr == ITEM_SEPARATOR) {
        const int length = scr::CELL_W * ui::text_len(s) + 4;
        HHLINE(x - 2, y + 7, length, WCOLORMAP[7]);
        HHLINE(x - 2, y + 8, length, WCOLORMAP[15]);
        return;
    }
    for (const ItemStyle &st : ITEM_STYLES) {
        if (st.attr != attr) continue;
        ui::set_colours(st.fg, st.bg);
        HPRINTFPXY(x, y, "%s", ui::or_empty(s));
        return;
    }
}

static const char *g_running_item = nullptr;
const char *running_menu_item() {
    return g_running_item;
}
// Names the item while its handler runs, and the outer one again after it (also when the
// handler ends by an exception in a test).
struct RunningItem {
    const char *outer = g_running_item;
    explicit RunningItem(const char *item) { g_running_item = item; }
    ~RunningItem() { g_running_item = outer; }
};

int POPUPMENU(int x, int y, int no, int *cur, const char *const *ss, const char *const *hs,
              const int *attr, const menu_handler_t *func) {
    UPDATE_MENU = 0;
    no = clamp_count(no);
    if (*cur < 0 || *cur >= no) *cur = 0;
    const int x2 = x + scr::CELL_W * ui::longest(ss, no) + 7, y2 = y + scr::CELL_H * no + 7;
    auto item = [&](int i, int style) { PRINTMENU(x + 4, y + 4 + scr::CELL_H * i, ss[i], style); };

    PUT3DBOXE(x, y, x2, y2, 8, 2, BOX_RAISED);
    for (int i = 0; i < no; ++i) item(i, attr[i]);
    item(*cur, ITEM_SELECTED);
    ui::set_colours(0, 8);
    const char *help = hs && hs[*cur] ? hs[*cur] : "";
    HPRINTFPXY(10, CW->height - 23, "%-60sBCCH[ 0] TCH[ 0]", help);

    int key = 0;
    for (bool open = true; open;) {
        const int old = *cur;
        key = ui::wait_key_discarding_handset();
        switch (key) {
        case plat::KEY_UP: *cur = next_selectable(*cur, -1, no, attr); break;
        case plat::KEY_DOWN: *cur = next_selectable(*cur, +1, no, attr); break;
        case plat::KEY_LEFT:
        case plat::KEY_RIGHT: open = false; break;
        case plat::KEY_ENTER:
            if (func && func[*cur]) {
                const int outer = chosen_item; // a handler may open a menu of its own
                chosen_item = *cur;
                RunningItem running(ss[*cur]);
                func[*cur]();
                chosen_item = outer;
            }
            UPDATE_MENU = 1;
            open = false;
            break;
        default: break;
        }
        if (*cur != old) {
            item(old, attr[old]);
            item(*cur, ITEM_SELECTED);
            ui::set_colours(0, 8);
        }
    }
    ui::erase(x, y, x2, y2);
    return key;
}

void PULLDOWNMENU(PulldownMenu_s *menu) {
    const int maxx = CW->width - 1, maxy = CW->height - 1;
    const int no = clamp_count(menu->no);
    if (menu->cur < 0 || menu->cur >= no) menu->cur = 0;

    PUTWINBOX(0, 0, maxx, maxy, 0, 0);
    ui::set_colours(11, 0);
    HPRINTFPXY(35, 8, "%s", ui::or_empty(menu->ts));
    PUTPLANBOX(3, BAR_TOP, maxx - 3, BAR_BOTTOM, 8, 0);
    draw_lcd_panel();

    int title_x[MAX_ENTRIES];
    for (int i = 0, x = 3; i < no; ++i) {
        title_x[i] = x;
        draw_title(x, menu->ms[i], false, 33);
        x += scr::CELL_W * ui::text_len(menu->ms[i]) + 6;
    }
    draw_title(title_x[menu->cur], menu->ms[menu->cur], true, 33);

    for (;;) {
        const int prev = menu->cur;
        SubMenu_s &sm = menu->smenu[prev];
        const int key =
            POPUPMENU(title_x[prev], BAR_BOTTOM, sm.no, &sm.cur, sm.ss, sm.hs, sm.usage, sm.func);
        if (key == plat::KEY_LEFT) menu->cur = prev == 0 ? no - 1 : prev - 1;
        if (key == plat::KEY_RIGHT) menu->cur = prev == no - 1 ? 0 : prev + 1;
        if (menu->cur == prev && !UPDATE_MENU) continue;
        draw_title(title_x[prev], menu->ms[prev], false, 33);
        draw_title(title_x[menu->cur], menu->ms[menu->cur], true, 34);
        UPDATE_MENU = 0;
    }
}
