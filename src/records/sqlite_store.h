// The station's own records database: an SQLite file (records.db in the start directory) in
// WAL mode with full sync, so a record that was committed survives a crash or power cut. Each
// record is written in one transaction; a run is entered as "running" when it begins, so one
// that never ends is found and marked "aborted" at the next start.
#pragma once
#include "records/record.h"
#include "records/source.h"
#include <memory>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
namespace records {

enum class OpenFault {
    NONE,
    CANNOT_OPEN,  // missing (when not creating), no permission, not a regular file
    NOT_RECORDS,  // not an SQLite database, or one of another program
    NEWER_SCHEMA, // written by a newer version of this station
    DAMAGED,      // the integrity check fails
    CANNOT_WRITE, // the schema could not be written (a full disk, a file-size limit)
};

struct OpenOptions {
    bool create = true;     // make the file and its schema when missing
    bool read_only = false; // kvb-records: never writes, never migrates
    bool check = true;      // run the quick integrity check at open
};

struct SqliteStore final : Source {
    // Opens (and migrates) the database. Null with fault and error (naming the file) set.
    static std::unique_ptr<SqliteStore> open(const std::string &path, const OpenOptions &o,
                                             OpenFault &fault, std::string &error);
    ~SqliteStore() override;

    // Writing; each is one transaction. False with last_error() set.
    bool begin_run(const Run &r); // the header, as "running"
    // The open run as it stands, as "running": its header, steps, measurements, result lines
    // and the boxes that waited so far (not its exchange); not queued for the line server.
    bool progress_run(const Run &r);
    // The whole run, replacing what was written of it before; queued for sending (again, when
    // it was sent already).
    bool finish_run(const Run &r);
    bool add_setting_change(const SettingChange &c);
    // Many runs written as one transaction (kvb-records import): between begin_batch and
    // end_batch each finish_run is a savepoint of it, undone alone when it fails, and the
    // disk is synced once at end_batch. False with last_error() set.
    bool begin_batch();
    bool end_batch();
    // An import into a database that holds no run yet: a batch whose rows the days' figures'
    // triggers leave alone, the figures counted from all the rows in one pass at end_bulk
    // (the same figures the triggers keep), the triggers made again before the commit. What a
    // failure of end_bulk leaves is the database as it was before begin_bulk. False with
    // last_error() set.
    bool begin_bulk();
    bool end_bulk();
    // In a bulk import, a run known to be new to the database: written with nothing taken
    // away first and no savepoint of its own; after its failure end_bulk undoes the import
    // whole. Outside one, finish_run.
    bool add_run(const Run &r);
    // Marks every run still "running" as "aborted" and queues it; returns how many.
    int mark_aborted();

    // The queue of records a line server has not confirmed yet, oldest first.
    struct Pending {
        std::string uuid, kind; // kind: "run" or "setting"
        long long seq = -1;     // its place in the queue; a record queued again takes a new one
    };
    std::vector<Pending> pending(int limit);
    // Takes the record off the queue, unless it was queued again (a later seq) meanwhile: a
    // seq of -1 takes it off whatever its place.
    bool sent(const std::string &uuid, long long seq = -1);
    long pending_count(); // what waits to be sent (not what is parked)
    // The server refused the record for what it holds: it stays queued, parked with the
    // server's message, and is not sent again until unpark().
    bool park(const std::string &uuid, long long seq, const std::string &why,
              const std::string &at_utc);
    int unpark(); // every parked record waits again; how many, or -1
    // Everything queued, oldest first, parked or waiting (kvb-records outbox).
    struct Queued {
        std::string uuid, kind, parked, parked_utc; // parked: empty while it waits
    };
    bool outbox(std::vector<Queued> &out, std::string &error);

    // Copies what the WAL holds into the database and empties the WAL: a write a file-size
    // limit refused at the WAL's end may fit then. False when it could not (a reader holds the
    // WAL, the database cannot grow); last_error() is left as it was.
    bool checkpoint();
    std::string integrity_check(); // "ok" or the first problem
    int user_version();
    const std::string &last_error() const { return error_; }
    bool write_refused() const; // the last failure was the disk's (full, I/O error, too large)
    const std::string &path() const { return path_; }

    // Source
    std::unique_ptr<Cursor> query(const std::string &sql,
                                  const std::vector<std::string> &params) override;
    std::string describe() const override { return "'" + path_ + "'"; }
    bool keeps_setting_changes() const override { return version_ >= SETTING_CHANGES.since; }
    int records_version() override { return version_; }

  private:
    SqliteStore() = default;
    bool exec(const char *sql);
    void rollback(); // keeps the error that made it needed
    std::string failure(int rc, const char *msg);
    bool has_sqlite_header(); // read through the connection's own descriptor
    // NONE for a records database this program reads, else why not (error says it).
    OpenFault refusal(int version, bool check, std::string &error);
    bool bring_up_to_date(); // WAL, and the tables migrated to this program's version
    enum class Write { HEADER, PROGRESS, WHOLE }; // begin_run, progress_run, finish_run
    bool write_run(const Run &r, Write what);
    bool undo_run(); // the failed write_run's transaction (or its savepoint) undone
    // A statement of the writes prepared once and kept (finalized with the connection).
    sqlite3_stmt *prepared(const std::string &sql);
    bool step_prepared(const char *sql); // a statement of no values (a savepoint's)
    bool batch_ = false;
    bool bulk_ = false;
    bool fresh_ = false;       // the run being written is new to a bulk import
    bool failed_bulk_ = false; // a new run's write failed: the bulk import cannot commit
    std::vector<std::pair<std::string, std::string>> bulk_triggers_; // name, its CREATE
    std::vector<std::pair<std::string, std::string>> bulk_indexes_;  // name, its CREATE
    size_t bulk_readings_at_ = 0; // where the readings' indexes begin in bulk_indexes_
    std::vector<std::pair<std::string, sqlite3_stmt *>> prepared_;
    sqlite3 *db_ = nullptr;
    std::string path_, error_;
    int last_rc_ = 0; // the result code of the last failure (SQLITE_OK before any)
    int version_ = 0; // the schema version the file had when opened, or was migrated to
};

} // namespace records
