// Handset transactions: one request packet, then the reception of its one response packet.
//
// The shown form writes a readable account into the caller's message text and opens the
// message log window on it; the silent form writes its account into a scratch text that is
// never shown and returns only whether a valid response arrived.
//
// An account reads: the title (shown form only), "-- Downlink --", the command line, the
// command-specific lines, the error line. A failed reception leaves the receiver's error lines
// instead of everything after the title.
#pragma once
#include "link/command_codes.h"

// Shown transaction on `scr_buff` (MSG_BUFF, emptied by the caller). `s` is the title line;
// `data`/`length` is the request payload (null when `length` is 0).
void MOBILMSGCOM(unsigned char *scr_buff, const char *s, unsigned char command,
                 const unsigned char *data, unsigned char length);
inline void MOBILMSGCOM(char *scr_buff, const char *s, unsigned char command,
                        const unsigned char *data, unsigned char length) {
    MOBILMSGCOM(reinterpret_cast<unsigned char *>(scr_buff), s, command, data, length);
}
inline void MOBILMSGCOM(unsigned char *scr_buff, const char *s, HandsetCommand command,
                        const unsigned char *data, unsigned char length) {
    MOBILMSGCOM(scr_buff, s, command_byte(command), data, length);
}
inline void MOBILMSGCOM(char *scr_buff, const char *s, HandsetCommand command,
                        const unsigned char *data, unsigned char length) {
    MOBILMSGCOM(scr_buff, s, command_byte(command), data, length);
}

// Silent transaction: `downdata`/`length` is the request payload; the response data go to
// `updata`, a 256-byte buffer. `s` names the request and is not shown. 1 when a response with a
// valid frame and checksum arrived (whatever its error code), 0 otherwise.
unsigned char MOBILUNUSEMSGGETDATACOM(const char *s, unsigned char command,
                                      const unsigned char *downdata, unsigned char *updata,
                                      unsigned char length);
inline unsigned char MOBILUNUSEMSGGETDATACOM(const char *s, HandsetCommand command,
                                             const unsigned char *downdata, unsigned char *updata,
                                             unsigned char length) {
    return MOBILUNUSEMSGGETDATACOM(s, command_byte(command), downdata, updata, length);
}

// Receives one response into `data` (a 256-byte buffer) and writes its account into
// `scr_buff`. 1 when a packet with a valid frame and checksum arrived, 0 otherwise.
unsigned char HANDLE_DOWNLINK_IO(unsigned char *scr_buff, unsigned char *data);

void DISPLAY_COMMAND(unsigned char command, unsigned char *scr_buff);
void DISPLAY_ERROR_CODE(unsigned char error, unsigned char *scr_buff);
