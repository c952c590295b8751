// The records schema: the migrations an SQLite journal goes through (its version is the
// database's user_version) and the same tables in a line's PostgreSQL database.
#pragma once

namespace records {

struct Migration {
    int version;     // user_version after this step
    const char *sql; // statements run in one transaction
};

// In order; the last one's version is the version this program writes.
extern const Migration SQLITE_MIGRATIONS[];
extern const int SQLITE_MIGRATION_COUNT;
int schema_version();

// Creates every table of schema version 2 that is missing; kvb_schema holds the version.
extern const char *PG_SCHEMA;
// From there on, in order: each runs once, in the transaction that sets kvb_schema to its
// version. The last one's version is schema_version().
extern const Migration PG_MIGRATIONS[];
extern const int PG_MIGRATION_COUNT;

} // namespace records
