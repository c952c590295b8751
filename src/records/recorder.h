// What a procedure tells the records while it runs. The procedure says when its run begins,
// what each step and measurement gave and how the run ended; the recorder keeps the run and
// hands it to the installed journal (the station installs one over records.db). Without a
// journal every call does nothing, so procedures record whether or not a station keeps records.
#pragma once
#include "records/record.h"
#include <functional>
#include <string>

namespace records {

// Where runs and settings changes go. The station's journal writes them to the SQLite file
// and wakes the sender; tests install their own.
struct Journal {
    virtual ~Journal() = default;
    virtual void run_begun(const Run &r) = 0; // the header, before the first step
    // The header again, once the open run has learnt what its header keeps (the hardware
    // version): a run cut short keeps it.
    virtual void run_learnt(const Run &r) { run_begun(r); }
    // The open run as it stands: its steps so far (each as it ends) and the boxes that waited
    // for the operator, so that a run cut short anywhere keeps them. Kept locally, not sent:
    // the run is sent when it ends (or is found aborted).
    virtual void run_progressed(const Run &r) { (void)r; }
    virtual void run_ended(const Run &r) = 0; // the whole run
    // The whole run again, after it ended: what became of its result-file record.
    virtual void run_updated(const Run &r) { run_ended(r); }
    virtual void setting_changed(const SettingChange &c) = 0;
};
void install_journal(Journal *j); // not owned; nullptr: nothing is recorded
Journal *journal();

// The station's identity, stamped on every record.
void set_station(const std::string &station_id, const std::string &program_version);
// The PC the station runs on and its socket there (0: none), stamped on every run.
void set_station_place(const std::string &pc, int socket);

// The board id of the run begin_run begins next (board_id_text of it); that run takes it, and
// the one after has none unless it is given again.
void set_next_board_id(const std::string &scanned);
// A run of the named procedure begins. A run still open is ended as aborted first.
void begin_run(const char *procedure, bool jig_mode);
// The attempt now running (1, 2); steps and measurements carry it.
void set_attempt(int attempt);
// A step of the current attempt: its verdict (PASS, FAIL, SKIPPED), when it started and ended
// (calendar milliseconds of the station's clock), and the failure box's text when it failed.
void record_step(const std::string &name, const char *verdict, int64_t started_ms, int64_t ended_ms,
                 const std::string &failure = "");
// The last step of the current attempt named `name` fails, judged by a later check, with the
// failure box's text; its times stay. False when the attempt has no step of that name.
bool fail_step(const std::string &name, const std::string &failure);
// A step that began and ended now.
void record_step(const std::string &name, bool ok);
// A measurement with its acceptance window; its verdict is the window's.
void record_measurement(const std::string &name, double value, const char *unit, double low,
                        double high);
// A measurement whose verdict the procedure's own rule gives; a limit that is not finite is
// an open one.
void record_measurement(const std::string &name, double value, const char *unit, double low,
                        double high, bool ok);
// A measurement as the procedure judged it (name, value, unit, limits, verdict, single, reply);
// the attempt is the current one. A value that is not finite is no value.
void record_measurement(Measurement m);
// A box begins to wait for the operator's key, and the key came: the wait is kept with the open
// run (its box's text, its start and its end) and is no step's time - a step whose work holds
// it ends that much sooner. A wait inside a wait (a box of a box) is the outer one's.
void operator_wait_begun(const std::string &box);
void operator_wait_ended();
// A line of the result window, as drawn, with its mark.
void record_result_line(const std::string &text, bool ok);
// The hardware version read from the handset, the bytes as the handset gave them (kept as
// text_of_bytes gives them); a change goes to the journal with the header.
void set_hw_version(const std::string &version);
// Every run keeps its exchange (platform/trace.h): the capture begins with the run and ends
// with it. The run ends with its verdict; the whole record goes to the journal.
void end_run(bool passed);
// A run whose verdict was committed (commit_verdict) ends with that verdict, otherwise aborted.
void end_run_aborted();
// The open run's verdict is known before it ends (what is left may wait for the operator): the
// run goes to the journal ended with it now, and stays open for what follows, written whole with
// the verdict as it goes on; its end (end_run) writes it again with the final one.
void commit_verdict(bool passed);
// What became of the ended run's result-file record ("written", or the box text saying why
// not): the run is written again with it.
void set_result_file(const std::string &outcome);
bool run_open();
// Runs on the station's thread each time a run has ended and gone to the journal (end_run,
// end_run_aborted, a run begun over an open one): the browser view's pages fetch the last runs
// again. One handler; an empty one: none.
void on_run_ended(std::function<void()> handler);
const Run &current_run(); // the run being recorded (or the last one ended)

// The station's configuration record as it is now (its raw bytes); every run keeps the one
// it began with, so that it can be run again as it was.
void set_config_record(const std::string &bytes);
// The default calibration file the run read, as read (kept with the open run).
void record_default_calfile(const std::string &bytes);
// The record the run appended to its day file (or S_cur.dat), as written: kept with the run
// that ended last, and written with its result file's outcome (set_result_file).
void record_day_record(const std::string &text);

// A settings field changed (its texts before and after, any bytes: kept as text_of_bytes gives
// them).
void record_setting_change(const char *source, const char *field, const std::string &old_value,
                           const std::string &new_value);

// Procedure names as the records store them.
inline constexpr const char *BOARD_TEST = "board test";
inline constexpr const char *BATTERY_CAL_ONLY = "battery cal only";
inline constexpr const char *MANUAL_BATTERY_CAL = "manual battery cal";
inline constexpr const char *SLEEP_CURRENT = "sleep current";

} // namespace records
