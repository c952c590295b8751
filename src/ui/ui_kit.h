// Small drawing and key helpers shared by the dialogs and menus.
#pragma once

namespace ui {

// Length of a text; a null text counts as empty.
int text_len(const char *s);
// Length of the longest of `no` texts.
int longest(const char *const *ss, int no);
inline const char *or_empty(const char *s) {
    return s ? s : "";
}
// Window colours for the next text output, as palette numbers.
void set_colours(int fg, int bg);
// Fills the rectangle with colour 0, the desktop colour every closing dialog leaves behind.
void erase(int x1, int y1, int x2, int y2);
// Half of a 16-bit difference taken as unsigned (the centring rule of the dialogs).
int half_unsigned(int v);
// x of a text of `len` characters centred on the window.
int centred_x(int len);
// Waits for a key; the handset port's input is discarded on every poll pass.
int wait_key_discarding_handset();

} // namespace ui
