// The help file viewer: the HELP item of the PRODUCTION menu shows the plain text file of SBOX
// in a framed, scrollable window whose width follows the longest row of the file.
#include "platform/dos_files.h"
#include "screen/screen.h"
#include "ui/dialogs.h"
#include "ui/help.h"
#include "ui/lcd_panel.h"
#include "ui/scroll_view.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

ScrollBox_s SBOX = {120, 70, 18, 0, 15, 4, "HELP", 0, 11, "KVB.HLP"};

namespace {

constexpr int HELP_ROW_CHARS = 79; // a row holds at most 79 characters, its line feed included
constexpr size_t HELP_ROW_SIZE = HELP_ROW_CHARS + 1;
constexpr int HELP_MAX_ROWS = 300; // further rows of the file are not read
constexpr int WINDOW_FRAME_W = 50; // the window is 8 pixels a character and 50 wider

// The next character as a text-mode read gives it: a carriage return before a line feed is
// dropped.
int text_getc(FILE *f) {
    int c = std::getc(f);
    if (c != '\r') return c;
    int d = std::getc(f);
    if (d == '\n') return d;
    if (d != EOF) std::ungetc(d, f);
    return c;
}

// One row: the characters up to and including the next line feed, at most 79 of them, so a
// longer line goes on in the next row. False at the end of the file.
bool read_row(FILE *f, char *row) {
    int len = 0, c;
    while (len < HELP_ROW_CHARS && (c = text_getc(f)) != EOF) {
        row[len++] = (char)c;
        if (c == '\n') break;
    }
    row[len] = 0;
    return len > 0;
}

// Reads the rows into the table; returns their number and the length of the longest row, its
// line feed counted.
int read_rows(FILE *f, char *rows, int *longest) {
    int n = 0;
    *longest = 0;
    while (n < HELP_MAX_ROWS && read_row(f, rows + (size_t)n * HELP_ROW_SIZE)) {
        *longest = std::max(*longest, (int)std::strlen(rows + (size_t)n * HELP_ROW_SIZE));
        ++n;
    }
    return n;
}

// Cuts a row to at most `cells` character cells, never inside a two-byte Hangul character.
void cut_row(char *row, int cells) {
    int i = 0;
    while (row[i]) {
        const int w = (unsigned char)row[i] >= 0x80 && row[i + 1] ? 2 : 1;
        if (i + w > cells) break;
        i += w;
    }
    row[i] = 0;
}

} // namespace

void HELP() {
    erase_lcd_panel();
    SCROLLBOX(&SBOX);
    draw_lcd_panel();
}

void SCROLLBOX(ScrollBox_s *box) {
    char *rows = static_cast<char *>(std::calloc(HELP_MAX_ROWS, HELP_ROW_SIZE));
    if (!rows) {
        MSGBOX(" Insufficent Memory ! ", SHORTAGE_FG, SHORTAGE_BG, 1);
        return;
    }
    FILE *f = box->filename ? plat::dos_open_read(box->filename, "rb") : nullptr;
    if (!f) {
        std::free(rows);
        // The text is fixed: it does not follow the record's file name.
        MSGBOX(" Cannot open 'GSM.HLP' file ! ", SHORTAGE_FG, SHORTAGE_BG, 1);
        return;
    }
    int longest = 0;
    const int n = read_rows(f, rows, &longest);
    std::fclose(f);
    // The window is as wide as the longest row, as far as the screen has room: rows longer than
    // that are cut, so that the window and its erasing stay on the screen.
    const int room = (CW->width - 1 - box->x - WINDOW_FRAME_W) / 8;
    if (longest > room) {
        longest = std::max(room, 0);
        for (int i = 0; i < n; ++i) cut_row(rows + (size_t)i * HELP_ROW_SIZE, longest);
    }
    for (int i = 0; i < n; ++i) fit_row(rows + (size_t)i * HELP_ROW_SIZE, longest);

    ScrollView_s v = scroll_view_of(box, box->x, longest, rows, HELP_ROW_SIZE, n);
    v.legend_keys = "UP-          DOWN-            Quit-";
    v.legend_names = "   UP/PGUP        DOWN/PGDN        ESC";
    v.enter_closes = false;       // only Esc closes this viewer
    v.closes_in_jig_mode = false; // it waits for Esc in automation-jig mode too
    show_scroll_view(&v);
    std::free(rows);
}
