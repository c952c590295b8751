/*
 * Builds request frames and takes response frames apart, keeping a running 8-bit sum in both
 * directions. Sending assembles the whole frame in a local buffer and passes it to WRITECOM in one
 * call. Receiving is a state machine fed by READCOM: accepted bytes move it from field to field,
 * and the first one that breaks the format ends the reception with an error line, without a search
 * for a later header.
 */
#include "link/packet.h"
#include "link/serial_port.h"
#include "ui/msgtext.h"

bool SEND_PACKET(unsigned char command, const unsigned char *data, unsigned char length) {
    if (length > MAX_REQUEST_DATA) return false;
    unsigned char packet[256] = {};
    unsigned char checksum = 0;
    unsigned n = 0;
    auto put = [&](unsigned char b) {
        packet[n++] = b;
        checksum = (unsigned char)(checksum + b);
    };
    put(PACKET_HEADER);
    put(DIRECTION_REQUEST);
    put(command);
    put((unsigned char)(length + 1));
    for (unsigned i = 0; i < length; ++i) put(data[i]);
    // The complement brings the sum to 0xFF: command 0x10 without payload sums to 02+0F+10+01 =
    // 0x22, so its checksum is 0xDD. It bypasses put() because it must not enter the sum it is
    // derived from.
    packet[n++] = (unsigned char)~checksum;
    WRITECOM(0, packet, (unsigned char)n);
    return true;
}

unsigned char RECEIVE_NEXT_PACKET(unsigned char *command, unsigned char *length,
                                  unsigned char *data, unsigned char *error,
                                  unsigned char *scr_buff) {
    parse_t parse_state = WAITING_FOR_HEADER;
    unsigned char data_length = 0;
    unsigned char data_index = 0;
    unsigned char checksum = 0;
    *length = 0;

    while (parse_state != PARSING_COMPLETE && parse_state != PARSING_ABORT) {
        const int got = READCOM(0);
        // Tested before narrowing to a byte: the time-out mark 1000 would become 0xE8, an ordinary
        // data value. Each READCOM call starts its own wait, so the limit applies per byte, not
        // per packet.
        if (got < 0 || got == READCOM_TIMEOUT) {
            MSG_SCATPRINTF(scr_buff, "nERROR: Timeout waiting for data from serial port");
            MSG_SCATPRINTF(scr_buff, "(Parse state: %d - Length: %d - Remaining: %d)",
                           (int)parse_state, (int)*length, (int)data_length);
            return 0;
        }
        const unsigned char in_byte = (unsigned char)got;
        switch (parse_state) {
        case WAITING_FOR_HEADER:
            if (in_byte != PACKET_HEADER) {
                MSG_SCATPRINTF(scr_buff, "ERROR: Received invalid header byte (0x%02x)", in_byte);
                return 0;
            }
            checksum = in_byte;
            parse_state = WAITING_FOR_DIRECTION;
            break;
        case WAITING_FOR_DIRECTION:
            if (in_byte != DIRECTION_RESPONSE) {
                MSG_SCATPRINTF(scr_buff, "ERROR: Received invalid data direction byte (0x%02x)",
                               in_byte);
                return 0;
            }
            checksum = (unsigned char)(checksum + in_byte);
            parse_state = WAITING_FOR_COMMAND;
            break;
        case WAITING_FOR_COMMAND:
            *command = in_byte;
            checksum = (unsigned char)(checksum + in_byte);
            parse_state = WAITING_FOR_LENGTH;
            break;
        case WAITING_FOR_LENGTH:
            if (in_byte < 2) {
                MSG_SCATPRINTF(scr_buff, "ERROR: Data segment length too small");
                return 0;
            }
            // Error and checksum bytes are taken off the count: a length byte of 6 means 4 data
            // bytes. data_length then counts down while *length keeps the total, so a time-out
            // after one data byte reports length 4, remaining 3.
            data_length = (unsigned char)(in_byte - 2);
            *length = data_length;
            checksum = (unsigned char)(checksum + in_byte);
            data_index = 0;
            // Without data the data state must be skipped, or the error byte would be stored as
            // data and the countdown would wrap from 0 to 255.
            parse_state = data_length ? WAITING_FOR_DATA : WAITING_FOR_ERROR;
            break;
        case WAITING_FOR_DATA:
            // data_length never exceeds MAX_RESPONSE_DATA, so data_index stays below it.
            data[data_index++] = in_byte;
            checksum = (unsigned char)(checksum + in_byte);
            if (--data_length == 0) parse_state = WAITING_FOR_ERROR;
            break;
        case WAITING_FOR_ERROR:
            *error = in_byte;
            checksum = (unsigned char)(checksum + in_byte);
            parse_state = WAITING_FOR_CHECKSUM;
            break;
        case WAITING_FOR_CHECKSUM:
            checksum = (unsigned char)(checksum + in_byte);
            if (checksum != 0xFF) {
                MSG_SCATPRINTF(scr_buff, "ERROR: Invalid data packet checksum (0x%02x)", in_byte);
                return 0;
            }
            parse_state = PARSING_COMPLETE;
            break;
        case PARSING_COMPLETE:
        case PARSING_ABORT: break;
        }
    }
    return 1;
}
