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
// The outer raised frame, the sunken inner frame and the message bar in bc down to bar_bottom
// that every dialog is drawn with.
void dialog_frame(int x1, int y1, int x2, int y2, int bar_bottom, int bc);
// Waits for a key; the handset port's input is discarded on every poll pass.
int wait_key_discarding_handset();

} // namespace ui
