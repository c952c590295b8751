// The records schema, in one place: the tables below, each column with its type and the schema
// version that added it. From them come the tables of a fresh database (records.db and a
// line's PostgreSQL database), the migrations of an older one step by step, the statements
// that write a row and the column lists the readers take.
//
// A later change adds a column by adding its row at the end of its table, with `since` the
// new version (and a `fallback` when it is NOT NULL: what the rows written before read as);
// a new table is a new Table with `since` the new version, listed in TABLES; a new index a
// row of INDEXES. What the tables cannot tell (moving data, a value rewritten) is a row of
// DATA_MIGRATIONS at its version.
#pragma once
#include <string>
#include <string_view>

namespace records {

enum class Type {
    TEXT,
    INT,   // INTEGER in both
    INT64, // INTEGER in SQLite, BIGINT in PostgreSQL
    REAL,  // REAL in SQLite, DOUBLE PRECISION in PostgreSQL
    BYTES, // BLOB in SQLite, BYTEA in PostgreSQL
};
enum class Null { NOT_NULL, NULLABLE };
// Which of the two databases keep a table, an index or a step.
enum class In { BOTH, JOURNAL, SERVER };

struct Column {
    const char *name;
    Type type;
    Null null;
    int since = 0;                    // the version that added it; 0: with its table
    const char *fallback = nullptr;   // its DEFAULT: what rows written before it read as
    int nullable_from = 0;            // NOT NULL before this version (0: never changed)
    const char *references = nullptr; // a foreign key ("runs(uuid)")
};

struct Table {
    const char *name;
    const Column *columns;
    int count;
    const char *key; // the primary key's columns ("uuid", "run_uuid, seq")
    int since;       // the version that made it
    In in = In::BOTH;
    constexpr int since_of(const Column &c) const { return c.since > since ? c.since : since; }
};

template <int N>
constexpr Table table(const char *name, const Column (&cols)[N], const char *key, int since,
                      In in = In::BOTH) {
    return Table{name, cols, N, key, since, in};
}

inline constexpr Column RUN_COLUMNS[] = {
    {"uuid", Type::TEXT, Null::NOT_NULL},
    {"station", Type::TEXT, Null::NOT_NULL},
    {"program_version", Type::TEXT, Null::NOT_NULL},
    {"procedure", Type::TEXT, Null::NOT_NULL},
    {"started_utc", Type::TEXT, Null::NOT_NULL},
    {"started_local", Type::TEXT, Null::NOT_NULL},
    {"ended_utc", Type::TEXT, Null::NULLABLE},
    {"ended_local", Type::TEXT, Null::NULLABLE},
    {"duration_s", Type::REAL, Null::NULLABLE},
    {"jig_mode", Type::INT, Null::NOT_NULL},
    {"attempts", Type::INT, Null::NOT_NULL},
    {"hw_version", Type::TEXT, Null::NOT_NULL},
    {"verdict", Type::TEXT, Null::NOT_NULL},
    // what became of the run's record in its result file
    {"result_file", Type::TEXT, Null::NULLABLE, 3},
    // the board id given before the run (NULL: none)
    {"board_id", Type::TEXT, Null::NULLABLE, 8},
};
inline constexpr Table RUNS = table("runs", RUN_COLUMNS, "uuid", 1);

// Steps are the steps that ran, with their own times and failure texts (from version 3; the
// steps of earlier runs stay as they were recorded).
inline constexpr Column STEP_COLUMNS[] = {
    {"run_uuid", Type::TEXT, Null::NOT_NULL, 0, nullptr, 0, "runs(uuid)"},
    {"seq", Type::INT, Null::NOT_NULL},
    {"name", Type::TEXT, Null::NOT_NULL},
    {"verdict", Type::TEXT, Null::NOT_NULL},
    {"at_utc", Type::TEXT, Null::NOT_NULL},
    {"attempt", Type::INT, Null::NOT_NULL},
    {"started_utc", Type::TEXT, Null::NULLABLE, 3},
    {"duration_s", Type::REAL, Null::NULLABLE, 3},
    {"failure", Type::TEXT, Null::NULLABLE, 3},
};
inline constexpr Table STEPS = table("steps", STEP_COLUMNS, "run_uuid, seq", 1);

// A measurement may have no value (a reading that was no number, its reply kept) and no limits
// (NULL, where ±inf stood before version 3), and says whether it was judged as a 32-bit float.
inline constexpr Column MEASUREMENT_COLUMNS[] = {
    {"run_uuid", Type::TEXT, Null::NOT_NULL, 0, nullptr, 0, "runs(uuid)"},
    {"seq", Type::INT, Null::NOT_NULL},
    {"name", Type::TEXT, Null::NOT_NULL},
    {"value", Type::REAL, Null::NULLABLE, 0, nullptr, 3},
    {"unit", Type::TEXT, Null::NOT_NULL},
    {"low", Type::REAL, Null::NULLABLE, 0, nullptr, 3},
    {"high", Type::REAL, Null::NULLABLE, 0, nullptr, 3},
    {"verdict", Type::TEXT, Null::NOT_NULL},
    {"attempt", Type::INT, Null::NOT_NULL},
    {"single_precision", Type::INT, Null::NOT_NULL, 3, "0"},
    {"reply", Type::TEXT, Null::NULLABLE, 3},
    // its run's station and start, filled in by the database (DATA_MIGRATIONS 7): a period's
    // measurements are one range of an index
    {"station", Type::TEXT, Null::NULLABLE, 7},
    {"started_utc", Type::TEXT, Null::NULLABLE, 7},
};
inline constexpr Table MEASUREMENTS =
    table("measurements", MEASUREMENT_COLUMNS, "run_uuid, seq", 1);

inline constexpr Column SETTING_CHANGE_COLUMNS[] = {
    {"uuid", Type::TEXT, Null::NOT_NULL},
    {"station", Type::TEXT, Null::NOT_NULL},
    {"program_version", Type::TEXT, Null::NOT_NULL},
    {"at_utc", Type::TEXT, Null::NOT_NULL},
    {"at_local", Type::TEXT, Null::NOT_NULL},
    {"source", Type::TEXT, Null::NOT_NULL},
    {"field", Type::TEXT, Null::NOT_NULL},
    {"old_value", Type::TEXT, Null::NOT_NULL},
    {"new_value", Type::TEXT, Null::NOT_NULL},
};
inline constexpr Table SETTING_CHANGES =
    table("setting_changes", SETTING_CHANGE_COLUMNS, "uuid", 2);

// The records a line server has not confirmed yet, in the order they were queued (rowid).
inline constexpr Column OUTBOX_COLUMNS[] = {
    {"uuid", Type::TEXT, Null::NOT_NULL},
    {"kind", Type::TEXT, Null::NOT_NULL}, // "run" or "setting"
    // a record the line server refused for what it holds (not for the connection) is parked
    // with the server's message: the sender goes on with the others
    {"parked", Type::TEXT, Null::NULLABLE, 6},
    {"parked_utc", Type::TEXT, Null::NULLABLE, 6},
};
inline constexpr Table OUTBOX = table("outbox", OUTBOX_COLUMNS, "uuid", 2, In::JOURNAL);

// The result window's lines of a run, as the operator saw them.
inline constexpr Column RESULT_LINE_COLUMNS[] = {
    {"run_uuid", Type::TEXT, Null::NOT_NULL, 0, nullptr, 0, "runs(uuid)"},
    {"seq", Type::INT, Null::NOT_NULL},
    {"text", Type::TEXT, Null::NOT_NULL},
    {"verdict", Type::TEXT, Null::NOT_NULL},
};
inline constexpr Table RESULT_LINES =
    table("result_lines", RESULT_LINE_COLUMNS, "run_uuid, seq", 3);

// Every run keeps its exchange (compressed trace lines) and what it was run with.
inline constexpr Column EXCHANGE_COLUMNS[] = {
    {"run_uuid", Type::TEXT, Null::NOT_NULL, 0, nullptr, 0, "runs(uuid)"},
    {"trace", Type::BYTES, Null::NOT_NULL},
    {"trace_size", Type::INT64, Null::NOT_NULL},
    {"config", Type::BYTES, Null::NOT_NULL},
    {"calfile", Type::BYTES, Null::NOT_NULL},
    {"day_record", Type::TEXT, Null::NOT_NULL},
};
inline constexpr Table EXCHANGES = table("exchanges", EXCHANGE_COLUMNS, "run_uuid", 4);

// The stations of a line say who they are and what they are doing (the sender keeps its
// station's row on the line's server).
inline constexpr Column STATION_COLUMNS[] = {
    {"id", Type::TEXT, Null::NOT_NULL},
    {"program_version", Type::TEXT, Null::NOT_NULL},
    {"host", Type::TEXT, Null::NOT_NULL},
    {"http", Type::TEXT, Null::NULLABLE},  // its browser view; none: it serves none
    {"doing", Type::TEXT, Null::NULLABLE}, // the menu item running now; none: idle
    {"last_seen_utc", Type::TEXT, Null::NOT_NULL},
};
inline constexpr Table STATIONS = table("stations", STATION_COLUMNS, "id", 5);

// In the order they are made (a table before those that refer to it).
inline constexpr const Table *TABLES[] = {&RUNS,   &STEPS,        &MEASUREMENTS, &SETTING_CHANGES,
                                          &OUTBOX, &RESULT_LINES, &EXCHANGES,    &STATIONS};

struct Index {
    const char *name, *table;
    const char *columns; // as in CREATE INDEX, expressions too
    int since;
    const char *where = nullptr;      // a partial index's condition
    const char *pg_columns = nullptr; // the server's own columns, where they differ (a COLLATE)
    In in = In::BOTH;
};
inline constexpr Index INDEXES[] = {
    {"runs_started", "runs", "started_utc", 2},
    // a station's runs by their start (the line's view); on the server in byte order
    {"runs_station_started", "runs", "station, started_utc", 5, nullptr,
     "station, started_utc COLLATE \"C\""},
    {"runs_started_c", "runs", "started_utc COLLATE \"C\"", 5, nullptr, nullptr, In::SERVER},
    // the report's: a period's measurements, its runs by day and station, its failed runs and
    // the failing steps
    {"measurements_period", "measurements", "started_utc, name, station, value", 7},
    {"runs_day", "runs", "substr(started_utc, 1, 10), station, verdict, attempts", 7},
    {"runs_failed", "runs", "started_utc", 7, "verdict = 'fail'"},
    {"steps_failed", "steps", "run_uuid, attempt, seq", 7, "verdict = 'fail'"},
    // the runs of one board, and whether a board was tested before (RETEST_SQL)
    {"runs_board", "runs", "board_id, procedure, started_utc", 8, "board_id IS NOT NULL"},
};

// What the tables cannot tell: statements run at their version, after that version's tables,
// columns and indexes were made. A row with `rebuilds` makes that table anew in records.db
// (SQLite cannot drop a column's NOT NULL): its sqlite statement copies the rows from the old
// table into the new one, named TABLE_vVERSION, which then takes the old one's place. A row
// that is part of the schema (a trigger, a function) is made in a fresh database too, after
// its tables; the others only move or mend the data of an older one.
struct DataMigration {
    int version;
    const char *sqlite; // null: nothing to do in records.db
    const char *pg;     // null: nothing to do on the line's server
    const char *rebuilds = nullptr;
    bool schema = false; // made in a fresh database too
};
inline constexpr DataMigration DATA_MIGRATIONS[] = {
    // the runs of before are queued for a line server
    {2, "INSERT INTO outbox (uuid, kind) SELECT uuid, 'run' FROM runs WHERE verdict <> 'running'",
     nullptr},
    // an open limit was stored as ±inf: now it is none
    {3,
     "INSERT INTO measurements_v3 (run_uuid, seq, name, value, unit, low, high, verdict, attempt)\n"
     "    SELECT run_uuid, seq, name, value, unit,\n"
     "           CASE WHEN low < -1.7976931348623157e308 THEN NULL ELSE low END,\n"
     "           CASE WHEN high > 1.7976931348623157e308 THEN NULL ELSE high END,\n"
     "           verdict, attempt\n"
     "    FROM measurements",
     "UPDATE measurements SET low = NULL WHERE low = '-Infinity'::double precision;\n"
     "UPDATE measurements SET high = NULL WHERE high = 'Infinity'::double precision",
     "measurements"},
    // a measurement carries its run's station and start: filled in as it is inserted (also
    // when a station of an older version sends it), and for the rows of before
    {7,
     "CREATE TRIGGER measurements_of_run AFTER INSERT ON measurements BEGIN\n"
     "    UPDATE measurements SET station = (SELECT station FROM runs WHERE uuid = NEW.run_uuid),\n"
     "        started_utc = (SELECT started_utc FROM runs WHERE uuid = NEW.run_uuid)\n"
     "    WHERE rowid = NEW.rowid;\n"
     "END",
     "CREATE FUNCTION kvb_measurement_of_run() RETURNS trigger LANGUAGE plpgsql AS $kvb$\n"
     "BEGIN\n"
     "    SELECT station, started_utc INTO NEW.station, NEW.started_utc FROM runs\n"
     "        WHERE uuid = NEW.run_uuid;\n"
     "    RETURN NEW;\n"
     "END $kvb$;\n"
     "CREATE TRIGGER measurements_of_run BEFORE INSERT ON measurements\n"
     "    FOR EACH ROW EXECUTE FUNCTION kvb_measurement_of_run()",
     nullptr, true},
    {7,
     "UPDATE measurements SET station = (SELECT station FROM runs WHERE uuid = run_uuid),\n"
     "    started_utc = (SELECT started_utc FROM runs WHERE uuid = run_uuid)",
     "UPDATE measurements m SET station = r.station, started_utc = r.started_utc\n"
     "    FROM runs r WHERE r.uuid = m.run_uuid"},
};

// The latest version any table, column, index or step names, of those a database keeps.
consteval int latest_version(bool server) {
    auto in = [server](In where) { return where == In::BOTH || (where == In::SERVER) == server; };
    int v = 0;
    auto at = [&v](int since) { v = since > v ? since : v; };
    for (const Table *t : TABLES) {
        if (!in(t->in)) continue;
        at(t->since);
        for (int i = 0; i < t->count; ++i) {
            at(t->columns[i].since);
            at(t->columns[i].nullable_from);
        }
    }
    for (const Index &x : INDEXES)
        if (in(x.in)) at(x.since);
    for (const DataMigration &d : DATA_MIGRATIONS)
        if (server ? d.pg != nullptr : d.sqlite != nullptr) at(d.version);
    return v;
}
// The version of the journal this program writes (records.db's user_version).
inline constexpr int JOURNAL_VERSION = latest_version(false);
int journal_version();
// The version of the records' tables on a line's server (kvb_schema): a version that changes
// only what the journal keeps for itself (the sender's queue) leaves the server's schema as it
// is, so a line's older stations go on sending. Both count in one sequence of versions.
inline constexpr int SCHEMA_VERSION = latest_version(true);
int schema_version();

// A line's server schema began at this version (the tables of the journal's version 2, and
// kvb_schema holding the version).
inline constexpr int PG_FIRST_VERSION = 2;

// The place of a column in its table, and so in the rows the readers take (a name that is not
// there does not compile).
consteval int col(const Table &t, std::string_view name) {
    for (int i = 0; i < t.count; ++i)
        if (std::string_view(t.columns[i].name) == name) return i;
    throw "no such column";
}

enum class Dialect { SQLITE, PG };

// Every table (and index) of `version` made in an empty database; for PostgreSQL without the
// tables kept in records.db only. if_not_exists leaves a table that is there as it is.
std::string create_sql(Dialect d, int version, bool if_not_exists = false);
// The statements that take a database of version - 1 to `version`.
std::string migration_sql(Dialect d, int version);

// Writing a row: every column of the table in its order, as placeholders (? or $1.., with the
// casts the server needs; an empty text in a nullable column is stored as NULL on the server).
enum class Conflict {
    NONE,    // a plain insert
    REPLACE, // the row of the same key is replaced (SQLite) or updated (PostgreSQL)
    IGNORE,  // a row of the same key is left as it is
};
std::string insert_sql(Dialect d, const Table &t, Conflict c = Conflict::NONE);

// The steps that have run since an older station made its database, as they were written then.
struct Migration {
    int version;     // user_version after this step
    const char *sql; // statements run in one transaction
};
// Step by step from an empty file: SQLITE_MIGRATIONS[0] makes version 1's tables.
extern const Migration *const SQLITE_MIGRATIONS; // JOURNAL_VERSION of them
extern const int SQLITE_MIGRATION_COUNT;
// The tables a station of version PG_FIRST_VERSION made on its line's server (those missing),
// and kvb_schema holding the version.
extern const char *const PG_SCHEMA;

} // namespace records
