/*
 * Holds the texts for the station's handset commands, error codes and keys, and turns the data
 * bytes of a handset's reply into lines for the screen buffer. A reply enters through
 * DISPLAY_COMMAND_DATA, which wraps the caller's buffer in a Response and hands it to the decoder
 * that the table pairs with the command byte. Most decoders only format text. A few also act: they
 * pass a calibration block to a save hook, or move the station's own port to a new baud rate. The
 * hooks and the desired rate are globals that must be set before the reply is decoded, or those
 * actions are skipped.
 */
#include "link/commands.h"
#include "link/command_codes.h"
#include "link/serial_port.h"
#include "ui/msgtext.h"
#include <cstdint>
#include <cstring>

// The texts as the station has always shown them, "frequnecy" included (screen logs and
// operators know them so): the spelling is kept on purpose.
// clang-format off
const char *const COMMAND_DESCRIPTION[COMMAND_COUNT] = {
    "Communications Error",                 // 0x00
    "Verify handset present",
    "Upload calibration data",
    "Download calibration data",
    "Initialize analog command",            // 0x04
    "Set transmit mode command",
    "Set channel command",
    "Set transmit power command",
    "Set transmit parameters",              // 0x08
    "Set transmit IQ gain imbalance",
    "Set CCXO DAC",
    "Set CCXO polynomial",
    "Set receive gain",                     // 0x0C
    "Measure RSSI",
    "Measure frequency error",
    "Recover CCXO frequnecy error profile",
    "Recover gain stage RSSI profile",      // 0x10
    "Return RF status",
    "Set transmit I DC offset",
    "Set transmit Q DC offset",
    "Keypad test",                          // 0x14
    "Stop keypad test",
    "LCD test",
    "Stop LCD test",
    "Backlight test",                       // 0x18
    "Alert LED test",
    "Store IMEI data",
    "Read IMEI data",
    "Baud rate setup",                      // 0x1C
    "Partial calibration data upload",
    "Generate audio tone",
    "Enable audio loopback",
    "Generate alerter tone",                // 0x20
    "Return audio status",
    "SET TX PARAMETERS DCS1800",
    "CHECKSUM FLASH",
    "READ SERIAL NUMBER",                   // 0x24
    "READ TEST MESSAGE",
    "STORE SERIAL NUMBER",
    "STORE TEST MESSAGE",
    "RTC STORE",                            // 0x28
    "RTC READ",
    "RTC ALARM STATUS",
    "READ ADC",
    "READ BATT ADC",                        // 0x2C
    "READ BATT CAL DATA",
    "STORE BATT CAL DATA",
    "READ DSP VERSION",
    "READ UC VERSION",                      // 0x30
    "SET PMIC_REGULATORS",
    "READ PMIC FAULT REGISTER",
    "POWER OFF PMIC",
    "READ PMIC INPUT REGISTER",             // 0x34
    "HARDWARE RESET",
    "", "", "", "", "", "", "", "", "", "", // 0x36 .. 0x3F
    "", "", "", "", "", "", "", "", "", "", // 0x40 .. 0x49
    "", "", "", "", "", "", "",             // 0x4A .. 0x50
    "READ EEPROM_OFFSET",                   // 0x51
    "WRITE FT EEPROM BYTE",
    "READ FT EEPROM_BYTE",
    "WRITE GPIO STATE",
    "READ GPIO STATE",                      // 0x55
    "", "", "", "", "", "",                 // 0x56 .. 0x5B
};

