// What the board test and the battery calibrations share: the 8-byte battery calibration block,
// the three readings that fill it with their acceptance windows, and the read-back hardware
// version.
//
// Battery calibration block (raw battery ADC readings of the handset, icon thresholds of two
// packs; Battery1 is the 500 mAh pack, Battery2 the 1000 mAh pack):
//   byte 0  Battery1 OFF   the OFF reading         byte 4  Battery2 OFF   copy of byte 0
//   byte 1  Battery1 TALK  the TALK reading        byte 5  Battery2 TALK  copy of byte 1
//   byte 2  Battery1 IDLE  copy of byte 1          byte 6  Battery2 IDLE  copy of byte 1
//   byte 3  Battery1 FULL  the FULL reading        byte 7  Battery2 FULL  copy of byte 3
#pragma once
#include "records/limits.h"

constexpr int BATT_BLOCK_BYTES = 8;
constexpr int NO_BYTE = -1;

// One battery reading: the supply level it is taken at, the byte of the block it fills, its
// acceptance window as built in (the byte as the handset reports it must lie in low .. high,
// bounds included; the FULL window lies below the others although its level is highest; the
// station judges by the window of that name in the limit set it runs), and its names. The texts a
// procedure shows around it ("570mAh") are the procedure's own.
struct Reading_s {
    const char *name;        // "OFF": the block's icon, the window's name
    const char *s_volt;      // the supply level, as sent to the supply
    int byte;                // where the reading goes in the block
    int copy = NO_BYTE;      // a byte that takes the reading at once (IDLE with TALK)
    unsigned char low, high; // the acceptance window
    const char *step;        // the step that takes it, as the automatic procedures' records name it
    const char *measurement; // the reading in the records
    const char *window_fail; // the automatic procedures' failure box when it lies outside
};

constexpr int READING_COUNT = 3;
constexpr int NO_READING = -1; // a step that takes no reading
enum ReadingIndex : int { READING_OFF, READING_TALK, READING_FULL };

// The readings as written, in the order they are taken and judged: the one place for each of
// their facts. The tables built when compiled (the step rows' names) take them from here.
inline constexpr Reading_s READING_ROWS[READING_COUNT] = {
    {.name = "OFF",
     .s_volt = "3.3",
     .byte = 0,
     .low = 152,
     .high = 210,
     .step = "OFF reading",
     .measurement = "Battery ADC OFF (3.3 V)",
     .window_fail = "FAIL.. OFF Battery SPEC out..."},
    {.name = "TALK",
     .s_volt = "3.5",
     .byte = 1,
     .copy = 2,
     .low = 184,
     .high = 242,
     .step = "TALK reading",
     .measurement = "Battery ADC TALK (3.5 V)",
     .window_fail = "FAIL.. TALK 570mAh SPEC out..."},
    {.name = "FULL",
     .s_volt = "4.2",
     .byte = 3,
     .low = 40,
     .high = 98,
     .step = "FULL reading",
     .measurement = "Battery ADC FULL (4.2 V)",
     .window_fail = "FAIL.. FULL Battery SPEC out..."},
};
// The readings as the station runs them (readings.cpp: READING_ROWS). What runs reads these,
// so that a test-only station can give itself other windows at link time.
extern const Reading_s READINGS[READING_COUNT];

// The window the station judges the reading by: the limit of its name in the set it runs.
inline const records::Limit &window_of(const Reading_s &r) {
    return records::limit(r.name);
}
inline bool inside_window(const Reading_s &r, const unsigned char *wrt_batt) {
    return records::inside(window_of(r), wrt_batt[r.byte]);
}
// The first reading (in READINGS order) outside its window, or -1 when all are inside.
int first_outside_window(const unsigned char *wrt_batt);
// Bytes 4 to 7 from the three readings: 4 = 0, 5 and 6 = 1, 7 = 3.
void complete_batt_block(unsigned char *wrt_batt);

// The first 8 data bytes of the last READ SERIAL NUMBER answer of a board test (not terminated
// when all 8 are used). It lasts between runs: the battery-only calibration writes it into its
// record without reading it anew.
constexpr int RHARD_TEMP_SIZE = 8;
extern unsigned char RHARD_TEMP[RHARD_TEMP_SIZE];

// The requests the battery procedures share; the answer goes to `downlinkdata` (256 bytes).
// True when the handset answered.
bool verify_handset(unsigned char *downlinkdata);
bool initialize_analog(unsigned char *downlinkdata); // INIT ANALOG
// STORE BATT CAL with the whole block.
bool store_battery_block(unsigned char *downlinkdata, const unsigned char *wrt_batt);

// The supply to `s_volt` (when the station uses its supply), 1000 ms, then READ BATT ADC into
// `downlinkdata` (256 bytes). The transaction's result; the reading is downlinkdata[0].
unsigned char BATSET(const char *s_volt, unsigned char *downlinkdata);
// BATSET at the reading's level; when the handset answered, the reading goes to its byte of
// `wrt_batt` (and the byte that copies it). False when it did not. The loop that ran the step
// records the reading (record_reading), judged by its window.
bool take_reading(const Reading_s &reading, unsigned char *downlinkdata, unsigned char *wrt_batt);
