// GPIB access of the station: the supply's device, command sending and the one common check of
// every library call, in the call style the station hands over (NI-488.2 or HP-IB, chosen by
// its configuration); the --bus transport carries it.
#pragma once
#include "instruments/hpib.h"
#include "instruments/ni488.h"
#include <cstdint>

extern int32_t P_SUPPLY; // NI-488.2: the descriptor of "DEV5"; HP-IB: the device address 705
                         // (for the supply's bus address 5, the default)
extern int32_t NICVAD;   // NI-488.2: the descriptor of "DEV3"
extern int32_t ISC;      // HP-IB: the interface select code 7
extern int32_t RD_CNT;   // byte count of each NI-488.2 read (20)

// Opens the supply's device; ends with a 500 ms wait.
void INITHPIBPORT();
// Sends the command text to the supply, checks the call, waits 100 ms.
void TO_HP_PS(const char *hp6632a);
// The check after a library call: error box and error sound on a failure. 1 when it reported.
int ERROR_HANDLE(int error, const char *routine);
// A full NI-488.2 status report on the standard output.
void GPIBERR(const char *msg);

namespace instruments {

// One call style: its error box, the names of its library calls, and the calls.
struct CallStyle {
    const char *report_fmt; // the error box: routine, returned value, its HP-IB error text
    const char *write_name;
    const char *read_name;
    const char *local_name;
    void (*open)();
    int (*write)(const char *text);
    int (*read)(char *buf, int max);
    int (*local)();
    bool (*failed)(int error);
};
extern const CallStyle HPIB_CALLS;  // the HP-IB command library
extern const CallStyle NI488_CALLS; // NI-488.2

// The supply's GPIB primary address (0-30): NI-488.2 device "DEV<N>", HP-IB address 700 + N.
constexpr int DEFAULT_SUPPLY_ADDRESS = 5;
// From the next INITHPIBPORT() on; an address outside 0-30 is ignored (false).
bool use_supply_address(int addr);
int supply_address();

// The call style the GPIB access speaks from now on (HPIB_CALLS until one is handed over).
void use_call_style(const CallStyle *style);

// The library calls of the chosen call style on the supply, as the supply control makes them.
// Each returns what the call returned, for ERROR_HANDLE.
const char *gpib_read_name();
const char *gpib_local_name();
// Reads one reply into buf (zero-filled, room for max characters and the NUL).
int gpib_read(char *buf, int max);
int gpib_local();
} // namespace instruments
