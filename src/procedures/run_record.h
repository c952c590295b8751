// Run records of the production procedures: each run of the board test, the two battery
// calibrations and the sleep-current test tells the records what it did. The steps are the
// result window's lines as the operator sees them, the measurements the readings with their
// acceptance windows; the records keep them beside the DOS result files, which stay as they are.
#pragma once
#include "procedures/result_window.h"

// A run of the named procedure (records::BOARD_TEST, ...) begins; jig mode as it stands.
void RECORD_RUN_BEGIN(const char *procedure);
// The attempt now starting (retry 0 or 1).
void RECORD_ATTEMPT(int retry);
// A battery ADC reading taken at s_volt ("3.3", "3.5", "4.2"), judged by its window.
void RECORD_READING(const char *s_volt, unsigned char reading);
// A measurement and the verdict the procedure's own rule gives it; an open limit is infinite.
void RECORD_VALUE(const char *name, double value, const char *unit, double low, double high,
                  bool passed);
// One step of a procedure without a result window, under the text the station has for it.
void RECORD_STEP(const char *text, bool passed);
// Every line of a result window as one step: its text with the value filled in, its verdict.
void RECORD_RESULT_LINES(const ResultWindow_s &w, const unsigned char *flags,
                         const ResultValues_s &values);
// The hardware version as read from the handset (up to 8 bytes, not terminated when full).
void RECORD_HW_VERSION(const unsigned char *version, int size);
// The run ends with its verdict.
void RECORD_RUN_END(bool passed);
// A failure box's text as the name of the step that failed ("FAIL.. Battery1 Off adjust..."
// -> "Battery1 Off adjust...").
const char *STEP_OF_FAILURE(const char *failure_text);
// The run ended at once on a failure (its box text); no result window was drawn.
void RECORD_RUN_FAILED_AT(const char *failure_text);
