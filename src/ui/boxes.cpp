/*
 * Draws outlined, filled and bevelled rectangles, building the larger shapes from the simpler ones
 * up to a whole window frame. Both corners belong to the box, and later strokes paint over earlier
 * ones, so the order of the calls decides which colour an edge or corner keeps.
 */
#include "ui/boxes.h"
#include "screen/screen.h"

// Uses c as given, so callers look it up in WCOLORMAP first; the other box functions take a colour
// number and do that themselves. The + 1 counts both ends: x from 10 to 20 is 11 pixels.
void PUTRECBOX(int x1, int y1, int x2, int y2, int c) {
    HHLINE(x1, y1, x2 - x1 + 1, c);
    HHLINE(x1, y2, x2 - x1 + 1, c);
    HVLINE(x1, y1, y2 - y1 + 1, c);
    HVLINE(x2, y1, y2 - y1 + 1, c);
}

// The outline comes second because the fill covers the edge pixels too. The mask keeps the index
// within 0 to 15, so 17 selects colour 1.
void PUTPLANBOX(int x1, int y1, int x2, int y2, int cc, int ec) {
    HSOLIDBARPXY(x1, y1, x2, y2, WCOLORMAP[cc & 0x0F]);
    PUTRECBOX(x1, y1, x2, y2, WCOLORMAP[ec & 0x0F]);
}

// The bevel of a 3D box: dark edges first, then the light ones, which stop short of the far
// edges so the dark edge keeps the bottom-left and top-right corner pixels.
static void bevel(int x1, int y1, int x2, int y2, int t, int u) {
    int light = WCOLORMAP[15], dark = WCOLORMAP[7];
    if (u == BOX_SUNKEN) {
        light = WCOLORMAP[7];
        dark = WCOLORMAP[15];
    }
    for (int i = 0; i < t; ++i) {
        HHLINE(x1, y2 - i, x2 - x1 + 1, dark);
        HVLINE(x2 - i, y1, y2 - y1 + 1, dark);
    }
    // Each light line is one pixel shorter than the last, which gives a slanted joint: with x from
    // 0 to 10 and t = 2, the top row is light over 0 to 9 and the next over 0 to 8.
    for (int i = 0; i < t; ++i) {
        HHLINE(x1, y1 + i, x2 - x1 - i, light);
        HVLINE(x1 + i, y1, y2 - y1 - i, light);
    }
}

void PUT3DBOX(int x1, int y1, int x2, int y2, int c, int t, int u) {
    HSOLIDBARPXY(x1, y1, x2, y2, WCOLORMAP[c & 0x0F]);
    bevel(x1, y1, x2, y2, t, u);
}

// The bevel is moved in by one pixel on each side so that the outline in colour 0 stays visible
// around it.
void PUT3DBOXE(int x1, int y1, int x2, int y2, int c, int t, int u) {
    PUTPLANBOX(x1, y1, x2, y2, c, 0);
    bevel(x1 + 1, y1 + 1, x2 - 1, y2 - 1, t, u);
}

