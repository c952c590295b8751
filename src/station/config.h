// The station's settings: one packed record, kept in CONF and stored byte for byte in the
// configuration file, loaded or created at start-up and edited by the start-up dialog.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "the configuration file holds the record's little-endian bytes as they are");

#pragma pack(push, 1)
struct config {
    int16_t Power_s;    // the bench power supply is used
    int16_t NotePc;     // 1: NI-488.2 calls, 0: HP-IB command library calls
    int16_t NiCvAd;     // stored and loaded only
    int16_t supply;     // 0 = HP6632, any other value = HP3632 (the items of SUPPLYMENU)
    int16_t Country;    // country/operator selection; 0 during every run
    char lastfile[80];  // path of the last daily IMEI work file, NUL-terminated
    int16_t LineBuffer; // production-line selection; 0 during every run
    int16_t bcd[9];     // IMEI counter, one byte value per word
    uint32_t written;   // units written against lastfile
    int16_t BL501;      // 3: a robot reader is in use
    char hardver[9];    // hardware version text, at most 8 characters
    char Lcd_cont[3];   // LCD contrast: two hexadecimal digits (value or character form), NUL
    uint8_t WrLcdFlag;  // 1: the board test writes the LCD contrast
};
#pragma pack(pop)
static_assert(sizeof(config) == 129, "the record is 129 bytes without gaps");

constexpr size_t CONFIG_SIZE = sizeof(config);

extern config CONF;
extern const char *FNAME; // "KVBZ730.CFG" in the current directory

// The record of a first start.
config default_config();

// Saves the record. The file is replaced at once: the new record is written beside it, flushed
// to disk and renamed over it, so a crash or power cut leaves the old or the new record, never
// part of one. Ends the program (exit code 1) after a message when it cannot be saved.
void WRITE_TO_CONFIG(const config *info);
// Reads up to 129 bytes of the file into info. Returns the descriptor that was used (closed
// again), or -1 when the file cannot be opened (info untouched).
int READ_FROM_CONFIG(config *info);
// Loads the file or, when there is none, the defaults; then saves the record.
void CHECK_CFG();
// The start-up dialog: version banner into the menu title, then the operator's changes.
void DISP_CFG();

// The title of the main screen.
extern const char VERSION_BANNER[];
