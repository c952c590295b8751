// The handset command set: command names, error texts, key codes, and the decoding of every
// response payload into lines of the message text.
#pragma once
#include <cstddef>

constexpr int COMMAND_COUNT = 92; // command bytes 0x00 .. 0x5B
constexpr int ERROR_COUNT = 48;   // error bytes 0x00 .. 0x2F
constexpr int KEY_COUNT = 40;     // 20 press codes, then their 20 release codes

extern const char *const COMMAND_DESCRIPTION[COMMAND_COUNT];
extern const char *const ERROR_MESSAGE[ERROR_COUNT];

struct key_lookup_entry {
    const char *string;
    unsigned char code;
};
extern const key_lookup_entry KEY_LOOKUP[KEY_COUNT];

// The rate the station switches its own port to when the handset accepts a Baud rate setup
// (0: no switch), and the rate in force after such a switch.
extern long DESIRED_BAUD_RATE;
extern long BAUD_RATE;

// Size of every receive buffer the decoders read from. Fields are taken at fixed offsets
// whatever the received length; a field beyond the received bytes comes from the rest of this
// buffer, and no decoder reads past its end.
constexpr size_t RESPONSE_BUFFER_SIZE = 256;

// What the decoders of 0x03 (NVR calibration block) and 0x2D (battery calibration block) pass
// up: the received block, its length and the message text. The procedures install the file
// savers here; while a hook is null the block is only shown.
using CalDataHook = void (*)(unsigned char *block, unsigned char length, unsigned char *scr_buff);
extern CalDataHook save_caldata_hook;     // 0x03 with error 0
extern CalDataHook save_battcaldata_hook; // 0x2D with error 0

// Appends the command-specific lines of one received response to `scr_buff`; for 0x03 and
// 0x2D (error 0) it also hands the received calibration block to its hook, for 0x1C (error 0)
// it switches the port rate. `data` is a receive buffer of RESPONSE_BUFFER_SIZE bytes.
void DISPLAY_COMMAND_DATA(unsigned char command, unsigned char *data, unsigned char length,
                          unsigned char error, unsigned char *scr_buff);
// Appends one key line: "Keycode: <name> (0x..) ".
void DISPLAY_KEYCODE(unsigned char keycode, unsigned char *scr_buff);
