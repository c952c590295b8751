// Program entry: the fixed start-up sequence, then the pull-down menu for the rest of the run.
#include "station/kvb.h"
#include "link/serial_port.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "procedures/calfiles.h"
#include "screen/screen.h"
#include "station/devices.h"
#include "ui/dialogs.h"
#include <algorithm>
#include <cstdint>
#include <cstdio>

// State of the field highlight hook, kept between calls.
static int16_t hook_first = 0;
static int16_t hook_reverse = 0;
static int16_t hook_tempx = 0, hook_tempy = 0;

void HAN_INIT() {
    // One initialisation stands in for linking, initialising and selecting the display
    // drivers: a 640 x 480, 16-colour screen, the whole screen as current window, colours 15
    // on 0; the presenter gives the display back when the program ends.
    scr::reset_screen();
    for (int i = 0; i < 16; ++i) WCOLORMAP[i] = i; // the station's palette, colour n at n
    CW->backcolor = (int16_t)WCOLORMAP[0];
    HCLRSCR();
    set_getdata_hook(HOOKHGETDATA);
}

int HOOKHGETDATA(int *Keycodep, unsigned char *str) {
    const char *text = reinterpret_cast<const char *>(str);
    if (!Keycodep) { // an edit starts: show the proposal inverted
        hook_first = 1;
        hook_reverse = (int16_t)ISREVERSE();
        HSETREVERSE(!hook_reverse);
        hook_tempx = (int16_t)(CW->apx - CW->left);
        hook_tempy = (int16_t)(CW->apy - CW->top);
        HGOTOPXY(hook_tempx, hook_tempy);
        HPUTS(text);
    } else if (hook_first) { // the first key: back to normal colours
        hook_first = 0;
        HSETREVERSE(hook_reverse);
        HGOTOPXY(hook_tempx, hook_tempy);
        HPUTS(text);
    }
    return 0;
}

void EXITMENU() {
    if (YESNOBOX(" Are you sure Test Program exit ? ", ANSWER_YES, 15, 4) == ANSWER_YES) {
        CLEARCOM(0);
        plat::end_program(1);
    }
}

int MAIN(int argc, char **argv) {
    if (int rc = station::open_devices(argc, argv); rc >= 0) return rc;
    install_calfile_hooks();

    BAUDSET(19200);
    COMPARM(0, 1, 8);
    // The 500 ms pause after the port's set-up: the window and the speaker open within it.
    const int64_t pause_start = plat::clock().now_ms();
    if (int rc = station::open_display(); rc >= 0) return rc;
    plat::delay_ms(std::max<int64_t>(500 - (plat::clock().now_ms() - pause_start), 0));
    CLEARCOM(0);
    HAN_INIT();
    station::run_startup_steps();
    PULLDOWNMENU(&MENU);
}
