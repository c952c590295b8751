// One run of a production procedure, or one settings change, as the station keeps it: the
// record a line can query long after the day files have been archived.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace records {

// The verdict words stored with runs, steps and measurements.
inline constexpr const char *PASS = "pass";
inline constexpr const char *FAIL = "fail";
inline constexpr const char *RUNNING = "running"; // begun, not yet ended (never left so)
inline constexpr const char *ABORTED = "aborted"; // begun and never ended

struct Step {
    std::string name;    // the result-line text, as the result window shows it
    std::string verdict; // pass / fail
    std::string at_utc;  // when the step ended
    int attempt = 1;
};

struct Measurement {
    std::string name;
    double value = 0;
    std::string unit;
    double low = 0, high = 0; // acceptance window, both bounds included
    std::string verdict;
    int attempt = 1;
};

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

struct Run {
    std::string uuid;
    std::string station;
    std::string program_version;
    std::string procedure;
    Stamp started, ended; // ended.utc empty while the run has not ended
    double duration_s = 0;
    bool jig_mode = false;
    int attempts = 0;
    std::string hw_version; // as read from the handset
    std::string verdict = RUNNING;
    std::vector<Step> steps;
    std::vector<Measurement> measurements;
    Exchange exchange; // written with the run; load_exchange() reads it back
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

// A fresh random (version 4) UUID in its usual 36-character text form.
std::string new_uuid();
bool is_uuid(const std::string &s);

// The verdict of a value against its window.
inline const char *window_verdict(double v, double low, double high) {
    return v >= low && v <= high ? PASS : FAIL;
}

} // namespace records
