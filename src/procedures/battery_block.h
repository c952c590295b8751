// What the board test and the battery calibrations share: the 8-byte battery calibration block,
// its acceptance windows, the battery ADC reading and the read-back hardware version.
//
// Battery calibration block (raw battery ADC readings of the handset, icon thresholds of two
// packs; Battery1 is the 500 mAh pack, Battery2 the 1000 mAh pack):
//   byte 0  Battery1 OFF   reading at 3.3 V        byte 4  Battery2 OFF   copy of byte 0
//   byte 1  Battery1 TALK  reading at 3.5 V        byte 5  Battery2 TALK  copy of byte 1
//   byte 2  Battery1 IDLE  copy of byte 1          byte 6  Battery2 IDLE  copy of byte 1
//   byte 3  Battery1 FULL  reading at 4.2 V        byte 7  Battery2 FULL  copy of byte 3
#pragma once

constexpr int BATT_BLOCK_BYTES = 8;

// An acceptance window of one reading: byte `byte` of the block must lie in low .. high
// (bounds included). The FULL window lies below the others although its voltage is highest:
// the byte is compared exactly as the handset reports it.
struct AcceptanceWindow_s {
    const char *name; // "OFF", "TALK", "FULL"
    int byte;
    unsigned char low, high;
    const char *fail_text; // the failure box of the automatic procedures
};
constexpr int WINDOW_COUNT = 3;
enum WindowIndex : int { WINDOW_OFF = 0, WINDOW_TALK = 1, WINDOW_FULL = 2 };
// In the order they are tested.
extern const AcceptanceWindow_s ACCEPTANCE_WINDOWS[WINDOW_COUNT];

inline bool inside_window(const AcceptanceWindow_s &w, const unsigned char *wrt_batt) {
    return wrt_batt[w.byte] >= w.low && wrt_batt[w.byte] <= w.high;
}
// The first window (in test order) whose reading lies outside it, or -1 when all are inside.
int first_outside_window(const unsigned char *wrt_batt);
// Bytes 4 to 7 from the three readings: 4 = 0, 5 and 6 = 1, 7 = 3.
void complete_batt_block(unsigned char *wrt_batt);
// The step of the automatic procedures whose reading each window judges, as the records name
// it: a window that fails is that step's failure.
extern const char *const WINDOW_READING_STEPS[WINDOW_COUNT];
// A procedure's flags of the four readings, as indices into its flag array.
struct ReadingFlags_s {
    int off, talk, idle, full;
};
// Judges the three readings: fills bytes 4 to 7, passes the four reading flags, then fails the
// flag of the first reading outside its window. That window's failure text, or null when all
// readings are inside.
const char *judge_batt_block(unsigned char *wrt_batt, unsigned char *flags,
                             const ReadingFlags_s &reading);

// The first 8 data bytes of the last READ SERIAL NUMBER answer of a board test (not terminated
// when all 8 are used). It lasts between runs: the battery-only calibration writes it into its
// record without reading it anew.
constexpr int RHARD_TEMP_SIZE = 8;
extern unsigned char RHARD_TEMP[RHARD_TEMP_SIZE];

// The supply to `s_volt` (when the station uses its supply), 1000 ms, then READ BATT ADC into
// `downlinkdata` (256 bytes). The transaction's result; the reading is downlinkdata[0].
unsigned char BATSET(const char *s_volt, unsigned char *downlinkdata);
// The supply levels a calibration reads at, each with its reading's name in the records and
// the window that judges it.
struct BatteryLevel_s {
    const char *s_volt;       // "3.3"
    const char *reading_name; // "Battery ADC OFF (3.3 V)"
    int window;               // WindowIndex
};
extern const BatteryLevel_s LEVEL_OFF, LEVEL_TALK, LEVEL_FULL;
// A progress box (null: none), then BATSET at the level; the reading goes to *reading when it
// was taken, and to the run's record.
bool take_reading(const char *box, const BatteryLevel_s &level, unsigned char *downlinkdata,
                  unsigned char *reading);
