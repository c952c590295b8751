// The LCD window panel at the lower left of the main screen. The viewers overlap it: they
// erase it before they open and draw it again after they close.
#pragma once

void ERASE_LCD_PANEL();
void DRAW_LCD_PANEL();
