// Value input boxes of the battery service commands: a text (a file name) that starts empty,
// and one decimal number.
#include "ui/inputboxes.h"
#include "screen/screen.h"
#include "ui/dialogs.h"
#include "ui/input_frame.h"
#include "ui/ui_kit.h"

// GETSTRBOX with an empty field instead of the caller's text as the proposal.
int GETSTRSCANFBOX(const char *s, char *b, int maxlen, int tc, int bc) {
    if (!b) return 0;
    b[0] = 0;
    return GETSTRBOX(s, b, maxlen, tc, bc);
}

// There is no way to cancel: the entry ends with Enter, and an entry without a number leaves
// *b as it was.
void GETSCANFBOX(const char *s, int *b, int tc, int bc) {
    const InputFrame_s f = OPEN_INPUT_FRAME(s, ui::text_len(s), tc, bc);
    int value = b ? *b : 0;
    HSCANF("%d", &value);
    if (b) *b = value;
    CLOSE_INPUT_FRAME(f);
}
