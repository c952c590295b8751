// Key codes as the BIOS keyboard reports them: a character key gives its character code
// (1-255), any other key its scan code times 256.
#pragma once
#include <string>

namespace plat {
enum KeyCode : int {
    KEY_BACKSPACE = 8,
    KEY_TAB = 9,
    KEY_ENTER = 13,
    KEY_CTRL_T = 20,
    KEY_CTRL_Y = 25,
    KEY_ESC = 27,
    KEY_F1 = 0x3B00,
    KEY_F2 = 0x3C00,
    KEY_F3 = 0x3D00,
    KEY_F4 = 0x3E00,
    KEY_F5 = 0x3F00,
    KEY_F6 = 0x4000,
    KEY_F7 = 0x4100,
    KEY_F8 = 0x4200,
    KEY_F9 = 0x4300,
    KEY_F10 = 0x4400,
    KEY_HOME = 0x4700,
    KEY_UP = 0x4800,
    KEY_PGUP = 0x4900,
    KEY_LEFT = 0x4B00,
    KEY_RIGHT = 0x4D00,
    KEY_END = 0x4F00,
    KEY_DOWN = 0x5000,
    KEY_PGDN = 0x5100,
    KEY_INS = 0x5200,
    KEY_DEL = 0x5300,
    KEY_CTRL_LEFT = 0x7300,
    KEY_CTRL_RIGHT = 0x7400,
};

// Key script token ("Enter", "char:x", "F10", ...) to key code; 0 when unknown.
int key_from_token(const char *token);
// Key code to the key script token that types it; empty when no token does.
std::string token_of_key(int code);
} // namespace plat
