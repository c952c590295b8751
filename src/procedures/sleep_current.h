// The sleep-current test: the handset, powered from the bench supply, falls asleep; ten
// current readings are judged against fixed limits, shown in a window and appended to the log
// "S_cur.dat". The first test of a run that completes takes the baseline current that flows
// before the handset is inserted; every reading of every test has it taken away.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

extern int16_t START_FLAG; // 1 until a test has completed in this run
extern float STARTC;       // the baseline current in amperes

constexpr const char *SLEEP_LOG = "S_cur.dat";
constexpr int SLEEP_READINGS = 10;
constexpr int BASELINE_INDEX = 5; // the baseline is this reading of its measurement

// Amperes, compared in double precision against the single-precision adjusted value. The
// limits are those of the set the station runs ("sleep current", "sleep current peak";
// records/limits.h); these are the built-in ones.
constexpr double SLEEP_OFFSET = 0.005; // added after the baseline is taken away
constexpr double SLEEP_LOWER = 0.0057; // a reading must be above it ...
constexpr double SLEEP_UPPER = 0.0135; // ... and below it,
constexpr double SLEEP_PEAK = 0.03;    // or above this
constexpr const char *SLEEP_WINDOW = "sleep current";
constexpr const char *SLEEP_PEAK_LIMIT = "sleep current peak";

constexpr int SLEEP_WAIT_BLINKS = 35; // the text blinks once a second while the handset sleeps
constexpr int SLEEP_BLINK_ON_MS = 700;
constexpr int SLEEP_BLINK_OFF_MS = 300;

// A reading taken away from the baseline and offset, as the test stores it back.
float sleep_adjusted(float reading, float baseline);
// What an instrument returns for a value it could not measure (SCPI's overload mark).
constexpr float SLEEP_OVERLOAD = 9.9e37f;
// 1 (OK) when 0.0057 < value < 0.0135 or value > 0.03 (the limits of the set the station runs),
// else 0 (FAIL). A value that is no
// measurement (not a finite number, or at the overload mark) fails, though it is above 0.03.
int sleep_verdict(float value);
// A pass within the guard band of the limit that passed it.
bool sleep_marginal(float value);

// The text a value is shown and logged with: "%1.4f" when that is at most SLEEP_TEXT_MAX
// characters, otherwise "%.4e" (at most 11 characters), so an overload reading of the supply
// (9.9E+37) cannot overrun a result line.
constexpr int SLEEP_TEXT_MAX = 10;
constexpr int SLEEP_TEXT_SIZE = 16;
void sleep_value_text(float value, char (&text)[SLEEP_TEXT_SIZE]);

// The log's record of one test: 13 lines, each ended with CR LF.
std::string sleep_record(const float *values, const int *verdicts, const std::tm &finish);

// Menu handler of " Sleep Curr    ".
void CURR_SLEEP();
