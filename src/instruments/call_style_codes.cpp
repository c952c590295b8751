/*
 * Translates a bus outcome into the codes of both call styles by searching one constant table, and
 * returns a reference into it.
 */
#include "instruments/call_style_codes.h"
#include "instruments/hpib.h"
#include "instruments/ni488.h"

namespace instruments {

namespace {
using namespace ni488;
const CallStyleCodes CODES[] = {
    {BusError::NONE, HPIB_NOERR, CMPL, EDVR},
    {BusError::TIMEOUT, HPIB_ETIME, ERR | TIMO | CMPL, EABO},
    {BusError::NO_LISTENER, HPIB_ESEL, ERR | CMPL, ENOL},
    {BusError::NO_INTERFACE, HPIB_ESEL, ERR, ENEB},
    {BusError::BAD_ARGUMENT, HPIB_ERANGE, ERR, EARG},
    {BusError::IO, HPIB_EUNKNOWN, ERR, EDVR},
};
} // namespace

const CallStyleCodes &call_style_codes(BusError e) {
    for (const CallStyleCodes &c : CODES)
        if (c.error == e) return c;
    // A value without a row reads as BusError::IO, so that row must stay last.
    return CODES[sizeof CODES / sizeof CODES[0] - 1];
}

} // namespace instruments
