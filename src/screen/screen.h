// The screen layer: the text-library operations the station draws and reads with. Coordinates
// are pixels relative to the current window (the whole screen), rectangles include both
// corners, text cells are 8 x 16 (16 x 16 for two-byte Hangul characters).
#pragma once
#include <cstdint>

struct window_t {
    int left, top;     // window position on the screen (0, 0)
    int width, height; // 640, 480
    int apx, apy;      // text cursor: absolute pixel position of the next character
    int16_t forecolor;
    int16_t backcolor;
};

extern window_t *CW; // the current window
extern int WCOLORMAP[16];

struct putfont_t {
    int xspace, yspace; // character and line spacing
    bool transparent;   // only glyph pixels are set
};
extern putfont_t PUTFONT16;   // opaque (default)
extern putfont_t PUTORFONT16; // transparent

void HSOLIDBARPXY(int x1, int y1, int x2, int y2, int colour);
void HHLINE(int x, int y, int length, int colour);
void HVLINE(int x, int y, int length, int colour);
int HPRINTFPXY(int x, int y, const char *format, ...) __attribute__((format(printf, 3, 4)));
void HGOTOPXY(int x, int y);
void HPUTS(const char *s);
int ISREVERSE();
void HSETREVERSE(int on);
void HSCROLLPXY(int x1, int y1, int x2, int y2, int n);
void HBACKSCROLLPXY(int x1, int y1, int x2, int y2, int n);
void HSETOUTPUTMODE(putfont_t *mode);
void HCLRSCR();

// Line editor: edits str in a field at the text cursor as long as mask. Returns the key that
// ended the edit (13 or 27), or a negative value when it could not start.
int HGETDATA(char *str, const char *mask);
// Field-input hook the line editor calls (null Keycodep at the start of an edit).
using hgetdata_hook_t = int (*)(int *Keycodep, unsigned char *str);
void set_getdata_hook(hgetdata_hook_t hook);

// Formatted input at the text cursor (only "%d" and "%s" are used by the station).
int HSCANF(const char *format, ...);

namespace scr {
// Screen log: one line per text output call, "x y fg bg text" (see README).
void set_screen_log(const char *path); // null closes it
bool screen_log_open();
// Observer of every text output call (tests): position, colours as drawn, raw text.
using text_sink_t = void (*)(void *ctx, int x, int y, int fg, int bg, const char *text);
void set_text_sink(text_sink_t sink, void *ctx);
// Reset the screen layer to its start-up state (tests); also resets the line editor.
void reset_screen();
// Line editor back to its start-up state: no field-input hook, inserting.
void reset_line_editor();
} // namespace scr
