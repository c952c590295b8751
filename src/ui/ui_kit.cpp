/*
 * Measures texts, sets window colours and draws the frames and blank areas that dialogs share,
 * with one blocking key read that keeps the handset port empty.
 */
#include "ui/ui_kit.h"
#include "platform/events.h"
#include "platform/keyboard.h"
#include "platform/serial.h"
#include "screen/screen.h"
#include "ui/boxes.h"
#include <algorithm>
#include <cstdint>
#include <cstring>

namespace ui {

int text_len(const char *s) {
    return s ? (int)std::strlen(s) : 0;
}

int longest(const char *const *ss, int no) {
    int len = 0;
    // Starting from 0 makes an empty list, or one of null texts, give 0.
    for (int i = 0; i < no; ++i) len = std::max(len, text_len(ss[i]));
    return len;
}

void set_colours(int fg, int bg) {
    // The mask wraps the number into 0 to 15 before the lookup, so 17 picks entry 1.
    CW->forecolor = (int16_t)WCOLORMAP[fg & 0x0F];
    CW->backcolor = (int16_t)WCOLORMAP[bg & 0x0F];
}

void erase(int x1, int y1, int x2, int y2) {
    HSOLIDBARPXY(x1, y1, x2, y2, WCOLORMAP[0]);
}

void dialog_frame(int x1, int y1, int x2, int y2, int bar_bottom, int bc) {
    PUT3DBOXE(x1, y1, x2, y2, 8, 1, BOX_RAISED);
    PUT3DBOX(x1 + 5, y1 + 5, x2 - 5, y2 - 5, 8, 1, BOX_SUNKEN);
    PUT3DBOXE(x1 + 6, y1 + 6, x2 - 6, bar_bottom, bc, 1, BOX_RAISED);
}

int wait_key_discarding_handset() {
    for (;;) {
        // Looked up again on each pass because there may be no port; a wait that ends for anything
        // but a key comes back here first.
        if (plat::SerialDevice *port = plat::serial_device()) port->discard_input();
        // Sleeps until a key or a handset byte, which the next pass throws away.
        if (plat::wait_events(plat::NO_TIME_LIMIT, plat::WAIT_KEY | plat::WAIT_SERIAL) ==
            plat::WAIT_KEY)
            return GETKEY();
    }
}

} // namespace ui
