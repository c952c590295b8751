// Value input boxes of the battery service commands: a text (a file name) that starts empty,
// and one decimal number.
#include "ui/inputboxes.h"
#include "screen/screen.h"
#include "ui/dialogs.h"
#include "ui/input_frame.h"
#include "ui/ui_kit.h"

namespace {
constexpr int LINE_HEIGHT = 16; // one text row
}

// GETSTRBOX with an empty field instead of the caller's text as the proposal.
int GETSTRSCANFBOX(const char *s, char *b, int maxlen, int tc, int bc) {
    if (!b) return 0;
    b[0] = 0;
    return GETSTRBOX(s, b, maxlen, tc, bc);
}

// There is no way to cancel: the entry ends with Enter, and an entry without a number leaves
// *b as it was. The typed line may grow past the box's right edge, up to near the window's
// edge: the part of its row beyond the box is erased with the box.
void GETSCANFBOX(const char *s, int *b, int tc, int bc) {
    const InputFrame_s f = OPEN_INPUT_FRAME(s, ui::text_len(s), tc, bc);
    const int line_y = CW->apy - CW->top;
    int value = b ? *b : 0;
    HSCANF("%d", &value);
    if (b) *b = value;
    CLOSE_INPUT_FRAME(f);
    if (f.x2 < CW->width - 1) ui::erase(f.x2 + 1, line_y, CW->width - 1, line_y + LINE_HEIGHT - 1);
}
