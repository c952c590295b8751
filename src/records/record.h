// One run of a production procedure, or one settings change, as the station keeps it: the
// record a line can query long after the day files have been archived.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace records {

// The verdict words stored with runs, steps and measurements.
inline constexpr const char *PASS = "pass";
inline constexpr const char *FAIL = "fail";
inline constexpr const char *SKIPPED = "skipped"; // a step whose row did not apply (not run)
inline constexpr const char *RUNNING = "running"; // begun, not yet ended (never left so)
inline constexpr const char *ABORTED = "aborted"; // begun and never ended

// One step that ran (or was skipped), in one attempt: the row of the procedure's step table
// under its name ("presence", "OFF reading"), when it started, how long it took, and on a
// failure the failure box's text.
struct Step {
    std::string name;
    std::string verdict; // pass / fail / skipped
    std::string at_utc;  // when the step ended
    int attempt = 1;
    std::string started_utc; // empty in records of schema 2, which kept no start
    std::optional<double> duration_s;
    std::string failure; // the failure box's text, trimmed; empty when it did not fail
};

struct Measurement {
    std::string name;
    std::optional<double> value; // none: the reading was no number (its text is in reply)
    std::string unit;
    std::optional<double> low, high; // acceptance window, both bounds included; none: open
    std::string verdict;
    int attempt = 1;
    bool single = false;   // judged as a 32-bit float: shown by the shortest text of that float
    std::string reply;     // what the instrument answered, for a reading that is no number
    bool marginal = false; // a pass within its limit's guard band
};

// The limit set a run was judged by (records/limits.h): its id (the hash of its text), the
// name and revision its file gave it, and its normalised text, kept once per set.
struct LimitSetRecord {
    std::string id; // empty: a run of a station that recorded none
    std::string name, revision;
    std::string text;
};

// A box that waited for the operator's key while the run was open: its text, when it began to
// wait and when the key came (none: the run was cut short while it waited). No step's duration
// holds such a wait.
struct OperatorWait {
    std::string box; // the box's text, trimmed, kept as text_of_bytes gives it
    int attempt = 1;
    std::string started_utc;
    std::string ended_utc; // empty while it waits
    std::optional<double> duration_s;
    int64_t started_ms = 0, ended_ms = 0; // calendar milliseconds (not stored)
};

// A line of the result window as the operator saw it (and the day file holds), and its mark.
struct ResultLine {
    std::string text;
    std::string verdict; // pass / fail
};

// The shortest text that reads back to the measurement's value (as a float when it was judged
// as one: 0.0114, not 0.011399999260902405); "" when there is none.
std::string value_text(const Measurement &m, const std::optional<double> &v);

// A time as the record keeps it: UTC in ISO 8601 and the station's local time in the form
// the DOS result files show ("Tue Mar 15 10:20:30 1999").
struct Stamp {
    std::string utc;
    std::string local;
    int64_t ms = 0; // calendar milliseconds (not stored; gives the duration)
};
Stamp stamp_of(int64_t calendar_ms);

// What a run said on its wires and what it was run with, kept beside its record so that the
// run can be played again on a bench.
struct Exchange {
    std::string trace;      // trace lines, times from the run's start (platform/trace.h)
    std::string config;     // the station's configuration record at the run's start, raw
    std::string calfile;    // the default calibration file (def.cal) the run read, raw
    std::string day_record; // the record the run appended to the day file, as written
    bool empty() const {
        return trace.empty() && config.empty() && calfile.empty() && day_record.empty();
    }
};

// The highest socket number a PC's station may have.
inline constexpr int MAX_SOCKET = 99;

struct Run {
    std::string uuid;
    std::string station;
    std::string program_version;
    std::string procedure;
    Stamp started, ended; // ended.utc empty while the run has not ended
    double duration_s = 0;
    bool jig_mode = false;
    int attempts = 0;
    std::string hw_version; // as read from the handset, kept as text_of_bytes gives it
    // The board's serial number as the operator (or a barcode scanner) gave it before the run:
    // printable text (board_id_text); empty when none was asked for or given.
    std::string board_id;
    // The PC the station runs on and the socket of that PC it serves (0: none said).
    std::string pc;
    int socket = 0; // 1 to MAX_SOCKET
    std::string verdict = RUNNING;
    std::vector<Step> steps;
    std::vector<Measurement> measurements;
    std::vector<ResultLine> result_lines; // the result window's lines, when it had one
    std::vector<OperatorWait> waits;      // the boxes that waited for the operator, in order
    // What became of the run's record in its result file (the day file of the battery
    // calibrations, S_cur.dat of the sleep-current test): "written", or the box text that said
    // why not; empty for a procedure without one, or before it was written.
    std::string result_file;
    Exchange exchange; // written with the run; load_exchange() reads it back
    LimitSetRecord limit_set;
};

// One field of the station's settings changed by the operator.
struct SettingChange {
    std::string uuid;
    std::string station;
    std::string program_version;
    Stamp at;
    std::string source; // the menu item or dialog that changed it
    std::string field;
    std::string old_value, new_value;
};

// A board id as the records keep it: printable ASCII (0x20 to 0x7E) only - a scanner's
// control characters (a GS separator, a CR, an escape sequence's ESC) and any other byte are
// left out, not stored raw - and no blanks at either end; at most BOARD_ID_MAX characters.
inline constexpr std::size_t BOARD_ID_MAX = 64;
std::string board_id_text(const std::string &scanned);

// Bytes as a text column of both databases keeps them (a UTF-8 server takes any of it):
// printable ASCII (0x20 to 0x7E) stays as it is, the backslash and every other byte become
// \xHH (two upper-case hex digits). bytes_of_text gives the bytes back.
std::string text_of_bytes(const std::string &raw);
std::string bytes_of_text(const std::string &text);

// A fresh random (version 4) UUID in its usual 36-character text form.
std::string new_uuid();
bool is_uuid(const std::string &s);

// The verdict of a value against its window.
inline const char *window_verdict(double v, double low, double high) {
    return v >= low && v <= high ? PASS : FAIL;
}

} // namespace records
