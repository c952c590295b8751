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
#include <functional>
#include <optional>
#include <string>

// A run of the named procedure (records::BOARD_TEST, ...) begins; jig mode as it stands.
void record_run_begin(const char *procedure);
// The attempt now starting (retry 0 or 1).
void record_attempt(int retry);
// Now on the station's clock, in calendar milliseconds: a step's start.
int64_t record_now();
// A step that began at started_ms ends now: verdict records::PASS, FAIL or SKIPPED, and the
// failure box's text when it failed.
void record_step(const char *name, const char *verdict, int64_t started_ms,
                 const char *failure = nullptr);
// The step `name` already recorded in this attempt fails now, judged by a later check (a
// reading by its window), with the failure box's text; its own times stay. False when the
// attempt holds no step of that name.
bool record_judgement(const char *name, const char *failure);
// A battery ADC reading under its row's name, judged by its window in the station's limit set
// (marginal within its guard band).
void record_reading(const Reading_s &row, unsigned char reading);
// A reading judged in single precision, as the procedure's own rule judged it; no limits for
// a reading without a window. A value that is not finite is no value: the reply is kept. A
// pass within a guard band is marked marginal.
void record_value(const char *name, float value, const char *unit, std::optional<double> low,
                  std::optional<double> high, bool passed, const char *reply = nullptr,
                  bool marginal = false);
// Every line of a result window as drawn: its text with the value filled in, its mark.
void record_result_lines(const ResultWindow_s &w, const unsigned char *flags,
                         const ResultValues_s &values);
// One line of a result window drawn by the procedure itself.
void record_result_line(const char *text, bool passed);
// The hardware version as read from the handset (up to 8 bytes, not terminated when full):
// committed with the run's header at once, so that a run cut short keeps it.
void record_hw_version(const unsigned char *version, int size);
// From now until the run ends, `verdict` gives the run's verdict as it stands: a box that
// waits for the operator commits the run with it first, so that a run cut short at the box is
// kept with its verdict. An empty one: none (a run begun or ended drops it).
void record_verdict_before_waits(std::function<bool()> verdict);
// The run ends with its verdict: committed at once, before its result file is written.
void record_run_end(bool passed);
// What became of the ended run's result-file record: "written", or the box text saying why not.
void record_result_file(const std::string &outcome);
