#include "ui/scroll_view.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "screen/font.h"
#include "screen/screen.h"
#include "ui/boxes.h"
#include "ui/dialogs.h"
#include "ui/geometry.h"
#include "ui/menus.h"
#include "ui/ui_kit.h"
#include <cstring>

namespace {

enum ViewAction { VIEW_NONE, VIEW_CLOSE, VIEW_BACK, VIEW_ON };

struct KeyAction {
    int key;
    ViewAction action;
};

// PgUp and PgDn move by one row, exactly like Up and Down.
constexpr KeyAction VIEW_KEYS[] = {
    {plat::KEY_ESC, VIEW_CLOSE}, {plat::KEY_UP, VIEW_BACK}, {plat::KEY_PGUP, VIEW_BACK},
    {plat::KEY_DOWN, VIEW_ON},   {plat::KEY_PGDN, VIEW_ON},
};

ViewAction action_of(int key, bool enter_closes) {
    if (key == plat::KEY_ENTER) return enter_closes ? VIEW_CLOSE : VIEW_NONE;
    for (const KeyAction &k : VIEW_KEYS)
        if (k.key == key) return k.action;
    return VIEW_NONE;
}

int text_y(const ScrollView_s *v, int k) {
    return v->y1 + 28 + scr::CELL_H * k;
}

// Row i at screen row k; rows after the last one stay empty.
void draw_row(const ScrollView_s *v, int i, int k) {
    if (i < 0 || i >= v->n) return;
    ui::set_colours(v->mtc, v->mbc);
    HPRINTFPXY(v->x1 + 10, text_y(v, k), "%s", v->rows + (size_t)i * v->row_size);
}

// The thumb is 17 * pn - 33 - n pixels high; a text too long for one pixel per row gets none
// (its box would turn upside down and reach above the window).
void draw_scroll_bar(const ScrollView_s *v) {
    const int x2 = v->x2, y1 = v->y1, y2 = v->y2;
    PUTPLANBOX(x2 - 23, y1 + 26, x2 - 3, y2 - 27, 0, 0);
    PUT3DBOXE(x2 - 23, y1 + 26, x2 - 3, y1 + 46, 8, 1, BOX_RAISED);
    PUT3DBOXE(x2 - 23, y2 - 47, x2 - 3, y2 - 27, 8, 1, BOX_RAISED);
    const int g = 17 * v->pn - 7 - v->n;
    const int top = y1 + 47 + v->cur, bottom = y1 + 20 + g + v->cur;
    if (bottom >= top) PUT3DBOX(x2 - 22, top, x2 - 4, bottom, 8, 1, BOX_RAISED);
}

void draw_legend(const ScrollView_s *v) {
    HSETOUTPUTMODE(&PUTORFONT16);
    ui::set_colours(4, 8);
    HPRINTFPXY(v->x1 + 20, v->y2 - 20, "%s", v->legend_keys);
    ui::set_colours(9, 8);
    HPRINTFPXY(v->x1 + 20, v->y2 - 20, "%s", v->legend_names);
    HSETOUTPUTMODE(&PUTFONT16);
}

void draw_view(const ScrollView_s *v) {
    PUTWINBOX(v->x1, v->y1, v->x2, v->y2, v->tbc, v->mbc);
    draw_scroll_bar(v);
    ui::set_colours(v->ttc, v->tbc);
    HPRINTFPXY(ui::centred_between(v->x1, v->x2, ui::text_len(v->ts)), v->y1 + 6, "%s",
               ui::or_empty(v->ts));
    draw_legend(v);
    for (int k = 0; k < v->pn; ++k) draw_row(v, v->cur + k, k);
}

// One row back (dir -1) or on (dir +1): the thumb column moves one pixel with the view, the
// text area 16 pixels against it, and the row that comes into view is written.
void scroll_one(ScrollView_s *v, int dir) {
    using scroll_fn = void (*)(int, int, int, int, int);
    const scroll_fn thumb = dir < 0 ? HSCROLLPXY : HBACKSCROLLPXY;
    const scroll_fn text = dir < 0 ? HBACKSCROLLPXY : HSCROLLPXY;
    v->cur += dir;
    CW->backcolor = (int16_t)WCOLORMAP[0];
    thumb(v->x2 - 22, v->y1 + 47, v->x2 - 4, v->y2 - 48, 1);
    ui::set_colours(v->mtc, v->mbc);
    text(v->x1 + 10, v->y1 + 28, v->x2 - 30, text_y(v, v->pn), 16);
    const int k = dir < 0 ? 0 : v->pn - 1;
    draw_row(v, v->cur + k, k);
}

} // namespace

void fit_row(char *row, int width) {
    MAKESAMELEN(row, width);
    const size_t l = std::strlen(row);
    if (l > 0 && row[l - 1] == '\n') row[l - 1] = 0;
}

void show_scroll_view(ScrollView_s *v) {
    if (v->cur < 0) v->cur = 0;
    draw_view(v);
    for (;;) {
        if (v->closes_in_jig_mode && AUTOBDFLAG) break;
        const ViewAction a = action_of(GETXCH(), v->enter_closes);
        if (a == VIEW_CLOSE) break;
        if (a == VIEW_BACK && v->cur > 0) scroll_one(v, -1);
        if (a == VIEW_ON && v->cur < v->n - v->pn) scroll_one(v, +1);
    }
    HSOLIDBARPXY(v->x1, v->y1, v->x2, v->y2, WCOLORMAP[0]);
}
