// Packet framing of the handset link. The station sends one request packet and reads exactly
// one response packet:
//
//   request  02 0F command n+1 data[n] checksum            n = 0 .. 250
//   response 02 1F command n+2 data[n] error checksum      n = 0 .. 253
//
// The checksum makes the 8-bit sum of every byte of a packet, checksum included, 0xFF.
#pragma once
#include <cstdint>

enum parse_t : int16_t {
    WAITING_FOR_HEADER = 0,
    WAITING_FOR_DIRECTION = 1,
    WAITING_FOR_COMMAND = 2,
    WAITING_FOR_LENGTH = 3,
    WAITING_FOR_DATA = 4,
    WAITING_FOR_ERROR = 5,
    WAITING_FOR_CHECKSUM = 6,
    PARSING_COMPLETE = 7,
    PARSING_ABORT = 8,
};

constexpr unsigned char PACKET_HEADER = 0x02;
constexpr unsigned char DIRECTION_REQUEST = 0x0F;
constexpr unsigned char DIRECTION_RESPONSE = 0x1F;
// A request packet goes out in one write whose byte count is 8 bits wide: 5 framing bytes and
// at most 250 payload bytes.
constexpr unsigned MAX_REQUEST_DATA = 250;
// The longest response payload: the length byte counts data, error and checksum.
constexpr unsigned MAX_RESPONSE_DATA = 253;

// Sends one request with `length` payload bytes from `data` (null when `length` is 0).
// A payload of more than MAX_REQUEST_DATA bytes is refused: nothing is written and the result
// is false, so the caller can report it (the transactions append a line to their message text
// and do not wait for a response). True when the packet was handed to the port.
bool SEND_PACKET(unsigned char command, const unsigned char *data, unsigned char length);

// Receives and checks one response packet. On success (1) `*command`, `*length` (the number of
// data bytes), data[0 .. *length - 1] and `*error` hold the response. On failure (0) one or two
// error lines have been appended to the message text `scr_buff`; the fields keep what was
// stored so far. `*length` is 0 on entry. `data` must have room for MAX_RESPONSE_DATA bytes.
unsigned char RECEIVE_NEXT_PACKET(unsigned char *command, unsigned char *length,
                                  unsigned char *data, unsigned char *error,
                                  unsigned char *scr_buff);
