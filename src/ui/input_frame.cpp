/*
 * Draws a text input box, prompt above and entry field below; the returned frame carries the
 * rectangle and the window's earlier colours, which closing needs.
 */
#include "ui/input_frame.h"
#include "screen/font.h"
#include "screen/screen.h"
#include "ui/boxes.h"
#include "ui/geometry.h"
#include "ui/ui_kit.h"

InputFrame_s open_input_frame(const char *s, int n, int tc, int bc) {
    InputFrame_s f;
    f.saved_fore = CW->forecolor;
    f.saved_back = CW->backcolor;
    // The width leaves 10 pixels on either side of n characters, matching the cursor's start at x1
    // + 10.
    f.x1 = ((CW->width - 1) - scr::CELL_W * n) / 2 - 5;
    f.y1 = (CW->height - 31) / 2;
    f.x2 = f.x1 + scr::CELL_W * n + 20;
    f.y2 = f.y1 + 60;
    ui::dialog_frame(f.x1, f.y1, f.x2, f.y2, f.y1 + 30, bc);
    PUT3DBOXE(f.x1 + 6, f.y1 + 30, f.x2 - 6, f.y2 - 6, 8, 1, BOX_RAISED);
    ui::set_colours(tc, bc);
    HPRINTFPXY(ui::centred_between(f.x1, f.x2, ui::text_len(s)), f.y1 + 11, "%s", ui::or_empty(s));
    ui::set_colours(7, 8);
    HGOTOPXY(f.x1 + 10, f.y1 + 35);
    return f;
}

// Also called alone by GETSTRBOX when it gives up and leaves the box drawn.
void restore_input_frame_colours(const InputFrame_s &f) {
    CW->forecolor = f.saved_fore;
    CW->backcolor = f.saved_back;
}

void close_input_frame(const InputFrame_s &f) {
    restore_input_frame_colours(f);
    ui::erase(f.x1, f.y1, f.x2, f.y2);
}
