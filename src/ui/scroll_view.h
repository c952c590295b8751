// The framed, scrollable text window both viewers are built on (the message log window and the
// help file viewer): window frame, scroll bar whose thumb moves one pixel per row, centred
// title, two-coloured key legend, the rows, and the key loop. The window is erased to colour 0
// when it closes.
#pragma once
#include "screen/font.h"
#include <cstddef>

struct ScrollView_s {
    int x1, y1, x2, y2;
    int pn;           // rows shown at once
    int cur;          // first row shown
    int n;            // rows of text
    int ttc, tbc;     // title text and title bar colours
    const char *ts;   // title
    int mtc, mbc;     // text and background colours of the rows
    const char *rows; // n NUL-terminated rows, row_size bytes apart
    size_t row_size;
    const char *legend_keys;  // drawn in colour 4 ...
    const char *legend_names; // ... and overlaid in colour 9 at the same place
    bool enter_closes;        // Enter closes like Esc
    bool closes_in_jig_mode;  // in automation-jig mode the window closes at once
};

// The window for a viewer record (pn, cur, title and colours) whose rows are text_width
// characters wide: x1 .. x1 + 8 * text_width + 50 wide, y .. y + 16 * pn + 61 high.
template <class Box>
ScrollView_s scroll_view_of(const Box *box, int x1, int text_width, const char *rows,
                            size_t row_size, int n) {
    ScrollView_s v{};
    v.x1 = x1;
    v.y1 = box->y;
    v.x2 = x1 + scr::CELL_W * text_width + 50;
    v.y2 = v.y1 + scr::CELL_H * box->pn + 61;
    v.pn = box->pn;
    v.cur = box->cur;
    v.n = n;
    v.ttc = box->ttc;
    v.tbc = box->tbc;
    v.ts = box->ts;
    v.mtc = box->mtc;
    v.mbc = box->mbc;
    v.rows = rows;
    v.row_size = row_size;
    return v;
}

// Draws the window, runs it until it is closed, erases it. v->cur ends on the row last shown
// first; callers keep their own record's starting row.
void show_scroll_view(ScrollView_s *v);

// Fills a row to width characters (MAKESAMELEN); a line feed still at its end is dropped too,
// so no row reaches the screen with a line feed. row must have room for width + 1 bytes.
void fit_row(char *row, int width);
