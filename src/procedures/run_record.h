// Run records of the production procedures: each run of the board test, the two battery
// calibrations and the sleep-current test tells the records what it did. The steps are the
// rows of the procedure's step table that ran, in each attempt, with their times; the
// measurements the readings with their acceptance windows; the result window's lines are kept
// beside them as the operator saw them. The records keep them beside the DOS result files,
// which stay as they are.
#pragma once
#include "procedures/battery_block.h"
#include "procedures/result_window.h"
#include <cstdint>
#include <optional>
#include <string>

// A run of the named procedure (records::BOARD_TEST, ...) begins; jig mode as it stands.
void RECORD_RUN_BEGIN(const char *procedure);
// The attempt now starting (retry 0 or 1).
void RECORD_ATTEMPT(int retry);
// Now on the station's clock, in calendar milliseconds: a step's start.
int64_t RECORD_NOW();
// A step that began at started_ms ends now: verdict records::PASS, FAIL or SKIPPED, and the
// failure box's text when it failed.
void RECORD_STEP(const char *name, const char *verdict, int64_t started_ms,
                 const char *failure = nullptr);
// The battery ADC reading taken at one supply level, judged by that level's window.
void RECORD_READING(const BatteryLevel_s &level, unsigned char reading);
// A reading judged in single precision, as the procedure's own rule judged it; no limits for
// a reading without a window. A value that is not finite is no value: the reply is kept.
void RECORD_VALUE(const char *name, float value, const char *unit, std::optional<double> low,
                  std::optional<double> high, bool passed, const char *reply = nullptr);
// Every line of a result window as drawn: its text with the value filled in, its mark.
void RECORD_RESULT_LINES(const ResultWindow_s &w, const unsigned char *flags,
                         const ResultValues_s &values);
// One line of a result window drawn by the procedure itself.
void RECORD_RESULT_LINE(const char *text, bool passed);
// The hardware version as read from the handset (up to 8 bytes, not terminated when full).
void RECORD_HW_VERSION(const unsigned char *version, int size);
// The run ends with its verdict: committed at once, before its result file is written.
void RECORD_RUN_END(bool passed);
// What became of the ended run's result-file record: "written", or the box text saying why not.
void RECORD_RESULT_FILE(const std::string &outcome);
