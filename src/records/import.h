// Runs brought in bulk into a records.db or a line's server: from another records.db (a
// station's old journal, with the runs' exchanges) or from the JSON Lines of `kvb-records
// export`. Each run goes in through the target's own write of a run, so the days' figures the
// database keeps follow; a run the target has already is skipped when it is the same, and
// replaces what the target has otherwise (as a run sent again does).
#pragma once
#include "records/pg_store.h"
#include "records/sqlite_store.h"
#include <cstdio>
#include <string>

namespace records {

// One line of `export --format jsonl` read back. False with error saying what is wrong.
bool run_from_json(const std::string &line, Run &out, std::string &error);

struct ImportCounts {
    long added = 0;    // runs the target did not have
    long replaced = 0; // runs it had in another form
    long skipped = 0;  // runs it had as they are
    long running = 0;  // runs of the source not yet ended, left out
};

struct Importer {
    // Into a records.db: BATCH runs a transaction; into one that holds no run yet, one
    // transaction for all, its days' figures counted at its end (SqliteStore::begin_bulk).
    explicit Importer(SqliteStore &target);
    // Into a line's server: a run a transaction (the server's own write).
    explicit Importer(PgStore &target);
    static constexpr long BATCH = 5000;

    // Reads which runs the target has. False with error.
    bool start(std::string &error);
    // One run of the source; false with error (naming the run) when the target failed.
    bool take(const Run &r, std::string &error);
    // Commits what is not yet committed.
    bool finish(std::string &error);
    const ImportCounts &counts() const { return counts_; }

    // Every run of a source database.
    bool from_source(Source &src, std::string &error);
    // Every line of JSON Lines (`name` names the file in an error, with the line's number).
    bool from_jsonl(std::FILE *in, const std::string &name, std::string &error);

  private:
    bool write(const Run &r, bool fresh, std::string &error); // fresh: new to the target
    SqliteStore *journal_ = nullptr;
    PgStore *server_ = nullptr;
    Source *target_ = nullptr;
    struct Known;
    std::shared_ptr<Known> known_;
    long in_batch_ = 0;
    bool bulk_ = false;
    ImportCounts counts_;
};

} // namespace records
