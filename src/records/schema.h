// The records schema: the migrations an SQLite journal goes through (its version is the
// database's user_version) and the same tables in a line's PostgreSQL database.
#pragma once

namespace records {

struct Migration {
    int version;     // user_version after this step
    const char *sql; // statements run in one transaction
};

// In order; the last one's version is the version of the journal this program writes
// (journal_version()).
extern const Migration SQLITE_MIGRATIONS[];
extern const int SQLITE_MIGRATION_COUNT;
// The version of the records' tables, the same in both databases and what the readers go by:
// the last PostgreSQL migration's. The journal may be ahead of it with its own tables (the
// queue for the line server, which a server has not): a journal migration that changes no
// table of the records leaves the server's schema as it is, so a line's older stations go on
// sending. A migration that changes the records' tables is one of each list, of one version.
int schema_version();
int journal_version();

// Creates every table of schema version 2 that is missing; kvb_schema holds the version.
extern const char *PG_SCHEMA;
// From there on, in order: each runs once, in the transaction that sets kvb_schema to its
// version. The last one's version is schema_version().
extern const Migration PG_MIGRATIONS[];
extern const int PG_MIGRATION_COUNT;

} // namespace records
