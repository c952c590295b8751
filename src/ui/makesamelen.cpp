// Line filling for the viewers: every row of a window is padded with blanks to one width.
#include "ui/menus.h"
#include <cstring>

// Pads s in place to len characters; a line feed at its end gives way to the blanks, so such a
// line ends up len - 1 characters long. A line of len characters or more is left as it is.
// s must have room for len characters and the NUL.
void MAKESAMELEN(char *s, int len) {
    if (!s || len <= 0) return;
    size_t l = std::strlen(s);
    if (l >= (size_t)len) return;
    const size_t n = (size_t)len - l;
    if (l > 0 && s[l - 1] == '\n') --l;
    std::memset(s + l, ' ', n);
    s[l + n] = 0;
}
