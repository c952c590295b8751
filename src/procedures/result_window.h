// The result window of the automatic procedures: a framed window around the centre of the
// screen, a title, one OK/FAIL line per step and the elapsed time.
#pragma once
#include <ctime>
#include <span>

struct ResultWindowRect_s {
    int sx, sy, ex, ey;
};
// (cx - 144, cy - 128) - (cx + 224, cy + 208) around the window's centre; on 640 x 480
// (175, 111) - (543, 447).
ResultWindowRect_s result_window_rect();

// What a result line shows in its brackets.
constexpr int RHARD_VERSION_CHARS = 8;

enum class LineValue {
    NONE,       // the text as it stands
    RESET_WORD, // the EEPROM reset word (%x)
    CONTRAST,   // the LCD contrast byte (%d)
    BLOCK_BYTE, // byte `arg` of the battery calibration block (%d)
    VERSION,    // the read-back hardware version, at most 8 characters (%s)
};

struct ResultLine_s {
    int dy; // below the window's top
    const char *text;
    LineValue value = LineValue::NONE;
    int arg = 0;
    int flag; // index into the procedure's flags
};

struct ResultValues_s {
    unsigned reset_word;
    unsigned contrast;
    const unsigned char *block;   // 8 bytes
    const unsigned char *version; // up to 8 bytes, not terminated when all 8 are used
};

struct ResultWindow_s {
    const char *title;
    std::span<const ResultLine_s> lines;
    int elapsed_dy, hint_dy; // the elapsed time and the key hint, below the window's top
};

// The read-back hardware version as the window and the day file show it: up to its first zero,
// at most 8 characters, each control character (a line end, a bell) written as '?', so that
// it stays on its line.
void version_text(const unsigned char *version, char (&out)[RHARD_VERSION_CHARS + 1]);

// The text of one line with its value filled in.
void format_result_line(char *out, int size, const ResultLine_s &line, const ResultValues_s &v);

// Draws the window: frame, title in 15 on 4, the lines (HBPRINTF, 0 on 8), the elapsed time in
// 12 on 8 and "Hit the any key ! " in 9 on 8.
void draw_result_window(const ResultWindow_s &w, const unsigned char *flags,
                        const ResultValues_s &values, long secs);

// Whole seconds from `first` to now, as the window shows them.
long elapsed_seconds(time_t first);

// The key that closes the window, then the window's rectangle filled with colour 0 and the
// message box area erased.
void close_result_window();
