// The LCD window panel at the lower left of the main screen. The viewers overlap it: they
// erase it before they open and draw it again after they close.
#include "screen/screen.h"
#include "ui/boxes.h"
#include "ui/help.h"

void ERASE_LCD_PANEL() {
    const int h = CW->height;
    HSOLIDBARPXY(3, h - 129, 150, h - 29, WCOLORMAP[0]);
}

void DRAW_LCD_PANEL() {
    const int h = CW->height;
    PUT3DBOXE(3, h - 129, 150, h - 29, 8, 2, BOX_RAISED);
    CW->forecolor = (int16_t)WCOLORMAP[12];
    CW->backcolor = (int16_t)WCOLORMAP[8];
    HPRINTFPXY(40, h - 121, "LCD Window");
}
