// The standard dialogs: yes/no question, message box and its eraser, text input box. Each is
// centred on the window, polls the keyboard, and erases its rectangle to colour 0 when it closes.
#include "ui/dialogs.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "screen/screen.h"
#include "ui/boxes.h"
#include "ui/geometry.h"
#include "ui/input_frame.h"
#include "ui/ui_kit.h"
#include <algorithm>
#include <cstring>

int16_t AUTOBDFLAG = 0;
#include "screen/font.h"
#include <memory>
#include <new>
#include <optional>

namespace {

OperatorWaitHooks g_wait_hooks;

// The operator is waited for while one lives: its box's text told at its start, its end told
// however the wait ends.
struct OperatorWait {
    explicit OperatorWait(const char *text) {
        if (g_wait_hooks.begins) g_wait_hooks.begins(ui::or_empty(text));
    }
    ~OperatorWait() {
        if (g_wait_hooks.ends) g_wait_hooks.ends();
    }
    OperatorWait(const OperatorWait &) = delete;
    OperatorWait &operator=(const OperatorWait &) = delete;
};

// Where a jig-mode message box always stands.
constexpr int JIG_X1 = 150, JIG_Y1 = 224, JIG_X2 = 500, JIG_Y2 = 254;
constexpr int JIG_TEXT_Y1 = JIG_Y1 + 8, JIG_TEXT_Y2 = JIG_TEXT_Y1 + 15; // the row of its text
// CLRMSGBOX erases the area of a centred message box of this many characters.
constexpr int CLEARED_MSG_CHARS = 70;

// One half of the yes/no choice area.
struct Choice {
    int x1, x2;
    int label_x;
    const char *label;
};

void draw_choice(const Choice &c, int y1, int y2, int label_y, bool highlighted) {
    const int bar = highlighted ? 0 : 8;
    HSOLIDBARPXY(c.x1, y1, c.x2, y2, WCOLORMAP[bar]);
    ui::set_colours(highlighted ? 15 : 0, bar);
    HPRINTFPXY(c.label_x, label_y, "%s", c.label);
}

} // namespace

void set_operator_wait_hooks(const OperatorWaitHooks &hooks) {
    g_wait_hooks = hooks;
}

int YESNOBOX(const char *s, int sel, int tc, int bc) {
    const OperatorWait waiting(s); // told before it is drawn, as a message box's
    const int w = CW->width, h = CW->height;
    const int len = ui::text_len(s);
    const int n = scr::CELL_W * len < 22 * scr::CELL_W ? 22 : len;
    const int x1 = ((w - 1) - scr::CELL_W * n) / 2 - 10, y1 = (h - 59) / 2;
    const int x2 = x1 + scr::CELL_W * n + 20, y2 = y1 + 58;

    ui::dialog_frame(x1, y1, x2, y2, y1 + 30, bc);
    ui::set_colours(tc, bc);
    HPRINTFPXY(ui::centred_x(len), y1 + 11, "%s", ui::or_empty(s));

    const int m = (w - 1) / 2;
    const Choice yes{x1 + 7, m, ui::centred_between(x1 + 7, m, 3), "YES"};
    const Choice no{m, x2 - 7, ui::centred_between(m, x2 - 7, 2), "NO"};
    const int bar_y1 = y1 + 32, bar_y2 = y2 - 7, label_y = y1 + 34;
    auto show = [&](bool yes_lit, bool no_lit) {
        draw_choice(yes, bar_y1, bar_y2, label_y, yes_lit);
        draw_choice(no, bar_y1, bar_y2, label_y, no_lit);
    };
    show(false, false);
    if (sel == ANSWER_YES) draw_choice(yes, bar_y1, bar_y2, label_y, true);
    if (sel == ANSWER_NO) draw_choice(no, bar_y1, bar_y2, label_y, true);

    for (bool done = false; !done;) {
        switch (ui::wait_key_discarding_handset()) {
        case plat::KEY_LEFT:
        case plat::KEY_RIGHT: sel = sel == ANSWER_YES ? ANSWER_NO : ANSWER_YES; break;
        case plat::KEY_ENTER: done = true; break;
        case plat::KEY_ESC:
            sel = plat::KEY_ESC;
            done = true;
            break;
        default: break;
        }
        if (sel == ANSWER_YES || sel == ANSWER_NO) show(sel == ANSWER_YES, sel == ANSWER_NO);
    }
    ui::erase(x1, y1, x2, y2);
    return sel;
}

