// HP-IB command library style calls on the installed bus: an interface select code (7) or a
// device address (705: select code 7, bus address 5), each call returning 0 or an error code.
#pragma once
#include <cstdint>

constexpr long HPIB_ISC = 7; // the one interface

// Error codes of the calls (texts: ERRSTR).
enum : int {
    HPIB_NOERR = 0,
    HPIB_EUNKNOWN = 1,
    HPIB_ESEL = 2, // invalid select code or device address; also an unreachable instrument
    HPIB_ERANGE = 3,
    HPIB_ETIME = 4,
    HPIB_ECTRL = 5,
    HPIB_EPASS = 6,
    HPIB_ENUM = 7,
    HPIB_EADDR = 8,
    HPIB_EFILE = 9,
};

int IORESET(long select);
int IOTIMEOUT(long select, double seconds);
int IOOUTPUTS(long addr, const char *text, int len);
// Reads one reply of at most *count characters into buf; *count becomes the number received.
// When fewer than *count arrived, a NUL follows them.
int IOENTERS(long addr, char *buf, int16_t *count);
int IOLOCAL(long addr);

// The text of an error code, with a blank before and after; " What? " for unknown codes.
const char *ERRSTR(int errval);
