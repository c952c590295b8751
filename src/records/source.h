// Reading records back, the same way from the station's SQLite journal and from a line's
// PostgreSQL database: both give rows through a cursor, and the readers below build runs
// from those rows.
#pragma once
#include "records/record.h"
#include "records/schema.h"
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace records {

// One result set, row by row.
struct Cursor {
    virtual ~Cursor() = default;
    virtual bool next() = 0; // false at the end or on an error (then failed() is true)
    virtual bool is_null(int col) = 0;
    virtual std::string text(int col) = 0;
    virtual double real(int col) = 0;
    virtual long long integer(int col) = 0;
    bool failed() const { return !error.empty(); }
    std::string error;
};

struct Source {
    virtual ~Source() = default;
    // sql takes its parameters as '?' (the PostgreSQL source numbers them); every parameter
    // is bound as text, never pasted into the statement.
    virtual std::unique_ptr<Cursor> query(const std::string &sql,
                                          const std::vector<std::string> &params) = 0;
    // An answer of a few rows the database makes at once (an aggregate): a server plans it as
    // a whole, in parallel where it can, instead of as a cursor read row by row.
    virtual std::unique_ptr<Cursor> aggregate(const std::string &sql,
                                              const std::vector<std::string> &params) {
        return query(sql, params);
    }
    virtual bool postgres() const { return false; } // which SQL it speaks beyond the common
    virtual std::string describe() const = 0;       // the file or server, for messages
    // Appended to a text column in ORDER BY for byte order (a server's collation may not be).
    virtual const char *byte_order() const { return ""; }
    // Whether the records hold setting changes at all (a station's file of schema version 1
    // kept none: it has runs only).
    virtual bool keeps_setting_changes() const { return true; }
    // The schema version of the records (an older one is read as it is: what its tables lack
    // reads as empty); this program's own unless the source says otherwise.
    virtual int records_version();
    // Lets go of what the reads so far held (a server's snapshot): the next read sees what was
    // committed since. A long-running reader calls it after each answer.
    virtual void end_read() {}
    // The SQL that gives a byte column as hex text.
    virtual std::string hex_of(const char *column) const {
        return std::string("lower(hex(") + column + "))";
    }
};

// The column list a reader takes from a table of the source: every column in the table's
// order (col() gives its place), a column the source's version did not have as its fallback
// (or NULL), a byte column as hex.
std::string select_list(Source &src, const Table &t);

// Which runs a listing, an export or a report takes.
struct Filter {
    std::string procedure, verdict, station;
    std::string board;        // the runs of one board id; empty: any
    std::string since, until; // days YYYY-MM-DD (UTC), both included; empty: open
    // Instants (UTC stamps as the records hold them): from since_utc on, before until_utc.
    std::string since_utc, until_utc;
    long limit = -1; // the last N runs; -1: all
};
// Checks the dates' form; false with a message naming the bad value.
bool check_filter(const Filter &f, std::string &error);

// The runs' headers, newest first (no steps or measurements).
bool list_runs(Source &src, const Filter &f, std::vector<Run> &out, std::string &error);
// A limit set as the records keep it. False with error when it is not there.
bool load_limit_set(Source &src, const std::string &id, LimitSetRecord &out, std::string &error);
// The limit sets the records keep, each with the stations whose runs it judged: the first and
// the last such run's start on each, and how many, the set first used earliest first.
struct LimitSetUse {
    LimitSetRecord set;
    struct Station {
        std::string station, first_utc, last_utc;
        long runs = 0;
    };
    std::vector<Station> stations;
};
bool list_limit_sets(Source &src, std::vector<LimitSetUse> &out, std::string &error);
// One run, whole (its limit set too). False with error when it is not there or the source
// failed.
bool load_run(Source &src, const std::string &uuid, Run &out, std::string &error);
// Every run the filter takes, whole, in no particular order; the callback sees each once.
bool for_each_run(Source &src, const Filter &f, const std::function<void(const Run &)> &fn,
                  std::string &error);
// First-pass yield counts each board once: a board retested after a failure is one board,
// tested once, not a failure and a pass. A run is a retest when an ended run (pass or fail) of
// the same procedure with the same board id started before it (started_utc, then uuid,
// decide), in any period and on any station; a run without a board id, or one that did not
// end, is never a retest. Retests do not count in first-pass yield (the share of the boards
// tested that passed in the first attempt of their first run). Final yield is a share of the
// same boards: those whose last ended run of the procedure passed (KVB_LAST_PASSED).
//
// RETEST_SQL is that rule as a condition on a row of the table runs (SQLite and PostgreSQL
// alike; the outer table must be called runs), served by the index runs_board:
//     SELECT day, sum(CASE WHEN <RETEST_SQL> THEN 0 ELSE 1 END) AS boards, ... FROM runs ...
extern const char *const RETEST_SQL;
// The same condition on a row of runs named `alias` in a database of records schema `version`;
// before board ids were kept no run is a retest.
std::string retest_sql(int version, const std::string &alias);
// The yield counts of a group of runs named `alias` under that rule, for a SELECT list: runs,
// aborted, failed, first_pass, final_pass, boards, final_boards (KVB_YIELD_COUNTS and
// KVB_FINAL_BOARDS, the same text the database's days' figures count by).
std::string yield_counts_sql(int version, const std::string &alias);
// The uuids of the retests among the runs the filter takes.
bool list_retests(Source &src, const Filter &f, std::vector<std::string> &uuids,
                  std::string &error);

bool load_setting_change(Source &src, const std::string &uuid, SettingChange &out,
                         std::string &error);
bool list_setting_changes(Source &src, long limit, std::vector<SettingChange> &out,
                          std::string &error);

} // namespace records
