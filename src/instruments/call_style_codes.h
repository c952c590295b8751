// What a bus failure reads as in each call style: the HP-IB library's error code and the
// NI-488.2 library's status bits and error code.
#pragma once
#include "instruments/transport.h"

namespace instruments {

struct CallStyleCodes {
    BusError error;
    int hpib_code; // 0 = no error
    int ni_status; // ibsta bits after the call
    int ni_error;  // iberr when ERR is set
};

const CallStyleCodes &call_style_codes(BusError e);

} // namespace instruments
