/*
 * Runs a handset request and its response as one step and turns the outcome into message text.
 * Both transaction forms send through SEND_PACKET and, if the request was accepted, pass the reply
 * to HANDLE_DOWNLINK_IO, which receives, decodes and describes it.
 */
#include "link/transactions.h"
#include "link/commands.h"
#include "link/packet.h"
#include "link/serial_port.h"
#include "ui/msgtext.h"
#include "ui/msgwindow.h"

void DISPLAY_COMMAND(unsigned char command, unsigned char *scr_buff) {
    if (command < COMMAND_COUNT)
        MSG_SCATPRINTF(scr_buff, "COMMAND: %s", COMMAND_DESCRIPTION[command]);
    else
        MSG_SCATPRINTF(scr_buff, "Downlink data contains unknown command byte (0x%02x)", command);
}

void DISPLAY_ERROR_CODE(unsigned char error, unsigned char *scr_buff) {
    // Error 0 is handled before the table lookup, so it never shows a table text; 0x2F is the last
    // byte looked up and 0x30 is already reported as unknown.
    if (error == 0)
        MSG_SCATPRINTF(scr_buff, "Command OK ");
    else if (error < ERROR_COUNT)
        MSG_SCATPRINTF(scr_buff, "ERROR: %s ", ERROR_MESSAGE[error]);
    else
        MSG_SCATPRINTF(scr_buff, "Downlink data contains unknown error byte (0x%02x) ", error);
}

unsigned char HANDLE_DOWNLINK_IO(unsigned char *scr_buff, unsigned char *data) {
    unsigned char command = 0, length = 0, error = 0;
    if (!RECEIVE_NEXT_PACKET(&command, &length, data, &error, scr_buff)) return 0;
    MSG_STRCAT(scr_buff, "-- Downlink --");
    DISPLAY_COMMAND(command, scr_buff);
    // Decoding does more than add text: it can call the calibration hooks or switch the port rate,
    // and this happens in the silent form too.
    DISPLAY_COMMAND_DATA(command, data, length, error, scr_buff);
    DISPLAY_ERROR_CODE(error, scr_buff);
    return 1;
}

// A payload of more than MAX_REQUEST_DATA bytes is not sent, so no response is waited for; the
// message text says why.
static void report_refused_request(unsigned char *scr_buff, unsigned char length) {
    MSG_SCATPRINTF(scr_buff, "ERROR: Request data too long (%u bytes)", length);
}

void MOBILMSGCOM(unsigned char *scr_buff, const char *s, unsigned char command,
                 const unsigned char *data, unsigned char length) {
    // Zeroed because the decoders read fixed offsets: fields beyond a short response then show as
    // zero instead of stack contents.
    unsigned char receive[RESPONSE_BUFFER_SIZE] = {};
    const bool sent = SEND_PACKET(command, data, length);
    MSG_STRCAT(scr_buff, s);
    if (sent)
        HANDLE_DOWNLINK_IO(scr_buff, receive);
    else
        report_refused_request(scr_buff, length);
    MSGSCROLLWINDOW(scr_buff);
}

unsigned char MOBILUNUSEMSGGETDATACOM(const char *s, unsigned char command,
                                      const unsigned char *downdata, unsigned char *updata,
                                      unsigned char length) {
    MsgBuffer<256> scratch;
    // Drops input still pending from earlier traffic, which would otherwise be read as the start
    // of this response.
    CLEARCOM(0);
    if (!SEND_PACKET(command, downdata, length)) {
        report_refused_request(scratch.bytes(), length);
        return 0;
    }
    return HANDLE_DOWNLINK_IO(scratch.bytes(), updata);
}
