/*
 * Maps a BusError to its row of HPIB and NI-488.2 codes by scanning one constant table.
 */
#include "bench/dialect_codes.h"
#include "bench/hpib.h"
#include "bench/ni488.h"

namespace bench {

namespace {
using namespace ni488;
const DialectCodes CODES[] = {
    {BusError::NONE, HPIB_NOERR, CMPL, EDVR},
    {BusError::TIMEOUT, HPIB_ETIME, ERR | TIMO | CMPL, EABO},
    {BusError::NO_LISTENER, HPIB_ESEL, ERR | CMPL, ENOL},
    {BusError::NO_INTERFACE, HPIB_ESEL, ERR, ENEB},
    {BusError::BAD_ARGUMENT, HPIB_ERANGE, ERR, EARG},
    {BusError::IO, HPIB_EUNKNOWN, ERR, EDVR},
};
} // namespace

const DialectCodes &dialect_codes(BusError e) {
    for (const DialectCodes &c : CODES)
        if (c.error == e) return c;
    // An error without a row gets the last one, index 5, so the IO row has to stay at the end.
    return CODES[sizeof CODES / sizeof CODES[0] - 1];
}

} // namespace bench
