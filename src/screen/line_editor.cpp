// The line editor: one text field at the text cursor, edited with the keys of a DOS form field.
// The field is a fixed number of character cells; the text in it is padded with blanks while it
// is edited and the trailing blanks are removed when the edit ends.
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "screen/font.h"
#include "screen/screen.h"
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

hgetdata_hook_t g_hook = nullptr;
bool g_insert = true; // insert or overwrite; kept from one edit to the next

constexpr int NO_MEMORY = -1;
constexpr int NO_ROOM = -2;
using scr::CELL_H;
using scr::CELL_W;

struct Field {
    char *text; // len characters, blank-padded, NUL-terminated
    int len;
    int pos;  // cursor: 0 .. len
    int x, y; // start of the field, relative to the window
};

bool printable(int key) {
    return key >= 0x20 && key <= 0x7E;
}

int text_end(const Field &f) {
    int e = f.len;
    while (e > 0 && f.text[e - 1] == ' ') --e;
    return e;
}

void remove_chars(Field &f, int at, int count) {
    if (count <= 0 || at >= f.len) return;
    count = std::min(count, f.len - at);
    std::memmove(f.text + at, f.text + at + count, (size_t)(f.len - at - count));
    std::memset(f.text + f.len - count, ' ', (size_t)count);
}

void put_char(Field &f, char c) {
    if (f.pos >= f.len) return;
    if (g_insert) {
        if (f.text[f.len - 1] != ' ') return; // full: nothing is pushed off the end
        std::memmove(f.text + f.pos + 1, f.text + f.pos, (size_t)(f.len - f.pos - 1));
    }
    f.text[f.pos++] = c;
}

void cursor_left(Field &f) {
    if (f.pos > 0) --f.pos;
}
void cursor_right(Field &f) {
    if (f.pos < f.len) ++f.pos;
}
void word_left(Field &f) {
    while (f.pos > 0 && f.text[f.pos - 1] == ' ') --f.pos;
    while (f.pos > 0 && f.text[f.pos - 1] != ' ') --f.pos;
}
void word_right(Field &f) {
    const int end = text_end(f);
    while (f.pos < end && f.text[f.pos] != ' ') ++f.pos;
    while (f.pos < end && f.text[f.pos] == ' ') ++f.pos;
}
void cursor_home(Field &f) {
    f.pos = 0;
}
void cursor_end(Field &f) {
    f.pos = text_end(f);
}
void backspace(Field &f) {
    if (f.pos == 0) return;
    --f.pos;
    remove_chars(f, f.pos, 1);
}
void delete_char(Field &f) {
    remove_chars(f, f.pos, 1);
}
// The rest of the word under the cursor and the blanks after it.
void delete_word(Field &f) {
    int e = f.pos;
    while (e < f.len && f.text[e] != ' ') ++e;
    while (e < f.len && f.text[e] == ' ') ++e;
    remove_chars(f, f.pos, e - f.pos);
}
void clear_field(Field &f) {
    std::memset(f.text, ' ', (size_t)f.len);
    f.pos = 0;
}
void toggle_insert(Field &) {
    g_insert = !g_insert;
}

struct EditKey {
    int key;
    void (*act)(Field &);
};
const EditKey EDIT_KEYS[] = {
    {plat::KEY_LEFT, cursor_left},    {plat::KEY_RIGHT, cursor_right},
    {plat::KEY_CTRL_LEFT, word_left}, {plat::KEY_CTRL_RIGHT, word_right},
    {plat::KEY_HOME, cursor_home},    {plat::KEY_END, cursor_end},
    {plat::KEY_BACKSPACE, backspace}, {plat::KEY_DEL, delete_char},
    {plat::KEY_CTRL_T, delete_word},  {plat::KEY_CTRL_Y, clear_field},
    {plat::KEY_INS, toggle_insert},
};

const EditKey *edit_key(int key) {
    for (const EditKey &k : EDIT_KEYS)
        if (k.key == key) return &k;
    return nullptr;
}

// The field in the current colours; the text cursor is left at the start of the field, where
// the hook expects it. With `cursor` the editing position is underlined.
void draw(const Field &f, bool cursor) {
    HGOTOPXY(f.x, f.y);
    HPUTS(f.text);
    HGOTOPXY(f.x, f.y);
    if (cursor && f.pos < f.len) {
        int fg = ISREVERSE() ? CW->backcolor : CW->forecolor;
        HHLINE(f.x + CELL_W * f.pos, f.y + CELL_H - 1, CELL_W, fg);
    }
}

void call_hook(int *key, Field &f, bool cursor) {
    if (g_hook && g_hook(key, reinterpret_cast<unsigned char *>(f.text))) draw(f, cursor);
}

void trim_trailing_blanks(char *s) {
    size_t n = std::strlen(s);
    while (n > 0 && s[n - 1] == ' ') s[--n] = '\0';
}

} // namespace

void set_getdata_hook(hgetdata_hook_t hook) {
    g_hook = hook;
}

namespace scr {
void reset_line_editor() {
    g_hook = nullptr;
    g_insert = true;
}
} // namespace scr

int HGETDATA(char *str, const char *mask) {
    if (!str || !mask) return NO_ROOM;
    const int room = (CW->left + CW->width - CW->apx) / CELL_W;
    const int len = (int)std::min<size_t>(std::strlen(mask), (size_t)std::max(room, 0));
    if (len <= 0) return NO_ROOM;
    std::unique_ptr<char[]> text(new (std::nothrow) char[(size_t)len + 1]);
    std::unique_ptr<char[]> proposal(new (std::nothrow) char[(size_t)len + 1]);
    if (!text || !proposal) return NO_MEMORY;

    const size_t given = strnlen(str, (size_t)len);
    std::memcpy(proposal.get(), str, given);
    std::memset(proposal.get() + given, ' ', (size_t)len - given);
    proposal[(size_t)len] = '\0';
    std::memcpy(text.get(), proposal.get(), (size_t)len + 1);

    Field f{text.get(), len, 0, CW->apx - CW->left, CW->apy - CW->top};
    draw(f, false);
    call_hook(nullptr, f, false);

    bool first = true;
    for (;;) {
        int key = GETXCH(); // polls KBHIT, reads with GETKEY
        bool hooked = false;
        if (first) { // the hook sees the first key before the editor acts on it
            first = false;
            hooked = true;
            call_hook(&key, f, false);
            if (printable(key)) clear_field(f);
        }
        if (key == plat::KEY_ENTER) {
            std::memcpy(str, f.text, (size_t)len + 1);
            trim_trailing_blanks(str);
            return plat::KEY_ENTER;
        }
        if (key == plat::KEY_ESC) {
            std::memcpy(f.text, proposal.get(), (size_t)len + 1);
            draw(f, false);
            trim_trailing_blanks(str);
            return plat::KEY_ESC;
        }
        if (const EditKey *k = edit_key(key))
            k->act(f);
        else if (printable(key))
            put_char(f, (char)key);
        else if (!hooked)
            call_hook(&key, f, true);
        draw(f, true);
    }
}
