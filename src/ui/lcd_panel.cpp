#include "ui/lcd_panel.h"
#include "screen/screen.h"
#include "ui/boxes.h"
#include "ui/ui_kit.h"

void ERASE_LCD_PANEL() {
    const int h = CW->height;
    ui::erase(3, h - 129, 150, h - 29);
}

void DRAW_LCD_PANEL() {
    const int h = CW->height;
    PUT3DBOXE(3, h - 129, 150, h - 29, 8, 2, BOX_RAISED);
    ui::set_colours(12, 8);
    HPRINTFPXY(40, h - 121, "LCD Window");
}
