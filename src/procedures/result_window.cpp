/*
 * Lays out, fills and closes the result window. The rectangle is worked out from CW both when
 * drawing and when closing, so the erase covers the drawn frame only while CW keeps its size. Each
 * row is first formatted with its value, then passed to HBPRINTF with the flag its index selects.
 * The run records format their rows through the same function, which keeps their text equal to the
 * screen's.
 */
#include "procedures/result_window.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "procedures/result_lines.h"
#include "screen/screen.h"
#include "ui/boxes.h"
#include "ui/dialogs.h"
#include "ui/ui_kit.h"
#include <cstdio>
#include <cstring>

ResultWindowRect_s result_window_rect() {
    const int cx = (CW->width - 1) / 2, cy = (CW->height - 1) / 2;
    return {cx - 144, cy - 128, cx + 224, cy + 208};
}

void version_text(const unsigned char *version, char (&out)[RHARD_VERSION_CHARS + 1]) {
    size_t n = 0;
    // The count is tested before the byte is read, so eight bytes without a zero are not overrun;
    // null gives an empty text. The bytes 'A', 0x0A, 'B', 0 become "A?B".
    for (; version && n < RHARD_VERSION_CHARS && version[n]; ++n)
        out[n] = version[n] < 0x20 || version[n] == 0x7F ? '?' : (char)version[n];
    out[n] = '\0';
}

void format_result_line(char *out, int size, const ResultLine_s &line, const ResultValues_s &v) {
    char version[RHARD_VERSION_CHARS + 1] = {};
    switch (line.value) {
    case LineValue::NONE: std::snprintf(out, (size_t)size, "%s", line.text); return;
    // The row's text is itself the format string, so its conversion must fit the value its
    // LineValue selects.
    case LineValue::RESET_WORD: std::snprintf(out, (size_t)size, line.text, v.reset_word); return;
    case LineValue::CONTRAST: std::snprintf(out, (size_t)size, line.text, v.contrast); return;
    case LineValue::BLOCK_BYTE:
        std::snprintf(out, (size_t)size, line.text, (int)v.block[line.arg]);
        return;
    case LineValue::VERSION:
        version_text(v.version, version);
        std::snprintf(out, (size_t)size, line.text, version);
        return;
    }
}

void draw_result_window(const ResultWindow_s &w, const unsigned char *flags,
                        const ResultValues_s &values, long secs) {
    const ResultWindowRect_s r = result_window_rect();
    PUTWINBOX(r.sx, r.sy, r.ex, r.ey, 4, 8);
    ui::set_colours(15, 4);
    HPRINTFPXY(r.sx + 40, r.sy + 7, "%s", w.title);
    ui::set_colours(0, 8);
    char text[128];
    for (size_t i = 0; i < w.lines.size(); ++i) {
        const ResultLine_s &line = w.lines[i];
        format_result_line(text, sizeof text, line, values);
        HBPRINTF(r.sx + 24, r.sy + line.dy, text, flags[line.flag]);
    }
    // Minutes are not wrapped into hours: 3700 seconds show as 61:40.
    const int minute = (int)(secs / 60), second = (int)(secs % 60);
    ui::set_colours(12, 8);
    HPRINTFPXY(r.sx + 24, r.sy + w.elapsed_dy, "Elapsed Time ...... %02d:%02d", minute, second);
    ui::set_colours(9, 8);
    HPRINTFPXY(r.sx + 24, r.sy + w.hint_dy, "Hit the any key ! ");
}

long elapsed_seconds(time_t first) {
    const double d = std::difftime(plat::calendar_time(), first);
    // A clock set back since `first` gives a negative difference, which counts as 0.
    return d > 0 ? (long)d : 0L;
}

void close_result_window() {
    GETXCH();
    const ResultWindowRect_s r = result_window_rect();
    ui::erase(r.sx, r.sy, r.ex, r.ey);
    CLRMSGBOX();
}