// The position in the table is the error code, so an entry left out or added in the middle shifts
// the text of every later code. The comment on a row gives the code of its first entry: "Inv LED
// state" is the third of the 0x18 row, so it is 0x1A.
const char *const ERROR_MESSAGE[ERROR_COUNT] = {
    "Command OK",     "Invalid header", "Invalid dir",    "Invalid length",      // 0x00
    "Invalid chksum", "Comms timeout",  "Unrec command",  "Invalid DATA length", // 0x04
    "NV write error", "NV read error",  "Cal blank",      "Cal corrupt",         // 0x08
    "Invalid mode",   "Invalid chan",   "Invalid power",  "Invalid gain",        // 0x0C
    "Init failure",   "Init required",  "No frame int",   "Freq not avail",      // 0x10
    "RSSI not avail", "DSP failure",    "Stop Const Tx",  "TxIQ out range",      // 0x14
    "Inv LCD pattrn", "Inv BkLt state", "Inv LED state",  "IMEI not BCD",        // 0x18
    "IMEI corrupt",   "IMEI blank",     "Already stored", "Invalid baud",        // 0x1C
    "Invalid scope",  "Invalid tone",   "Invalid loop",   "Invalid alert",       // 0x20
    "Bad RSSI",       "Bad size",       "Bad RTC scope",  "Bad RTC year",        // 0x24
    "Bad RTC month",  "Bad RTC day",    "Bad RTC hour",   "Bad RTC mins",        // 0x28
    "Bad RTC secs",   "Invalid reg",    "PMIC error",     "PMIC error",          // 0x2C
};

// Each _OUT code is the matching _IN code with bit 0x80 set: DOWN is 0x10 in and 0x90 out. The
// lookup compares whole codes, so both forms need their own entry.
const key_lookup_entry KEY_LOOKUP[KEY_COUNT] = {
    {"ZERO_KEY_IN", 0x00},      {"ONE_KEY_IN", 0x01},      {"TWO_KEY_IN", 0x02},
    {"THREE_KEY_IN", 0x03},     {"FOUR_KEY_IN", 0x04},     {"FIVE_KEY_IN", 0x05},
    {"SIX_KEY_IN", 0x06},       {"SEVEN_KEY_IN", 0x07},    {"EIGHT_KEY_IN", 0x08},
    {"NINE_KEY_IN", 0x09},      {"STAR_KEY_IN", 0x0A},     {"POUND_KEY_IN", 0x0B},
    {"LEFT_KEY_IN", 0x0C},      {"UP_KEY_IN", 0x0D},       {"RIGHT_KEY_IN", 0x0E},
    {"SEND_KEY_IN", 0x0F},      {"DOWN_KEY_IN", 0x10},     {"END_KEY_IN", 0x11},
    {"VOL_DOWN_KEY_IN", 0x12},  {"VOL_UP_KEY_IN", 0x13},
    {"ZERO_KEY_OUT", 0x80},     {"ONE_KEY_OUT", 0x81},     {"TWO_KEY_OUT", 0x82},
    {"THREE_KEY_OUT", 0x83},    {"FOUR_KEY_OUT", 0x84},    {"FIVE_KEY_OUT", 0x85},
    {"SIX_KEY_OUT", 0x86},      {"SEVEN_KEY_OUT", 0x87},   {"EIGHT_KEY_OUT", 0x88},
    {"NINE_KEY_OUT", 0x89},     {"STAR_KEY_OUT", 0x8A},    {"POUND_KEY_OUT", 0x8B},
    {"LEFT_KEY_OUT", 0x8C},     {"UP_KEY_OUT", 0x8D},      {"RIGHT_KEY_OUT", 0x8E},
    {"SEND_KEY_OUT", 0x8F},     {"DOWN_KEY_OUT", 0x90},    {"END_KEY_OUT", 0x91},
    {"VOL_DOWN_KEY_OUT", 0x92}, {"VOL_UP_KEY_OUT", 0x93},
};
// clang-format on

CalDataHook save_caldata_hook = nullptr;
// Null until a handler is installed. battery_calibration then does nothing at all, since it prints
// no text of its own.
CalDataHook save_battcaldata_hook = nullptr;

// The rate to switch to once the handset accepts a baud rate command. Zero or less means no
// switch.
long DESIRED_BAUD_RATE = 0;
// baud_rate_setup sets this last, after both port calls, so it follows the port and not the
// request.
long BAUD_RATE = 0;

// Scans the table for an exact match: 0x90 gives "Keycode: DOWN_KEY_OUT (0x90) ".
void DISPLAY_KEYCODE(unsigned char keycode, unsigned char *scr_buff) {
    for (const key_lookup_entry &k : KEY_LOOKUP) {
        if (k.code == keycode) {
            MSG_SCATPRINTF(scr_buff, "Keycode: %s (0x%02x) ", k.string, keycode);
            return;
        }
    }
    // A code outside the table, such as 0x14, is still shown in hex, so that the operator sees
    // what came in.
    MSG_SCATPRINTF(scr_buff, "Keycode: Unknown (0x%02x) ", keycode);
}

