/*
 * Drives the supply through a table of function pointers, one table per library style, so callers
 * use the same functions whichever style is chosen. INITHPIBPORT() stores in P_SUPPLY the
 * descriptor or device address that later writes, reads and local calls use, so it has to run
 * before them and again after a change of style or address. Results go to ERROR_HANDLE(), which
 * lets the current style decide whether a call failed.
 */
#include "instruments/gpib.h"
#include "instruments/transport.h"
#include "platform/clock.h"
#include "ui/dialogs.h"
#include <algorithm>
#include <cstdio>
#include <cstring>

int32_t P_SUPPLY = 0;
int32_t NICVAD = 0;
int32_t ISC = 0;
// Limits reads in the NI-488.2 style only; hp_read() asks for the caller's full max.
int32_t RD_CNT = 20;

namespace {

int g_supply_address = instruments::DEFAULT_SUPPLY_ADDRESS;
constexpr int OPEN_WAIT_MS = 500;
constexpr int COMMAND_WAIT_MS = 100;

// The descriptor as the library takes it: the low 16 bits of P_SUPPLY.
int supply_ud() {
    // The cast keeps the sign, so a failed ibfind's -1 stays negative and ibwrt, ibrd and ibloc
    // refuse it with EDVR.
    return (int16_t)(P_SUPPLY & 0xFFFF);
}

void ni_open() {
    char name[8], failure[24];
    std::snprintf(name, sizeof name, "DEV%d", g_supply_address);
    P_SUPPLY = ibfind(name);
    NICVAD = ibfind("DEV3");
    std::snprintf(failure, sizeof failure, "ibdev %d Error", g_supply_address);
    if (P_SUPPLY < 0) GPIBERR(failure);
}
int ni_write(const char *text) {
    return ibwrt(supply_ud(), text, (long)std::strlen(text));
}
int ni_read(char *buf, int max) {
    // The clamp keeps a changed RD_CNT from overrunning buf: with RD_CNT 20 and max 12, 12 bytes
    // are requested.
    return ibrd(supply_ud(), buf, std::clamp<long>(RD_CNT, 0, max));
}
int ni_local() {
    return ibloc(supply_ud());
}
bool ni_failed(int) {
    return (ibsta & ni488::ERR) != 0;
} // the status word decides, not the result

void hp_open() {
    ISC = HPIB_ISC;
    P_SUPPLY = HPIB_ISC * 100 + g_supply_address; // select code 7: 705 for bus address 5
    ERROR_HANDLE(IORESET(ISC), "IORESET");
    ERROR_HANDLE(IOTIMEOUT(ISC, 5.0), "IOTIMEOUT");
}
int hp_write(const char *text) {
    return IOOUTPUTS(P_SUPPLY, text, (int)std::strlen(text));
}
int hp_read(char *buf, int max) {
    // The received count is dropped here, so the caller finds the reply's end by the NUL in its
    // zero-filled buffer.
    int16_t count = (int16_t)max;
    return IOENTERS(P_SUPPLY, buf, &count);
}
int hp_local() {
    return IOLOCAL(P_SUPPLY);
}
bool hp_failed(int error) {
    return error != 0;
}

const instruments::CallStyle *g_style = &instruments::HPIB_CALLS;

const instruments::CallStyle &style() {
    return *g_style;
}

} // namespace

namespace instruments {

const CallStyle HPIB_CALLS = {
    .report_fmt = " HPIB error in call to %s: %d, %s ",
    .write_name = "IOOUTPUTS",
    .read_name = "IOENTERS",
    .local_name = "IOLOCAL",
    .open = hp_open,
    .write = hp_write,
    .read = hp_read,
    .local = hp_local,
    .failed = hp_failed,
};

const CallStyle NI488_CALLS = {
    .report_fmt = " GPIB error in call to %s: %d, %s ",
    .write_name = "ibwrt",
    .read_name = "ibrd",
    .local_name = "ibloc",
    .open = ni_open,
    .write = ni_write,
    .read = ni_read,
    .local = ni_local,
    .failed = ni_failed,
};

// Both copies must change together: for address 7, ni_open() looks up "DEV7", which ibfind knows
// only once its own table has been renamed.
bool use_supply_address(int addr) {
    if (addr < 0 || addr > MAX_BUS_ADDRESS) return false;
    g_supply_address = addr;
    ni488_use_supply_address(addr);
    return true;
}
int supply_address() {
    return g_supply_address;
}

void use_call_style(const CallStyle *d) {
    if (d) g_style = d;
}

} // namespace instruments

void INITHPIBPORT() {
    style().open();
    plat::delay_ms(OPEN_WAIT_MS);
}

void TO_HP_PS(const char *hp6632a) {
    const instruments::CallStyle &d = style();
    ERROR_HANDLE(d.write(hp6632a), d.write_name);
    plat::delay_ms(COMMAND_WAIT_MS);
}

// In the NI-488.2 style the verdict comes from the global ibsta, so call this before another
// library call overwrites it.
int ERROR_HANDLE(int error, const char *routine) {
    const instruments::CallStyle &d = style();
    if (!d.failed(error)) return 0;
    char text[160];
    std::snprintf(text, sizeof text, d.report_fmt, routine ? routine : "", error, ERRSTR(error));
    MSGBOX(text, DEVICE_FAILURE_FG, DEVICE_FAILURE_BG, 1);
    ERR_SOUND();
    return 1;
}

namespace instruments {

const char *gpib_read_name() {
    return style().read_name;
}
const char *gpib_local_name() {
    return style().local_name;
}
int gpib_read(char *buf, int max) {
    return style().read(buf, max);
}
int gpib_local() {
    return style().local();
}

} // namespace instruments
