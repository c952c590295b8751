/*
 * Carries HP-IB style calls over the installed bus. A call checks its select code or address
 * before its other arguments and reaches the bus only when they pass. Bus outcomes are translated
 * by finish and go through report, which traces failures, so the caller gets 0 or a code that
 * ERRSTR can turn into text. The time-out is shared by the whole bus.
 */
#include "instruments/hpib.h"
#include "instruments/call_style_codes.h"
#include "instruments/transport.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

using namespace instruments;

constexpr double MAX_TIMEOUT_S = 3600.0;

// Indexed by error code, so the order must follow the HPIB_ constants from 0 to 9.
const char *const ERROR_TEXTS[] = {
    " No error ",
    " Unknown error ",
    " Invalid select code or device address ",
    " Value out of range ",
    " Timeout ",
    " HP-IB must be controller ",
    " Pass control not permitted ",
    " Invalid Number ",
    " Improper addressing ",
    " File I/O Error ",
};

// A device address (select code 7, bus address 0-30) into its bus address, or -1.
int bus_address(long addr) {
    // 705 splits into 7 and 5 and passes; a bare 7 gives select code 0 and is refused.
    if (addr / 100 != HPIB_ISC || addr % 100 > MAX_BUS_ADDRESS) return -1;
    return (int)(addr % 100);
}

// The call's error code, with a failure in the trace.
int report(const char *who, int code) {
    if (code != HPIB_NOERR) trace_bus_failure(who, std::to_string(code) + ERRSTR(code));
    return code;
}
int finish(const char *who, BusError e) {
    return report(who, call_style_codes(e).hpib_code);
}

} // namespace

const char *ERRSTR(int errval) {
    // A negative code becomes a huge unsigned number, so one comparison covers both ends.
    unsigned u = (unsigned)errval;
    return u < sizeof ERROR_TEXTS / sizeof ERROR_TEXTS[0] ? ERROR_TEXTS[u] : " What? ";
}

int IORESET(long select) {
    if (select != HPIB_ISC) return report("IORESET", HPIB_ESEL);
    return finish("IORESET", bus_clear().error);
}

int IOTIMEOUT(long select, double seconds) {
    if (select != HPIB_ISC && bus_address(select) < 0) return report("IOTIMEOUT", HPIB_ESEL);
    // The negated range also refuses NaN, which fails both comparisons; the upper limit keeps the
    // result at 3600000 ms, well within int.
    if (!(seconds > 0.0 && seconds <= MAX_TIMEOUT_S)) return report("IOTIMEOUT", HPIB_ERANGE);
    bus_set_timeout_ms((int)std::lround(seconds * 1000.0));
    return HPIB_NOERR;
}

int IOOUTPUTS(long addr, const char *text, int len) {
    int bus = bus_address(addr);
    if (bus < 0) return report("IOOUTPUTS", HPIB_ESEL);
    if (!text || len < 0) return report("IOOUTPUTS", HPIB_ERANGE);
    std::string msg(text, strnlen(text, (size_t)len)); // never past the text's end
    return finish("IOOUTPUTS", bus_write(bus, msg).error);
}

int IOENTERS(long addr, char *buf, int16_t *count) {
    int bus = bus_address(addr);
    if (bus < 0) return report("IOENTERS", HPIB_ESEL);
    if (!buf || !count || *count <= 0) return report("IOENTERS", HPIB_ERANGE);
    std::string reply;
    BusResult r = bus_read(bus, (size_t)*count, reply);
    if (!r.ok()) return finish("IOENTERS", r.error);
    size_t n = std::min(reply.size(), (size_t)*count);
    std::memcpy(buf, reply.data(), n);
    // With room for 20 and 12 received, the NUL goes to buf[12]; a full 20 leaves no place for it.
    if (n < (size_t)*count) buf[n] = '\0';
    *count = (int16_t)n;
    return HPIB_NOERR;
}

int IOLOCAL(long addr) {
    // Must come before bus_address, which turns a bare 7 into -1.
    if (addr == HPIB_ISC) return HPIB_NOERR; // the whole bus: nothing is held in remote here
    int bus = bus_address(addr);
    if (bus < 0) return report("IOLOCAL", HPIB_ESEL);
    return finish("IOLOCAL", bus_local(bus).error);
}