namespace {

// One received response: the receive buffer, the number of data bytes, the error code.
struct Response {
    // Points into the caller's buffer and is not a copy, so a save hook is handed that same
    // memory.
    unsigned char *d;
    // At most 255, as it comes from an unsigned char. Decoders of variable-length replies stop by
    // it; those with a fixed layout read their offsets without consulting it.
    unsigned n;
    // Zero is success. The decoders that do more than print test it before they act.
    unsigned char error;
    unsigned char *scr;

    // Words arrive low byte first: the bytes 0x34 0x12 give 0x1234.
    unsigned word(unsigned off) const { return d[off] | (d[off + 1] << 8); }
    // The cast to 16 bits brings in the sign: 0xFFF6 becomes -10, where word() gives 65526.
    int sword(unsigned off) const { return (int16_t)word(off); }
    int sbyte(unsigned off) const { return (signed char)d[off]; }
};

// RTC ALARM STATUS: 1 means the alarm is ringing, 0 that it is silent; any other value is not
// a status the handset sends.
constexpr unsigned char ALARM_RINGING = 1;
constexpr unsigned char ALARM_SILENT = 0;

// With no data byte, d[0] is not part of the reply, so the text then names no byte.
void communications_error(const Response &r) {
    if (r.n)
        MSG_SCATPRINTF(r.scr, "Handset could not process incoming data byte (0x%02x)", r.d[0]);
    else
        MSG_SCATPRINTF(r.scr, "Handset could not process incoming data packet");
}

void download_calibration(const Response &r) {
    if (r.error) return;
    // The radio name opens the block; it ends at its first zero byte, or with the received data.
    const int name_len = (int)strnlen(reinterpret_cast<const char *>(r.d), r.n);
    // The precision bounds the print, because a name that fills the received data has no zero byte
    // to end it.
    MSG_SCATPRINTF(r.scr, "Data ready from radio <%.*s>", name_len,
                   reinterpret_cast<const char *>(r.d));
    // The hook gets the whole block, name included. Narrowing the length loses nothing, as it
    // began as an unsigned char.
    if (save_caldata_hook) save_caldata_hook(r.d, (unsigned char)r.n, r.scr);
}

// The signed word counts in 1/256 steps: the bytes 0x80 0xC4 are 0xC480, or -15232, and show as
// -59.50.
void rssi(const Response &r) {
    MSG_SCATPRINTF(r.scr, "RSSI - 0x%02x%02x (%1.2f)", r.d[1], r.d[0], r.sword(0) / 256.0);
}

void frequency_error(const Response &r) {
    MSG_SCATPRINTF(r.scr, "Frequency error - 0x%04x (%dppb)", r.word(0), r.sword(0));
}

// Records of key and signed value, as many as start below the received length.
void ccxo_profile(const Response &r) {
    // The test is on a record's start, not its end: a length of 6 prints the records at 0 and 4,
    // and the second reads up to byte 7. DISPLAY_COMMAND_DATA's buffer size check allows for this.
    for (unsigned off = 0; off < r.n; off += 4)
        MSG_SCATPRINTF(r.scr, "  0x%02X%02X - 0x%04X (%d)", r.d[off + 1], r.d[off], r.word(off + 2),
                       r.sword(off + 2));
}

// Always the eight records of the first 32 bytes.
void gain_stage_profile(const Response &r) {
    // The value's high byte is printed signed and its low byte as a plain decimal number, not as a
    // fraction: 0x0180 shows as (1.128).
    for (unsigned off = 0; off < 32; off += 4)
        MSG_SCATPRINTF(r.scr, "  0x%02X%02X - 0x%02X%02X (%d.%u)", r.d[off + 1], r.d[off],
                       r.d[off + 3], r.d[off + 2], r.sbyte(off + 3), r.d[off + 2]);
}

// Fixed layout of 32 bytes. The mode is printed first but comes last, in byte 31, and two-byte
// fields are shown high byte first although the low byte arrives first.
void rf_status(const Response &r) {
    const unsigned char *d = r.d;
    MSG_SCATPRINTF(r.scr, "RF mode: %d", d[31]);
    MSG_SCATPRINTF(r.scr, "Channel: %d", r.sword(0));
    MSG_SCATPRINTF(r.scr, "Transmit power: %d", d[2]);
    MSG_SCATPRINTF(r.scr, "Tx parameters: 0x%02x%02x 0x%02x%02x 0x%02x%02x 0x%02x%02x 0x%02x%02x",
                   d[4], d[3], d[6], d[5], d[8], d[7], d[10], d[9], d[12], d[11]);
    MSG_SCATPRINTF(r.scr, "Tx Q I Imbalance: %d %d %d ", r.sbyte(13), r.sbyte(14), r.sbyte(15));
    MSG_SCATPRINTF(r.scr, "VCXO DAC: 0x%02x%02x ", d[17], d[16]);
    MSG_SCATPRINTF(r.scr,
                   "VCXO polynomial: 0x%02x%02x 0x%02x%02x 0x%02x%02x 0x%02x%02x 0x%02x%02x ",
                   d[19], d[18], d[21], d[20], d[23], d[22], d[25], d[24], d[27], d[26]);
    MSG_SCATPRINTF(r.scr, "Rx gain code: 0x%02x%02x ", d[29], d[28]);
    // Any nonzero value in byte 30 counts as good calibration data.
    MSG_SCATPRINTF(r.scr,
                   d[30] ? "EEPROM calibration data OK " : "EEPROM calibration data corrupt ");
}

// An empty reply prints nothing, so an old byte in the buffer is not taken for a key.
void keypad(const Response &r) {
    if (r.n) DISPLAY_KEYCODE(r.d[0], r.scr);
}

void imei(const Response &r) {
    const unsigned char *d = r.d;
    MSG_SCATPRINTF(r.scr, "Raw:  %02X%02X%02X%02X%02X%02X%02X%02X%02X ", d[0], d[1], d[2], d[3],
                   d[4], d[5], d[6], d[7], d[8]);
    // The digits are packed two to a byte, so hex output shows them as they stand. The last digit
    // is the upper half of byte 8: 0x70 gives 7, and the lower half appears only in the raw line.
    MSG_SCATPRINTF(r.scr, "IMEI: %02X%02X%02X-%02X-%02X%02X%02X-%02X-%X ", d[0], d[1], d[2], d[3],
                   d[4], d[5], d[6], d[7], d[8] >> 4);
    MSG_SCATPRINTF(r.scr, " ");
    MSG_SCATPRINTF(r.scr, "Decomposed: ");
    MSG_SCATPRINTF(r.scr, "FAC: %02X%02X%02X ", d[0], d[1], d[2]);
    MSG_SCATPRINTF(r.scr, "TAC: %02X ", d[3]);
    MSG_SCATPRINTF(r.scr, "SNR: %02X%02X%02X ", d[4], d[5], d[6]);
    MSG_SCATPRINTF(r.scr, "SVN: %02X ", d[7]);
    MSG_SCATPRINTF(r.scr, "CD:  %X ", d[8] >> 4);
}

// An accepted rate change switches the station's own port; without a rate to switch to (no
// operation sets one) nothing changes. A new divisor needs the line format programmed again.
void baud_rate_setup(const Response &r) {
    // The error is tested before the port is touched: a handset that refused the change still
    // talks at the old rate, and switching would lose the link.
    if (r.error || DESIRED_BAUD_RATE <= 0) return;
    BAUDSET(DESIRED_BAUD_RATE);
    COMPARM(0, 1, 8);
    BAUD_RATE = DESIRED_BAUD_RATE;
}

void audio_status(const Response &r) {
    MSG_SCATPRINTF(r.scr, "Alerter mode: %d ", r.d[0]);
    MSG_SCATPRINTF(r.scr, "Audio mode: %d ", r.d[1]);
    MSG_SCATPRINTF(r.scr, "Loopback configuration: %d ", r.d[2]);
}

// Only the year takes two bytes: 0xCF 0x07 is 0x07CF, or 1999. The other fields are one byte each,
// from byte 2 on.
void rtc_read(const Response &r) {
    MSG_SCATPRINTF(r.scr, "RTC DATA year: %d ", r.word(0));
    MSG_SCATPRINTF(r.scr, "RTC DATA months: %d ", r.d[2]);
    MSG_SCATPRINTF(r.scr, "RTC DATA days: %d ", r.d[3]);
    MSG_SCATPRINTF(r.scr, "RTC DATA hours: %d ", r.d[4]);
    MSG_SCATPRINTF(r.scr, "RTC DATA mins: %d ", r.d[5]);
    MSG_SCATPRINTF(r.scr, "RTC DATA secs: %d ", r.d[6]);
}

void rtc_alarm_status(const Response &r) {
    if (r.d[0] == ALARM_RINGING)
        MSG_SCATPRINTF(r.scr, "* Alarm is ringing * ");
    else if (r.d[0] == ALARM_SILENT)
        MSG_SCATPRINTF(r.scr, "* Silence is in the air * ");
    else // the station's own spelling, kept as it stands
        MSG_SCATPRINTF(r.scr, "* Invaild data set* ");
}

void battery_adc(const Response &r) {
    MSG_SCATPRINTF(r.scr, "Battery ADC value: %u ", r.d[0]);
}

void battery_calibration(const Response &r) {
    if (!r.error && save_battcaldata_hook) save_battcaldata_hook(r.d, (unsigned char)r.n, r.scr);
}

void eeprom_offset(const Response &r) {
    MSG_SCATPRINTF(r.scr, "E2P DATA Offset: 0x%x", r.word(0));
    MSG_SCATPRINTF(r.scr, "E2P DATA Size  : 0x%x", r.word(2));
}

// The first two bytes are the offset and the rest is data: a length of 5 prints entries 0 to 2.
// The loop adds to i instead of subtracting from n, because an unsigned n below 2 would wrap round
// to a huge count.
void eeprom_bytes(const Response &r) {
    MSG_SCATPRINTF(r.scr, "E2P DATA Offset: %x", r.word(0));
    for (unsigned i = 0; i + 2 < r.n; ++i)
        MSG_SCATPRINTF(r.scr, "E2P DATA[%d] : %x", i, r.d[2 + i]);
}

struct Decoder {
    HandsetCommand command;
    void (*decode)(const Response &);
};

using enum HandsetCommand;
// A new decoder takes effect only once it is listed here. The first entry that matches is used, so
// a command should appear once.
const Decoder DECODERS[] = {
    {COMMS_ERROR, communications_error},
    {DOWNLOAD_CAL_DATA, download_calibration},
    {MEASURE_RSSI, rssi},
    {MEASURE_FREQ_ERROR, frequency_error},
    {CCXO_PROFILE, ccxo_profile},
    {GAIN_STAGE_PROFILE, gain_stage_profile},
    {RF_STATUS, rf_status},
    {KEYPAD_TEST, keypad},
    {READ_IMEI, imei},
    {BAUD_RATE_SETUP, baud_rate_setup},
    {AUDIO_STATUS, audio_status},
    {RTC_READ, rtc_read},
    {RTC_ALARM_STATUS, rtc_alarm_status},
    {READ_BATT_ADC, battery_adc},
    {READ_BATT_CAL, battery_calibration},
    {READ_EEPROM_OFFSET, eeprom_offset},
    {READ_FT_EEPROM_BYTE, eeprom_bytes},
};

} // namespace

// The data pointer must lead to a full receive buffer, not just length bytes, since fixed layouts
// and a last partial record read past the length.
void DISPLAY_COMMAND_DATA(unsigned char command, unsigned char *data, unsigned char length,
                          unsigned char error, unsigned char *scr_buff) {
    // The widest fixed field ends at byte 32 and the last 4-byte record that starts below a
    // length of 255 ends at byte 255: every read stays inside the 256-byte receive buffer.
    static_assert(RESPONSE_BUFFER_SIZE >= 256);
    // A command without an entry writes nothing and is not an error, as many replies carry no data
    // to show.
    for (const Decoder &dec : DECODERS) {
        if (command_byte(dec.command) == command) {
            dec.decode(Response{data, length, error, scr_buff});
            return;
        }
    }
}