void PUTFATBOX(int x1, int y1, int x2, int y2, int c, int u) {
    const int W = x2 - x1, H = y2 - y1;
    const int c0 = WCOLORMAP[0], c7 = WCOLORMAP[7], c8 = WCOLORMAP[8], c15 = WCOLORMAP[15];
    const int face = WCOLORMAP[c & 0x0F];
    // The outline runs from x1 + 1 to x2 - 1 and likewise in y, so the four corner pixels keep
    // what was there before. A u that is neither raised nor sunken gets this outline and nothing
    // else.
    HHLINE(x1 + 1, y1, W - 1, c0);
    HHLINE(x1 + 1, y2, W - 1, c0);
    HVLINE(x1, y1 + 1, H - 1, c0);
    HVLINE(x2, y1 + 1, H - 1, c0);
    if (u == BOX_RAISED) {
        HHLINE(x1 + 1, y1 + 1, W - 2, c15);
        HVLINE(x1 + 1, y1 + 2, H - 3, c15);
        HHLINE(x1 + 1, y2 - 2, W - 3, c7);
        HHLINE(x1 + 1, y2 - 1, W - 3, c7);
        HVLINE(x2 - 2, y1 + 2, H - 2, c7);
        HVLINE(x2 - 1, y1 + 1, H - 1, c7);
        HHLINE(x1 + 2, y1 + 2, W - 4, c8);
        HHLINE(x1 + 2, y2 - 3, W - 4, c8);
        HVLINE(x1 + 2, y1 + 3, H - 6, c8);
        HVLINE(x2 - 3, y1 + 3, H - 6, c8);
        for (int y = y1 + 3; y <= y2 - 4; ++y) HHLINE(x1 + 3, y, W - 6, face);
    } else if (u == BOX_SUNKEN) {
        HHLINE(x1 + 1, y1 + 1, W - 1, c7);
        HHLINE(x1 + 1, y2 - 1, W - 1, c7);
        HVLINE(x1 + 1, y1 + 2, H - 3, c7);
        HVLINE(x2 - 1, y1 + 2, H - 3, c7);
        HHLINE(x1 + 2, y1 + 2, W - 3, c8);
        HHLINE(x1 + 2, y2 - 2, W - 3, c8);
        HHLINE(x1 + 3, y1 + 3, W - 4, c8);
        HVLINE(x1 + 2, y1 + 3, H - 4, c8);
        HVLINE(x2 - 2, y1 + 3, H - 4, c8);
        HVLINE(x1 + 3, y1 + 4, H - 5, c8);
        for (int y = y1 + 3; y <= y2 - 3; ++y) HHLINE(x1 + 3, y, W - 5, face);
    }
}

void PUTWINBOX(int x1, int y1, int x2, int y2, int tc, int bc) {
    PUT3DBOXE(x1, y1, x2, y1 + 28, tc, 1, BOX_RAISED);
    PUT3DBOXE(x1, y2 - 28, x2, y2, 8, 1, BOX_RAISED);
    // The three nested frames follow the two bars because they paint over the bars' outer edges.
    PUTRECBOX(x1, y1, x2, y2, WCOLORMAP[0]);
    PUTRECBOX(x1 + 1, y1 + 1, x2 - 1, y2 - 1, WCOLORMAP[8]);
    PUTRECBOX(x1 + 2, y1 + 2, x2 - 2, y2 - 2, WCOLORMAP[8]);
    // With bc = 0 the middle is left as it was.
    if (bc != 0) HSOLIDBARPXY(x1 + 4, y1 + 28, x2 - 4, y2 - 28, WCOLORMAP[bc & 0x0F]);
    // These colours serve the "?" and "X" below and are not restored, so they are still set when
    // the function returns.
    CW->forecolor = (int16_t)WCOLORMAP[0];
    CW->backcolor = (int16_t)WCOLORMAP[8];
    // Title-bar buttons (decoration only): system, minimise, maximise, close.
    PUT3DBOX(x1 + 7, y1 + 6, x1 + 25, y1 + 24, 8, 1, BOX_RAISED);
    HPRINTFPXY(x1 + 13, y1 + 7, "?");
    // The three right-hand buttons are 19 pixels wide and start 21 apart, at x2 - 67, x2 - 46 and
    // x2 - 25.
    PUT3DBOX(x2 - 67, y1 + 6, x2 - 49, y1 + 24, 8, 1, BOX_RAISED);
    HHLINE(x2 - 64, y1 + 21, 13, WCOLORMAP[0]);
    PUT3DBOX(x2 - 46, y1 + 6, x2 - 28, y1 + 24, 8, 1, BOX_RAISED);
    PUTRECBOX(x2 - 44, y1 + 8, x2 - 30, y1 + 22, WCOLORMAP[0]);
    PUT3DBOX(x2 - 25, y1 + 6, x2 - 7, y1 + 24, 8, 1, BOX_RAISED);
    HPRINTFPXY(x2 - 19, y1 + 7, "X");
}
