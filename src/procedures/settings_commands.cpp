// The small settings commands of the PRODUCTION and CHANGE CFG menus.
#include "instruments/psupply.h"
#include "link/serial_port.h"
#include "link/transactions.h"
#include "platform/clock.h"
#include "procedures/hw_version.h"
#include "procedures/procedures.h"
#include "procedures/station_settings.h"
#include "ui/dialogs.h"
#include <cstring>

StationSettings_s STATION_SETTINGS = {};

namespace {

constexpr int HARDVER_MAX = HARDVER_SIZE - 1;
constexpr int HW_WRITE_TO_READ_MS = 300;

} // namespace

void RESET() {
    MSGBOX(" Power Supply on/off ", PROGRESS_FG, PROGRESS_BG, 0);
    CLEARCOM(0);
    if (STATION_SETTINGS.Power_s()) {
        CHANGEBATLEV("3.80");
        OUTPUTONOFF();
    } else {
        MSGBOX(" FAIL..  Need Power Supply...Try again ", FAILURE_FG, FAILURE_BG, 1);
    }
    CLRMSGBOX();
}

// The record is saved whatever the box reported, with the text as the box left it.
void CHANGE_VER() {
    STATION_SETTINGS.hardver[HARDVER_MAX] = '\0'; // the edited text ends inside its field
    GETSTRBOX(" Input The H/W version", STATION_SETTINGS.hardver, HARDVER_MAX, 15, 4);
    STATION_SETTINGS.save();
}

void CHANGE_PN() {}

// The flag holds for this run only.
void BDTESTLCA() {
    const int answer = YESNOBOX(" Do you want to BoardTest flag change? ", ANSWER_NO, 15, 4);
    AUTOBDFLAG = answer == ANSWER_YES ? 1 : 0;
}

// The version read back is not compared with the one written.
void WRHWVERSION() {
    unsigned char reply[256];
    const bool written = write_hw_version(reply);
    if (!written) MSGBOX(" FAIL..  Write Hard ver.. ", FAILURE_FG, FAILURE_BG, 1);
    plat::delay_ms(HW_WRITE_TO_READ_MS);

    const bool read = read_hw_version(0x00, reply);
    if (!read) {
        CLRMSGBOX();
        MSGBOX(" FAIL..  Read Hard ver... ", FAILURE_FG, FAILURE_BG, 1);
    }
    if (written && read) MSGBOX(" Write H/W version : Success !!! ", PROGRESS_FG, PROGRESS_BG, 1);
}
