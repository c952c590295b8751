// Formatted input at the text cursor: the operator types one line, which is then converted
// like sscanf. The conversions are "%d" (decimal, optional sign) and "%s" (one blank-delimited
// word), each with an optional field width; a "%s" stores at most its width, or without one
// at most HSCANF_LINE_MAX characters, and the NUL. Literal characters of the format must
// match, blanks match any run of blanks. The result is the number of values stored.
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "screen/font.h"
#include "screen/screen.h"
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstring>

namespace {

constexpr int HSCANF_LINE_MAX = 79; // longest line a 640-pixel row of 8-pixel cells can take
using scr::CELL_W;
constexpr int EDGE_CELLS = 4; // the line stops growing this close to the window's right edge

bool room_for_one_more() {
    return (CW->left + CW->width) - CW->apx > EDGE_CELLS * CELL_W;
}

void echo(char ch) {
    const char s[2] = {ch, 0};
    HPUTS(s);
}

// Backspace: the last character is blanked out and the cursor steps back onto it.
void unecho() {
    const int x = CW->apx - CW->left - CELL_W, y = CW->apy - CW->top;
    HGOTOPXY(x, y);
    echo(' ');
    HGOTOPXY(x, y);
}

// Printable characters are added, Backspace removes the last one, Enter ends the line; every
// other key is ignored.
void read_line(char *line) {
    int len = 0;
    for (;;) {
        const int key = GETXCH();
        if (key == plat::KEY_ENTER) break;
        if (key == plat::KEY_BACKSPACE) {
            if (len > 0) {
                --len;
                unecho();
            }
        } else if (key >= 32 && key <= 126 && len < HSCANF_LINE_MAX && room_for_one_more()) {
            line[len++] = (char)key;
            echo((char)key);
        }
    }
    line[len] = 0;
}

const char *skip_blanks(const char *p) {
    while (*p && std::isspace((unsigned char)*p)) ++p;
    return p;
}

// Decimal number of at most width characters (sign included); values beyond int are clamped.
bool scan_int(const char *&p, int width, int *out) {
    const char *q = p;
    int used = 0;
    bool neg = false;
    if ((*q == '+' || *q == '-') && used < width) {
        neg = *q == '-';
        ++q;
        ++used;
    }
    if (used >= width || !std::isdigit((unsigned char)*q)) return false;
    long long v = 0;
    while (used < width && std::isdigit((unsigned char)*q)) {
        if (v <= (long long)INT_MAX + 1) v = v * 10 + (*q - '0');
        ++q;
        ++used;
    }
    if (neg) v = -v;
    *out = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v;
    p = q;
    return true;
}

bool scan_word(const char *&p, int width, char *out) {
    int len = 0;
    while (*p && !std::isspace((unsigned char)*p) && len < width) out[len++] = *p++;
    out[len] = 0;
    return len > 0;
}

int convert(const char *line, const char *format, va_list ap) {
    const char *p = line;
    int stored = 0;
    for (const char *f = format; *f; ++f) {
        if (std::isspace((unsigned char)*f)) {
            p = skip_blanks(p);
            continue;
        }
        if (*f != '%' || f[1] == '%') {
            if (*f == '%') ++f;
            if (*p != *f) break;
            ++p;
            continue;
        }
        int width = 0;
        while (std::isdigit((unsigned char)f[1])) width = width * 10 + (*++f - '0');
        if (width <= 0 || width > HSCANF_LINE_MAX) width = HSCANF_LINE_MAX;
        const char conv = *++f;
        p = skip_blanks(p);
        bool ok = false;
        if (conv == 'd')
            ok = scan_int(p, width, va_arg(ap, int *));
        else if (conv == 's')
            ok = scan_word(p, width, va_arg(ap, char *));
        if (!ok) break;
        ++stored;
    }
    return stored;
}

} // namespace

int HSCANF(const char *format, ...) {
    char line[HSCANF_LINE_MAX + 1];
    read_line(line);
    va_list ap;
    va_start(ap, format);
    const int n = format ? convert(line, format, ap) : 0;
    va_end(ap);
    return n;
}
