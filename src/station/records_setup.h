// The station's test records: records.db in the start directory (the journal), and a line's
// PostgreSQL server when --records names one.
#pragma once
#include <string>

namespace station {

// Checks --records, --station-id and --pc and keeps them for open_records(), with --socket
// (0: none). False with a message naming the option (the station then ends with exit code 2
// before the screen opens).
bool configure_records(const std::string &records, const std::string &station_id,
                       const std::string &pc, int socket, std::string &error);

// Takes the start directory's lock, an flock on records.db.lock held for the whole run, so
// that two stations never share one start directory (its configuration, day files and
// records.db: each would mark the other's running runs aborted). Taken whatever --records says.
// False with a message naming the directory when another station holds it (exit code 2 before
// the screen opens). A lock file that cannot be made leaves the station without test records
// (open_records says so).
bool lock_records(std::string &error);
// Gives the lock back, and the lock file too when this start made it: a start refused with
// exit code 2 leaves nothing behind.
void unlock_records();

// Start-up step, before the configuration dialog: opens (or makes) records.db, marks the runs
// an earlier start left unfinished as aborted, starts the sender and installs the journal.
// A file that is not a records database, or one of a newer schema, is refused with a box and
// left untouched; the station then runs on without recording.
void open_records();

// At every event pump: what the station is doing now (the menu item running, null or empty at
// the menu), told to the line's server when it changed. Cheap when nothing changed.
void announce_station(const char *doing);
// The station's browser view as the line's page links to it ("http://HOST:PORT/").
void set_station_http(const std::string &url);

// The file name of the journal in the start directory.
extern const char *RECORDS_FILE;
extern const char *RECORDS_LOCK_FILE;

} // namespace station
