// The result directories below the start directory and the day's battery result file.
//
// At start-up MAKEDIRFILE makes sure BATTERY, IMEI and BACKUP exist below the start directory
// and names the day's file BATTERY/B<yymmdd>.RES after the local date; the name stays for the
// whole run. Every battery calibration that reaches its closing steps appends one record of
// eight lines, each ended with CR LF whatever the host (the tools that read the files expect
// the DOS form). Paths use the host's separator and may be of any length.
#pragma once
#include <string>

extern std::string PATH;           // the start directory
extern std::string RADBATWORKFILE; // full path of the day's battery result file

constexpr const char *RESULT_DIRS[] = {"BATTERY", "IMEI", "BACKUP"};
constexpr int BATTERY_RECORD_LINES = 8;

// Start-up step: the directories (a failed creation is not reported) and the day's file name.
// The current directory is left as it was.
void MAKEDIRFILE();

// The record's eight lines for the 8-byte block `wrt_batt` and the read-back version
// `hardtemp` (up to 8 characters, not terminated when all 8 are used; null: "(null)"), with
// `finish` as the time of writing.
std::string battery_record(const unsigned char *wrt_batt, const unsigned char *hardtemp,
                           const struct tm &finish);

// What a result-file write gives the run records when the record is in the file.
constexpr const char *RESULT_FILE_WRITTEN = "written";
// Appends one record to RADBATWORKFILE, flushed and synced to disk. A file that cannot be
// opened or written is reported in a failure box naming it, and the caller goes on. Returns
// RESULT_FILE_WRITTEN, or the failure box's text.
std::string WRITEBATTERYRESULTFILE(const unsigned char *wrt_batt, const unsigned char *hardtemp);
