// NI-488.2 style GPIB calls on the installed bus: device descriptors from ibfind, status in
// the globals ibsta, iberr and ibcnt after every call, ERR (0x8000) set on failure. With the
// linux-gpib transport the library's own status words are handed on; elsewhere they are
// formed from how the bus operation ended.
#pragma once
#include <cstdint>

namespace ni488 {
extern int16_t ibsta;
extern int16_t iberr;
extern int16_t ibcnt;

// ibsta bits
enum : int {
    ERR = 0x8000,
    TIMO = 0x4000,
    END = 0x2000,
    SRQI = 0x1000,
    RQS = 0x0800,
    SPOLL = 0x0400,
    EVENT = 0x0200,
    CMPL = 0x0100,
    LOK = 0x0080,
    REM = 0x0040,
    CIC = 0x0020,
    ATN = 0x0010,
    TACS = 0x0008,
    LACS = 0x0004,
    DTAS = 0x0002,
    DCAS = 0x0001,
};
// iberr codes
enum : int {
    EDVR = 0,
    ECIC = 1,
    ENOL = 2,
    EADR = 3,
    EARG = 4,
    ESAC = 5,
    EABO = 6,
    ENEB = 7,
    EOIP = 10,
    ECAP = 11,
    EFSO = 12,
    EBUS = 14,
    ESTB = 15,
    ESRQ = 16,
    ETAB = 20,
};
} // namespace ni488

// The status globals under their library names (kept in a namespace so that they never meet
// the globals of a loaded libgpib).
using ni488::ibcnt;
using ni488::iberr;
using ni488::ibsta;

// The device names the station knows: "DEV5" (the supply, bus address 5) and "DEV3" (address
// 3). Returns the descriptor, or a negative value for any other name.
int ibfind(const char *name);
// Each returns the status word (ibsta, sign-extended from 16 bits).
int ibwrt(int ud, const void *buf, long cnt);
int ibrd(int ud, void *buf, long cnt); // no NUL is added; ibcnt bytes were stored
int ibloc(int ud);

// The supply's device name from now on: "DEV<addr>" at bus address addr (0-30; "DEV5" at 5
// until told). Another address is ignored.
void ni488_use_supply_address(int addr);
// Forgets the descriptors handed out (tests, a new transport).
void ni488_reset();
