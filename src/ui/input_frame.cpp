#include "ui/input_frame.h"
#include "screen/screen.h"
#include "ui/boxes.h"
#include "ui/geometry.h"

InputFrame_s OPEN_INPUT_FRAME(const char *s, int n, int tc, int bc) {
    InputFrame_s f;
    f.saved_fore = CW->forecolor;
    f.saved_back = CW->backcolor;
    f.x1 = ((CW->width - 1) - 8 * n) / 2 - 5;
    f.y1 = (CW->height - 31) / 2;
    f.x2 = f.x1 + 8 * n + 20;
    f.y2 = f.y1 + 60;
    PUT3DBOXE(f.x1, f.y1, f.x2, f.y2, 8, 1, BOX_RAISED);
    PUT3DBOX(f.x1 + 5, f.y1 + 5, f.x2 - 5, f.y2 - 5, 8, 1, BOX_SUNKEN);
    PUT3DBOXE(f.x1 + 6, f.y1 + 6, f.x2 - 6, f.y1 + 30, bc, 1, BOX_RAISED);
    PUT3DBOXE(f.x1 + 6, f.y1 + 30, f.x2 - 6, f.y2 - 6, 8, 1, BOX_RAISED);
    CW->forecolor = (int16_t)WCOLORMAP[tc & 0x0F];
    CW->backcolor = (int16_t)WCOLORMAP[bc & 0x0F];
    HPRINTFPXY(CENTRED_TEXT_X(f.x1, f.x2, s), f.y1 + 11, "%s", s ? s : "");
    CW->forecolor = (int16_t)WCOLORMAP[7];
    CW->backcolor = (int16_t)WCOLORMAP[8];
    HGOTOPXY(f.x1 + 10, f.y1 + 35);
    return f;
}

void CLOSE_INPUT_FRAME(const InputFrame_s &f) {
    CW->forecolor = f.saved_fore;
    CW->backcolor = f.saved_back;
    HSOLIDBARPXY(f.x1, f.y1, f.x2, f.y2, WCOLORMAP[0]);
}
