// Value input boxes of the battery service commands: a text (a file name) that starts empty,
// and one decimal number.
#include "ui/inputboxes.h"
#include "screen/screen.h"
#include "ui/dialogs.h"
#include "ui/input_frame.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>

int GETSTRSCANFBOX(const char *s, char *b, int maxlen, int tc, int bc) {
    if (!b) return 0;
    maxlen = std::max(maxlen, 0);
    b[0] = 0; // no proposal: the field starts empty
    const int n = std::max((int)std::strlen(s ? s : ""), maxlen);
    const InputFrame_s f = OPEN_INPUT_FRAME(s, n, tc, bc);
    char *mask = static_cast<char *>(std::malloc((size_t)maxlen + 1));
    if (!mask) {
        MSGBOX(" Insufficent Memory ! ", 9, 0, 1);
        return 0;
    }
    std::memset(mask, 'E', (size_t)maxlen);
    mask[maxlen] = 0;
    const int key = HGETDATA(b, mask);
    std::free(mask);
    CLOSE_INPUT_FRAME(f);
    return key == 27 || b[0] == 0 ? 0 : 1;
}

// There is no way to cancel: the entry ends with Enter, and an entry without a number leaves
// *b as it was.
void GETSCANFBOX(const char *s, int *b, int tc, int bc) {
    const InputFrame_s f = OPEN_INPUT_FRAME(s, (int)std::strlen(s ? s : ""), tc, bc);
    int value = b ? *b : 0;
    HSCANF("%d", &value);
    if (b) *b = value;
    CLOSE_INPUT_FRAME(f);
}
