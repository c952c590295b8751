// Value input boxes of the battery service commands: a text (a file name) that starts empty,
// and one decimal number.
#include "ui/inputboxes.h"
#include "screen/font.h"
#include "screen/screen.h"
#include "ui/dialogs.h"
#include "ui/input_frame.h"
#include "ui/ui_kit.h"

namespace {
constexpr int LINE_HEIGHT = scr::CELL_H; // one text row
using scr::CELL_W;
// The formatted input stops four cells short of the window's right edge, so the typed line
// never reaches the last three cells; they hold the main screen's frame, which stays.
constexpr int LINE_EDGE_CELLS = 3;
} // namespace

// GETSTRBOX with an empty field instead of the caller's text as the proposal.
int GETSTRSCANFBOX(const char *s, char *b, int maxlen, int tc, int bc) {
    if (!b) return 0;
    b[0] = 0;
    return GETSTRBOX(s, b, maxlen, tc, bc);
}

// There is no way to cancel: the entry ends with Enter, and an entry without a number leaves
// *b as it was. The typed line may grow past the box's right edge, up to near the window's
// edge: the part of its row beyond the box, as far as the line can reach, is erased with the box.
void GETSCANFBOX(const char *s, int *b, int tc, int bc) {
    const InputFrame_s f = open_input_frame(s, ui::text_len(s), tc, bc);
    const int line_y = CW->apy - CW->top;
    int value = b ? *b : 0;
    HSCANF("%d", &value);
    if (b) *b = value;
    close_input_frame(f);
    const int line_x2 = CW->width - 1 - LINE_EDGE_CELLS * CELL_W;
    if (f.x2 < line_x2) ui::erase(f.x2 + 1, line_y, line_x2, line_y + LINE_HEIGHT - 1);
}
