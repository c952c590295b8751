/*
 * Closes failed attempts, lowering the supply before the error tune and then either signalling the
 * jig or clearing the box, and draws the procedures' progress box.
 */
#include "procedures/attempt_loop.h"
#include "instruments/psupply.h"
#include "platform/clock.h"
#include "platform/ioport.h"
#include "platform/jig.h"
#include "ui/dialogs.h"

namespace {
constexpr int JIG_FAIL_PAUSE_MS = 1000;
} // namespace

void ERR_PROCESS() {
    CHANGEBATLEV("3.20");
    ERR_SOUND();
    if (AUTOBDFLAG) {
        outportb(JIG_OUT_PORT, JIG_FAIL);
        plat::delay_ms(JIG_FAIL_PAUSE_MS);
    } else {
        CLRMSGBOX();
    }
}

void progress_box(const char *text) {
    MSGBOX(text, PROGRESS_FG, PROGRESS_BG, 0);
}