// In jig mode the text is centred on the screen while the box stays at its fixed place, so a
// text longer than the box is drawn beyond it (" Please wait. Now setting the equipments ! "
// starts at x = 147, left of the box). The columns such a text reached since the box was last
// erased are erased with the box, so that no strip of it stays behind.
static int jig_text_x1 = JIG_X1, jig_text_x2 = JIG_X2;

static void erase_jig_box() {
    ui::erase(JIG_X1, JIG_Y1, JIG_X2, JIG_Y2);
    if (jig_text_x1 < JIG_X1) ui::erase(jig_text_x1, JIG_TEXT_Y1, JIG_X1 - 1, JIG_TEXT_Y2);
    if (jig_text_x2 > JIG_X2) ui::erase(JIG_X2 + 1, JIG_TEXT_Y1, jig_text_x2, JIG_TEXT_Y2);
    jig_text_x1 = JIG_X1;
    jig_text_x2 = JIG_X2;
}

void MSGBOX(const char *s, int tc, int bc, int st) {
    // a box that waits is told before it is drawn: whoever sees it sees its wait told
    std::optional<OperatorWait> waiting;
    if (st != 0 && !AUTOBDFLAG) waiting.emplace(s);
    const int len = ui::text_len(s);
    const int tx = ui::centred_x(len);
    int x1 = JIG_X1, y1 = JIG_Y1, x2 = JIG_X2, y2 = JIG_Y2;
    if (!AUTOBDFLAG) {
        x1 = tx - 5;
        y1 = (CW->height - 31) / 2;
        x2 = x1 + scr::CELL_W * len + 10;
        y2 = y1 + 30;
    } else if (len > 0) {
        jig_text_x1 = std::max(0, std::min(jig_text_x1, tx));
        jig_text_x2 = std::min(CW->width - 1, std::max(jig_text_x2, tx + scr::CELL_W * len - 1));
    }
    PUT3DBOX(x1, y1, x2, y2, bc, 1, BOX_RAISED);
    ui::set_colours(tc, bc);
    HPRINTFPXY(tx, y1 + 8, "%s", ui::or_empty(s));
    if (st == 0) return;
    if (!AUTOBDFLAG) GETXCH(); // the key is consumed; in jig mode nobody is there to press it
    if (AUTOBDFLAG)
        erase_jig_box();
    else
        ui::erase(x1, y1, x2, y2);
}

void CLRMSGBOX() {
    if (AUTOBDFLAG) {
        erase_jig_box();
        return;
    }
    const int x1 = (CW->width - (scr::CELL_W * CLEARED_MSG_CHARS + 1)) / 2 - 5;
    const int y1 = (CW->height - 31) / 2;
    ui::erase(x1, y1, x1 + scr::CELL_W * CLEARED_MSG_CHARS + 10, y1 + 30);
}

int GETSTRBOX(const char *s, char *b, int maxlen, int tc, int bc) {
    maxlen = std::max(maxlen, 0);
    const OperatorWait waiting(s); // told before it is drawn, as a message box's
    const InputFrame_s f = open_input_frame(s, std::max(ui::text_len(s), maxlen), tc, bc);
    std::unique_ptr<char[]> mask(new (std::nothrow) char[(size_t)maxlen + 1]);
    if (!mask) { // abandoned: the box stays drawn
        MSGBOX(" Insufficent Memory ! ", SHORTAGE_FG, SHORTAGE_BG, 1);
        restore_input_frame_colours(f);
        return 0;
    }
    std::memset(mask.get(), 'E', (size_t)maxlen);
    mask[(size_t)maxlen] = '\0';
    const int key = b ? HGETDATA(b, mask.get()) : -1;
    close_input_frame(f);
    // Only an edit accepted with Enter counts; an editor that could not start is no answer.
    return key == plat::KEY_ENTER && b[0] != '\0' ? 1 : 0;
}
