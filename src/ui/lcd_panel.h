// The LCD window panel at the lower left of the main screen. The viewers overlap it: they
// erase it before they open and draw it again after they close.
#pragma once

void erase_lcd_panel();
void draw_lcd_panel();
