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

// Creates every table that is missing; kvb_schema holds the version.
extern const char *PG_SCHEMA;

} // namespace records
