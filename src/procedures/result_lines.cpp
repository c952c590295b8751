/*
 * Prints a step's text and its verdict on one line, changing the current window's text colour
 * between the pieces.
 */
#include "procedures/result_lines.h"
#include "screen/font.h"
#include "screen/screen.h"
#include "ui/ui_kit.h"
#include <cstdint>

namespace {
void set_fore(int colour) {
    CW->forecolor = (int16_t)WCOLORMAP[colour];
}
} // namespace

void HBPRINTF(int x, int y, const char *str, unsigned char flag) {
    const char *text = ui::or_empty(str);
    set_fore(0);
    HPRINTFPXY(x, y, "%s ", text);
    const int verdict_x = x + scr::CELL_W * ui::text_len(text) + 16;
    if (flag) {
        set_fore(12);
        HPRINTFPXY(verdict_x, y, ": OK  ");
    } else {
        set_fore(9);
        // Both verdicts are six characters wide, so either fully overprints the other.
        HPRINTFPXY(verdict_x, y, ": FAIL");
    }
    set_fore(0);
}
