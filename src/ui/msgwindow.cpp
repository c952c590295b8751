// The message log window: shows a message text ('|'-separated lines) in a framed, scrollable
// window in the middle of the main screen, closed with Enter or Esc.
#include "ui/msgwindow.h"
#include "screen/font.h"
#include "screen/screen.h"
#include "ui/dialogs.h"
#include "ui/help.h"
#include "ui/lcd_panel.h"
#include "ui/msgtext.h"
#include "ui/scroll_view.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>

// "massage" as the station has always shown it: operators and screen logs know it so.
MsgScrollBox_s MSGSBOX = {120, 160, 10, 0, 15, 4, "Downlink massage", 0, 10, nullptr};

namespace {

constexpr size_t MSG_ROW_SIZE = MSG_LINE_WIDTH + 1; // 55 characters and the NUL

// Length of a message text; a text in a known buffer is never read past that buffer.
size_t text_length(const char *p) {
    const size_t cap = msg_capacity(p);
    return cap ? strnlen(p, cap) : std::strlen(p);
}

// Every line counts, the last one included: a text without '|' is one line.
int count_lines(const char *p, size_t len) {
    return 1 + (int)std::count(p, p + len, '|');
}

// Splits the text into rows of the table; the part of a line beyond the window width is not
// shown. A control character ends the row's text where it stands (the line feeds that texts
// such as "-- ERROR : Could not open %s --\n\n" carry would move the drawing out of the
// window, where nothing erases it). Each line is then filled to the width.
void split_lines(const char *p, size_t len, char *rows, int n) {
    int line = 0;
    size_t col = 0;
    bool ended = false;
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = (unsigned char)p[i];
        if (c == '|') {
            ++line;
            col = 0;
            ended = false;
        } else if (c < ' ') {
            ended = true;
        } else if (!ended && col < (size_t)MSG_LINE_WIDTH) {
            rows[(size_t)line * MSG_ROW_SIZE + col++] = p[i];
        }
    }
    for (int i = 0; i < n; ++i) fit_row(rows + (size_t)i * MSG_ROW_SIZE, MSG_LINE_WIDTH);
}

} // namespace

void MSGSCROLLWINDOW(char *string) {
    MSGSBOX.p_msp = string;
    erase_lcd_panel();
    MSGSCROLLBOX(&MSGSBOX);
    draw_lcd_panel();
}

void MSGSCROLLBOX(MsgScrollBox_s *box) {
    const char *text = box->p_msp ? box->p_msp : "";
    const size_t len = text_length(text);
    const int n = count_lines(text, len);
    // One row per line and at least pn rows.
    const size_t table_rows = (size_t)std::max(n, std::max(box->pn, 1));
    char *rows = static_cast<char *>(std::calloc(table_rows, MSG_ROW_SIZE));
    if (!rows) {
        MSGBOX(" Insufficent Memory ! ", SHORTAGE_FG, SHORTAGE_BG, 1);
        return;
    }
    split_lines(text, len, rows, n);

    // Centred horizontally whatever the record's x says.
    const int x1 = ((CW->width - 1) - scr::CELL_W * MSG_LINE_WIDTH) / 2 - 5;
    ScrollView_s v = scroll_view_of(box, x1, MSG_LINE_WIDTH, rows, MSG_ROW_SIZE, n);
    v.legend_keys = "UP-         DOWN-          Quit-";
    v.legend_names = "   UP/PGUP       DOWN/PGDN      ENTER/ESC";
    v.enter_closes = true;
    v.closes_in_jig_mode = true;
    show_scroll_view(&v);
    std::free(rows);
}
