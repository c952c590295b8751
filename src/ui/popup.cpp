// The selection pop-up: a modal list with a title bar from which the operator picks one entry.
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "screen/font.h"
#include "screen/screen.h"
#include "ui/geometry.h"
#include "ui/menus.h"
#include "ui/ui_kit.h"
#include <algorithm>
#include <cstring>

namespace {

void draw_entry(const SelectPopupMenu_s &m, int i, bool highlighted) {
    ui::set_colours(highlighted ? m.rmtc : m.mtc, highlighted ? m.rmbc : m.mbc);
    HPRINTFPXY(m.x + 7, m.y + 33 + scr::CELL_H * i, "%s", ui::or_empty(m.ms[i]));
}

} // namespace

int SELECTPOPUPMENU(SelectPopupMenu_s *menu) {
    const int no = std::clamp(menu->no, 1, 30);
    if (menu->cur < 0 || menu->cur >= no) menu->cur = 0;
    const int len = ui::longest(menu->ms, no);
    const int x1 = menu->x, y1 = menu->y;
    const int x2 = x1 + scr::CELL_W * len + 13, y2 = y1 + scr::CELL_H * no + 39;

    ui::dialog_frame(x1, y1, x2, y2, y1 + 31, menu->tbc);
    ui::set_colours(menu->ttc, menu->tbc);
    HPRINTFPXY(ui::centred_between(x1, x2, ui::text_len(menu->ts)), y1 + 11, "%s",
               ui::or_empty(menu->ts));
    for (int i = 0; i < no; ++i) draw_entry(*menu, i, false);
    draw_entry(*menu, menu->cur, true);

    int key = 0;
    while (key != plat::KEY_ENTER && key != plat::KEY_ESC) {
        const int old = menu->cur;
        key = GETXCH();
        switch (key) {
        case plat::KEY_PGUP: menu->cur = 0; break;
        case plat::KEY_PGDN: menu->cur = no - 1; break;
        case plat::KEY_UP: menu->cur = old == 0 ? no - 1 : old - 1; break;
        case plat::KEY_DOWN: menu->cur = old == no - 1 ? 0 : old + 1; break;
        default: break;
        }
        if (menu->cur != old) {
            draw_entry(*menu, old, false);
            draw_entry(*menu, menu->cur, true);
        }
    }
    ui::erase(x1, y1, x2, y2);
    return key;
}
