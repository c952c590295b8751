// Drawing and text output of the screen layer.
#include "screen/font.h"
#include "screen/screen.h"
#include "screen/surface.h"
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

// Draws bars, lines, scrolled areas and text into the shared surface, taking window-relative
// coordinates and adding the current window's origin. Pixels are written straight into the surface
// array, so each drawing path must report its rectangle to the surface afterwards, or a presenter
// would not see the change. Text is logged first, then walked byte by byte, with one glyph drawn
// per character while the cursor in CW moves along. The window, output mode and reverse flag are
// shared state that affects later calls.
static window_t g_window = {0, 0, scr::SCREEN_W, scr::SCREEN_H, 0, 0, 15, 0};
window_t *CW = &g_window;
int WCOLORMAP[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
putfont_t PUTFONT16 = {scr::CELL_W, scr::CELL_H, false};
putfont_t PUTORFONT16 = {scr::CELL_W, scr::CELL_H, true};

static putfont_t *g_mode = &PUTFONT16;
static bool g_reverse = false;
static FILE *g_screen_log = nullptr;
static scr::text_sink_t g_sink = nullptr;
static void *g_sink_ctx = nullptr;

namespace scr {

void set_screen_log(const char *path) {
    if (g_screen_log) std::fclose(g_screen_log);
    // Opens for appending, so earlier log lines are kept. If the open fails the pointer is null
    // and logging is simply off, which screen_log_open reports.
    g_screen_log = path ? std::fopen(path, "a") : nullptr;
}

bool screen_log_open() {
    return g_screen_log != nullptr;
}

void set_text_sink(text_sink_t sink, void *ctx) {
    g_sink = sink;
    g_sink_ctx = ctx;
}

// The screen log and the text sink stay as they are; only drawing state, the line editor and the
// pixels go back.
void reset_screen() {
    g_window = {0, 0, SCREEN_W, SCREEN_H, 0, 0, 15, 0};
    CW = &g_window;
    for (int i = 0; i < 16; ++i) WCOLORMAP[i] = i;
    g_mode = &PUTFONT16;
    g_reverse = false;
    reset_line_editor();
    Surface &s = surface();
    std::memset(s.px, 0, sizeof s.px);
    s.changed(0, 0, SCREEN_W - 1, SCREEN_H - 1);
}

} // namespace scr

static int win_right() {
    return CW->left + CW->width - 1;
}
static int win_bottom() {
    return CW->top + CW->height - 1;
}

// The sink gets the raw text, while the log file gets it escaped so that one call stays on one
// line: byte 0x1B becomes \x1B. Backslashes are doubled to keep escapes distinguishable from text,
// and bytes from 0x80 up pass unchanged.
static void log_text(int x, int y, const char *s) {
    if (g_sink)
        g_sink(g_sink_ctx, x, y, g_reverse ? CW->backcolor : CW->forecolor,
               g_reverse ? CW->forecolor : CW->backcolor, s);
    if (!g_screen_log) return;
    std::string out;
    for (const unsigned char *p = (const unsigned char *)s; *p; ++p) {
        char b[8];
        if (*p == '\n')
            out += "\\n";
        else if (*p == '\r')
            out += "\\r";
        else if (*p == '\t')
            out += "\\t";
        else if (*p == '\\')
            out += "\\\\";
        else if (*p < 0x20 || *p == 0x7F) {
            std::snprintf(b, sizeof b, "\\x%02X", *p);
            out += b;
        } else
            out += (char)*p;
    }
    int fg = g_reverse ? CW->backcolor : CW->forecolor;
    int bg = g_reverse ? CW->forecolor : CW->backcolor;
    std::fprintf(g_screen_log, "%d %d %d %d %s\n", x, y, fg, bg, out.c_str());
    // Flushed per call, so the line has left the stdio buffer even if the program then ends
    // abruptly.
    std::fflush(g_screen_log);
}

void HSOLIDBARPXY(int x1, int y1, int x2, int y2, int colour) {
    int ax1 = CW->left + x1, ay1 = CW->top + y1, ax2 = CW->left + x2, ay2 = CW->top + y2;
    if (x1 < 0 || y1 < 0 || ax2 > win_right() || ay2 > win_bottom() || ax1 > ax2 || ay1 > ay2)
        return; // beyond the window: not drawn at all
    scr::Surface &s = scr::surface();
    for (int y = ay1; y <= ay2; ++y)
        std::memset(&s.px[y][ax1], colour & 0x0F, (size_t)(ax2 - ax1) + 1);
    s.changed(ax1, ay1, ax2, ay2);
}

// A line of `length` pixels from (x, y) one pixel (dx, dy) at a time, clipped to the window;
// a line whose row (or column) lies beyond the window is not drawn at all.
static void window_line(int x, int y, int length, int colour, int dx, int dy) {
    if (length < 1) return;
    const int ax0 = CW->left + x, ay0 = CW->top + y;
    auto inside_x = [](int ax) { return ax >= CW->left && ax <= win_right(); };
    auto inside_y = [](int ay) { return ay >= CW->top && ay <= win_bottom(); };
    // Only the fixed coordinate rejects the whole line; the running one is clipped per pixel. With
    // x = -5 and length 10, a horizontal line still draws columns 0 to 4.
    if ((dy == 0 && !inside_y(ay0)) || (dx == 0 && !inside_x(ax0))) return;
    scr::Surface &s = scr::surface();
    for (int i = 0; i < length; ++i) {
        const int ax = ax0 + dx * i, ay = ay0 + dy * i;
        if (inside_x(ax) && inside_y(ay)) s.px[ay][ax] = colour & 0x0F;
    }
    s.changed(ax0, ay0, ax0 + dx * (length - 1), ay0 + dy * (length - 1)); // clipped there
}

void HHLINE(int x, int y, int length, int colour) {
    window_line(x, y, length, colour, 1, 0);
}

void HVLINE(int x, int y, int length, int colour) {
    window_line(x, y, length, colour, 0, 1);
}

// One glyph at the text cursor: w is one cell or two, rows are 1 or 2 bytes.
static void draw_cell(const uint8_t *glyph, int w) {
    scr::Surface &s = scr::surface();
    int fg = (g_reverse ? CW->backcolor : CW->forecolor) & 0x0F;
    int bg = (g_reverse ? CW->forecolor : CW->backcolor) & 0x0F;
    int bytes = w / 8;
    for (int r = 0; r < scr::CELL_H; ++r) {
        int y = CW->apy + r;
        if (y < CW->top || y > win_bottom()) continue;
        for (int c = 0; c < w; ++c) {
            int x = CW->apx + c;
            if (x < CW->left || x > win_right()) continue;
            // The leftmost pixel is the top bit. In a 16-pixel glyph, column 10 of row r is in
            // byte r * 2 + 1 under mask 0x20.
            bool on = glyph[r * bytes + c / 8] & (0x80 >> (c % 8));
            if (on)
                s.px[y][x] = (uint8_t)fg;
            else if (!g_mode->transparent)
                s.px[y][x] = (uint8_t)bg;
        }
    }
    s.changed(std::max(CW->apx, CW->left), std::max(CW->apy, CW->top),
              std::min(CW->apx + w - 1, win_right()), std::min(CW->apy + 15, win_bottom()));
}

// With 16-pixel spacing in a 480-pixel window, a cursor at 448 moves to 464, but at 464 it stays,
// since 464 + 31 exceeds 479. Nothing scrolls, so further text draws over that row.
static void new_row() {
    CW->apx = CW->left;
    // On the window's last text row the text stays on that row.
    if (CW->apy + 2 * g_mode->yspace - 1 <= win_bottom()) CW->apy += g_mode->yspace;
}

static void put_text(const char *text) {
    const unsigned char *p = (const unsigned char *)text;
    while (*p) {
        unsigned char ch = *p;
        if (ch == '\n') {
            new_row();
            ++p;
            continue;
        }
        if (ch == '\r') {
            CW->apx = CW->left;
            ++p;
            continue;
        }
        if (ch == '\t') {
            int rel = CW->apx - CW->left;
            // Moves to the next multiple of 64 pixels, always forward: 70 goes to 128, and so does
            // exactly 64. Nothing is painted in the gap.
            CW->apx = CW->left + (rel / 64 + 1) * 64;
            ++p;
            continue;
        }
        if (ch < 0x20 || ch == 0x7F) { // other control characters are not drawn
            ++p;
            continue;
        }
        const uint8_t *glyph;
        int w;
        if (ch >= 0x80) {
            unsigned char lo = p[1];
            if (!lo) break; // a lone lead byte at the end of the text
            w = 2 * scr::CELL_W;
            static const uint8_t blank[2 * scr::CELL_H] = {};
            // The glyph table holds 94 entries per lead byte, so 0xB0 0xA1 gives 15 * 94 = 1410.
            // Pairs outside the range still take two bytes and two cells, drawn blank.
            if (ch >= 0xA1 && lo >= 0xA1 && ch <= 0xFE && lo <= 0xFE)
                glyph = scr::FONT16X16[(ch - 0xA1) * 94 + (lo - 0xA1)];
            else
                glyph = blank;
            p += 2;
        } else {
            w = g_mode->xspace;
            glyph = scr::FONT8X16[ch];
            ++p;
        }
        // Wrapping waits for the next glyph, so a newline right after a full row does not skip an
        // extra row. At x = 632 an 8-pixel cell ends at 639 and fits, but a 16-pixel one wraps.
        if (CW->apx + w - 1 > win_right()) new_row();
        draw_cell(glyph, w);
        CW->apx += w;
    }
}

int HPRINTFPXY(int x, int y, const char *format, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return n;
    HGOTOPXY(x, y);
    log_text(x, y, buf);
    put_text(buf);
    // Text is cut to the 255 bytes the buffer holds, and the result is capped to match.
    return n > 255 ? 255 : n;
}

// A position outside the window leaves the cursor untouched, so following text continues from the
// old place.
void HGOTOPXY(int x, int y) {
    if (x < 0 || y < 0 || x >= CW->width || y >= CW->height) return;
    CW->apx = CW->left + x;
    CW->apy = CW->top + y;
}

void HPUTS(const char *s) {
    // Logged before drawing, because put_text moves the cursor whose position is recorded.
    log_text(CW->apx - CW->left, CW->apy - CW->top, s);
    put_text(s);
}

int ISREVERSE() {
    return g_reverse ? 1 : 0;
}
// Colours are swapped only when text is drawn or logged; the window's own fore and back colours
// are not altered.
void HSETREVERSE(int on) {
    g_reverse = on != 0;
}

// Rectangles that stick out of the window are refused outright, not clipped.
static bool rect_ok(int x1, int y1, int x2, int y2) {
    return x1 >= 0 && y1 >= 0 && x1 <= x2 && y1 <= y2 && CW->left + x2 <= win_right() &&
           CW->top + y2 <= win_bottom();
}

void HSCROLLPXY(int x1, int y1, int x2, int y2, int n) {
    if (!rect_ok(x1, y1, x2, y2) || n <= 0) return;
    scr::Surface &s = scr::surface();
    int ax1 = CW->left + x1, ax2 = CW->left + x2, ay1 = CW->top + y1, ay2 = CW->top + y2;
    size_t w = (size_t)(ax2 - ax1) + 1;
    // Runs top down so each source row is read before it is overwritten. For rows 0 to 99 and n =
    // 16, row 0 takes row 16 and rows 84 to 99 are filled with the back colour; an n beyond the
    // height clears everything.
    for (int y = ay1; y <= ay2; ++y) {
        if (y + n <= ay2)
            std::memcpy(&s.px[y][ax1], &s.px[y + n][ax1], w);
        else
            std::memset(&s.px[y][ax1], CW->backcolor & 0x0F, w);
    }
    s.changed(ax1, ay1, ax2, ay2);
}

void HBACKSCROLLPXY(int x1, int y1, int x2, int y2, int n) {
    if (!rect_ok(x1, y1, x2, y2) || n <= 0) return;
    scr::Surface &s = scr::surface();
    int ax1 = CW->left + x1, ax2 = CW->left + x2, ay1 = CW->top + y1, ay2 = CW->top + y2;
    size_t w = (size_t)(ax2 - ax1) + 1;
    // Bottom up, for the same reason in the other direction: row 99 takes row 83 and rows 0 to 15
    // are filled.
    for (int y = ay2; y >= ay1; --y) {
        if (y - n >= ay1)
            std::memcpy(&s.px[y][ax1], &s.px[y - n][ax1], w);
        else
            std::memset(&s.px[y][ax1], CW->backcolor & 0x0F, w);
    }
    s.changed(ax1, ay1, ax2, ay2);
}

void HSETOUTPUTMODE(putfont_t *mode) {
    // Keeps the pointer, not a copy, so the mode object must outlive its use here; null selects
    // the opaque default.
    g_mode = mode ? mode : &PUTFONT16;
}

void HCLRSCR() {
    HSOLIDBARPXY(0, 0, CW->width - 1, CW->height - 1, CW->backcolor);
    CW->apx = CW->left;
    CW->apy = CW->top;
}
