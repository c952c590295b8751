// Calibration data files: the text forms of the handset's NVR calibration block and of its
// 8-byte battery calibration block, and the readers and writers between file and block.
//
// NVR calibration block, 16-bit little-endian words (offset, size, contents, and the tag line
// of the part in the file):
// clang-format off
//   byte   0   8  radio name, at most 7 characters, zero-terminated   "Radio Name"
//   byte   8  10  VCXO polynomial, 5 words                            "VCXO Polynomial"
//   byte  18  84  AGC gain table, 14 rows of 3 words                  "AGC Gain Table"
//   byte 102   4  TxIQ offset and gain, 2 words                       "TxIQ Offset and Gain"
//   byte 106  36  Tx power-control parameters GSM900, 18 words        "Tx Power Control Parameters GSM900"
//   byte 142  36  Tx power-control parameters DCS1800, 18 words       "Tx Power Control Parameters DCS1800"
// clang-format on
// 178 bytes in all, 142 without the DCS1800 part.
//
// In the files, lines starting with '!', '#' or a blank, empty lines and lines of blanks and
// tabs only are comments; tags match on their first word, in any letter case; values are
// hexadecimal numbers ("0x" allowed) separated by blanks.
//
// File names typed by the operator name a file in the start directory: a name holding a path
// separator ('/' or '\') or ".." is refused like a file that cannot be opened.
#pragma once
#include <cstdio>

constexpr int CAL_LINE_SIZE = 150;   // a line is read with at most 149 characters
constexpr int CAL_FILENAME_MAX = 12; // a DOS file name with extension
constexpr unsigned NVR_BLOCK_SIZE = 178;
constexpr unsigned NVR_BLOCK_SIZE_GSM900 = 142; // without the DCS1800 part
constexpr unsigned NVR_DOWNLOAD_MIN = 116;      // shortest received block that is saved
constexpr unsigned BATT_BLOCK_SIZE = 8;
constexpr const char *DEFAULT_CAL_FILE = "def.cal";

// The operator dialogs of the file operations: the file-name box and the message box of the
// "def.cal" reader. The station uses GETSTRSCANFBOX and MSGBOX; the fuzz targets put in
// answers that draw nothing.
struct CalFileDialogs_s {
    int (*ask_name)(const char *s, char *b, int maxlen, int tc, int bc);
    void (*box)(const char *s, int tc, int bc, int st);
};
extern CalFileDialogs_s calfile_dialogs;

// Reads the next significant line into `data_line_buffer` (CAL_LINE_SIZE bytes). With
// `match_string` not null the line must be the tag line for it. 1 = success; error lines go
// to the message text `scr_buff` when one is given.
unsigned char GET_NEXT_LINE(FILE *file_ptr, unsigned char *data_line_buffer,
                            const char *match_string, unsigned char *scr_buff);

// Reads "def.cal" into `cal_buffer` (at least NVR_BLOCK_SIZE bytes), the block length (142 or
// 178) into `*length`. 1 = success. Reports in message boxes that wait for a key.
unsigned char UNMSG_PARSE_CALIBRATION_DATA_FIL(unsigned char *cal_buffer, unsigned char *length);

// Asks for a file name and writes the NVR calibration data file for a received block of
// `length` bytes (refused below NVR_DOWNLOAD_MIN). `cal_buffer` is a 256-byte receive buffer:
// all 89 words are written, those beyond the received data from its zero-filled rest.
void SAVE_CALIBRATION_DATA_FILE(unsigned char *cal_buffer, unsigned char length,
                                unsigned char *scr_buff);

// Asks for a file name and reads the battery calibration file into `batt_cal_buffer` (8
// bytes, the low 8 bits of each value); `*length` = 8. 1 = success.
unsigned char PARSE_BATT_CALIBRATION_DATA_FILE(unsigned char *batt_cal_buffer,
                                               unsigned char *length, unsigned char *scr_buff);

// Asks for a file name and writes the battery calibration file for a received block.
void SAVE_BATT_CALIBRATION_DATA_FILE(unsigned char *batt_cal_buffer, unsigned char length,
                                     unsigned char *scr_buff);

// Makes the two file writers above the hooks of the 0x03 and 0x2D decoders
// (save_caldata_hook, save_battcaldata_hook), so a received block is saved to a file.
void install_calfile_hooks();
