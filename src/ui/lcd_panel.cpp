/*
 * Erases and redraws one rectangle placed from the window's bottom edge; both functions must use
 * the same corners.
 */
#include "ui/lcd_panel.h"
#include "screen/screen.h"
#include "ui/boxes.h"
#include "ui/ui_kit.h"

void erase_lcd_panel() {
    const int h = CW->height;
    ui::erase(3, h - 129, 150, h - 29);
}

void draw_lcd_panel() {
    const int h = CW->height;
    PUT3DBOXE(3, h - 129, 150, h - 29, 8, 2, BOX_RAISED);
    ui::set_colours(12, 8);
    HPRINTFPXY(40, h - 121, "LCD Window");
}
