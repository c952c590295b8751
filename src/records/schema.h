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
#include "records/rollup_sql.h"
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
    // the PC the station runs on and its socket there (NULL: a station that did not say, or
    // one socket alone), so a PC's sockets can be set side by side
    {"pc", Type::TEXT, Null::NULLABLE, 13},
    {"socket", Type::INT, Null::NULLABLE, 13},
    // the id of the limit set it was judged by (limit_sets; NULL: a station that told none)
    {"limit_set", Type::TEXT, Null::NULLABLE, 13},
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
    // a pass within its limit's guard band
    {"marginal", Type::INT, Null::NOT_NULL, 13, "0"},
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

// The limit sets runs were judged by, each once: its id (the SHA-256 of its normalised text),
// the name and revision its file gave it, and that text.
inline constexpr Column LIMIT_SET_COLUMNS[] = {
    {"id", Type::TEXT, Null::NOT_NULL},
    {"name", Type::TEXT, Null::NOT_NULL},
    {"revision", Type::TEXT, Null::NOT_NULL},
    {"text", Type::TEXT, Null::NOT_NULL},
};
inline constexpr Table LIMIT_SETS = table("limit_sets", LIMIT_SET_COLUMNS, "id", 13);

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

// The boxes that waited for the operator while a run was open, each with its start and its end
// (none: the run was cut short while it waited); no step's duration holds such a wait.
inline constexpr Column OPERATOR_WAIT_COLUMNS[] = {
    {"run_uuid", Type::TEXT, Null::NOT_NULL, 0, nullptr, 0, "runs(uuid)"},
    {"seq", Type::INT, Null::NOT_NULL},
    {"attempt", Type::INT, Null::NOT_NULL},
    {"box", Type::TEXT, Null::NOT_NULL},
    {"started_utc", Type::TEXT, Null::NOT_NULL},
    {"ended_utc", Type::TEXT, Null::NULLABLE},
    {"duration_s", Type::REAL, Null::NULLABLE},
};
inline constexpr Table OPERATOR_WAITS =
    table("operator_waits", OPERATOR_WAIT_COLUMNS, "run_uuid, seq", 13);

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
    // its last word when it was ended cleanly (a signal, its window closed); none: running
    {"stopped_utc", Type::TEXT, Null::NULLABLE, 13},
    // its PC and socket there, as its runs keep them (NULL: a station that does not say)
    {"pc", Type::TEXT, Null::NULLABLE, 13},
    {"socket", Type::INT, Null::NULLABLE, 13},
    // the id of the limit set it runs (limit_sets; NULL: a station that tells none)
    {"limit_set", Type::TEXT, Null::NULLABLE, 13},
};
inline constexpr Table STATIONS = table("stations", STATION_COLUMNS, "id", 5);

// What a station's sender says of itself beside its row, on the line's server: the running
// program's own instance (a station started anew is another instance under the same id), how
// many of its records wait in its queue and how many are parked, and another live instance seen
// under the same id (two stations given one id): its instance, host and last word.
inline constexpr Column STATION_SENDER_COLUMNS[] = {
    {"id", Type::TEXT, Null::NOT_NULL},         {"instance", Type::TEXT, Null::NOT_NULL},
    {"waiting", Type::INT64, Null::NOT_NULL},   {"parked", Type::INT64, Null::NOT_NULL},
    {"seen_utc", Type::TEXT, Null::NOT_NULL},   {"other_instance", Type::TEXT, Null::NULLABLE},
    {"other_host", Type::TEXT, Null::NULLABLE}, {"other_seen_utc", Type::TEXT, Null::NULLABLE},
};
inline constexpr Table STATION_SENDERS =
    table("station_senders", STATION_SENDER_COLUMNS, "id", 12, In::SERVER);

// The days' figures the database keeps beside the rows (rollup_sql.h: what each holds and how
// it is kept), so a report over weeks sums a few rows per day instead of reading every run.
inline constexpr Column RUN_DAY_COLUMNS[] = {
    {"day", Type::TEXT, Null::NOT_NULL},
    {"station", Type::TEXT, Null::NOT_NULL},
    {"procedure", Type::TEXT, Null::NOT_NULL},
    {"runs", Type::INT64, Null::NOT_NULL},
    {"aborted", Type::INT64, Null::NOT_NULL},
    {"failed", Type::INT64, Null::NOT_NULL},
    {"first_pass", Type::INT64, Null::NOT_NULL},
    {"final_pass", Type::INT64, Null::NOT_NULL},
    {"boards", Type::INT64, Null::NOT_NULL},
    // the durations that are a number: their count, sums about ref, least, greatest, places
    {"dur_n", Type::INT64, Null::NOT_NULL},
    {"dur_ref", Type::REAL, Null::NULLABLE},
    {"dur_s1", Type::REAL, Null::NULLABLE},
    {"dur_s2", Type::REAL, Null::NULLABLE},
    {"dur_min", Type::REAL, Null::NULLABLE},
    {"dur_max", Type::REAL, Null::NULLABLE},
    {"dur_places", Type::INT, Null::NULLABLE},
    // the boards counted here (by their first ended run) whose last ended run passed
    {"final_boards", Type::INT64, Null::NOT_NULL, 13, "0"},
};
inline constexpr Table RUN_DAYS = table("run_days", RUN_DAY_COLUMNS, "day, station, procedure", 9);

inline constexpr Column STEP_DAY_COLUMNS[] = {
    {"day", Type::TEXT, Null::NOT_NULL},         {"station", Type::TEXT, Null::NOT_NULL},
    {"procedure", Type::TEXT, Null::NOT_NULL},   {"step", Type::TEXT, Null::NOT_NULL},
    {"first_fail", Type::INT64, Null::NOT_NULL}, {"final_fail", Type::INT64, Null::NOT_NULL},
};
inline constexpr Table STEP_DAYS =
    table("step_days", STEP_DAY_COLUMNS, "day, station, procedure, step", 9);

inline constexpr Column MEASUREMENT_DAY_COLUMNS[] = {
    {"day", Type::TEXT, Null::NOT_NULL},
    {"station", Type::TEXT, Null::NOT_NULL},
    {"procedure", Type::TEXT, Null::NOT_NULL},
    {"name", Type::TEXT, Null::NOT_NULL},
    {"unit", Type::TEXT, Null::NOT_NULL},
    {"low", Type::REAL, Null::NOT_NULL},  // an open limit: -infinity
    {"high", Type::REAL, Null::NOT_NULL}, // an open limit: infinity
    {"single_precision", Type::INT, Null::NOT_NULL},
    {"n", Type::INT64, Null::NOT_NULL},
    {"outside", Type::INT64, Null::NOT_NULL}, // outside their own window
    {"ref", Type::REAL, Null::NOT_NULL},
    {"s1", Type::REAL, Null::NOT_NULL}, // sum of (value - ref)
    {"s2", Type::REAL, Null::NOT_NULL}, // sum of (value - ref)^2
    {"smallest", Type::REAL, Null::NOT_NULL},
    {"largest", Type::REAL, Null::NOT_NULL},
    {"places", Type::INT, Null::NOT_NULL},
    {"newest", Type::TEXT, Null::NOT_NULL}, // the latest start of a run of these readings
};
inline constexpr Table MEASUREMENT_DAYS =
    table("measurement_days", MEASUREMENT_DAY_COLUMNS,
          "day, station, procedure, name, unit, low, high, single_precision", 9);

// A histogram's bins counted ahead per day on the line's server (rules in rollup_sql.h): the
// readings of a day, station, procedure and measurement in cells `width` / 2 wide, each row a
// cell's centre (or, where width is 0, one value itself) and how many lie in it; the same of
// the runs' durations.
inline constexpr Column MEASUREMENT_CELL_COLUMNS[] = {
    {"day", Type::TEXT, Null::NOT_NULL},       {"station", Type::TEXT, Null::NOT_NULL},
    {"procedure", Type::TEXT, Null::NOT_NULL}, {"name", Type::TEXT, Null::NOT_NULL},
    {"width", Type::REAL, Null::NOT_NULL},     {"value", Type::REAL, Null::NOT_NULL},
    {"n", Type::INT64, Null::NOT_NULL},
};
inline constexpr Table MEASUREMENT_CELLS =
    table("measurement_cells", MEASUREMENT_CELL_COLUMNS,
          "day, station, procedure, name, width, value", 11, In::SERVER);
inline constexpr Column DURATION_CELL_COLUMNS[] = {
    {"day", Type::TEXT, Null::NOT_NULL},       {"station", Type::TEXT, Null::NOT_NULL},
    {"procedure", Type::TEXT, Null::NOT_NULL}, {"width", Type::REAL, Null::NOT_NULL},
    {"value", Type::REAL, Null::NOT_NULL},     {"n", Type::INT64, Null::NOT_NULL},
};
inline constexpr Table DURATION_CELLS =
    table("duration_cells", DURATION_CELL_COLUMNS, "day, station, procedure, width, value", 11,
          In::SERVER);

// Per board and procedure: its last ended run (start, then uuid, decide), whether that passed,
// and the group (day, station; procedure) of its first ended run, where the board counts
// (rollup_sql.h: KVB_BOARD_FINAL_PUT).
inline constexpr Column BOARD_FINAL_COLUMNS[] = {
    {"board_id", Type::TEXT, Null::NOT_NULL},  {"procedure", Type::TEXT, Null::NOT_NULL},
    {"day", Type::TEXT, Null::NOT_NULL},       {"station", Type::TEXT, Null::NOT_NULL},
    {"last_uuid", Type::TEXT, Null::NOT_NULL}, {"last_started_utc", Type::TEXT, Null::NOT_NULL},
    {"passed", Type::INT, Null::NOT_NULL},
};
inline constexpr Table BOARD_FINALS =
    table("board_finals", BOARD_FINAL_COLUMNS, "board_id, procedure", 13);

// In the order they are made (a table before those that refer to it).
inline constexpr const Table *TABLES[] = {
    &RUNS,           &STEPS,           &MEASUREMENTS,     &SETTING_CHANGES,
    &OUTBOX,         &RESULT_LINES,    &EXCHANGES,        &STATIONS,
    &RUN_DAYS,       &STEP_DAYS,       &MEASUREMENT_DAYS, &MEASUREMENT_CELLS,
    &DURATION_CELLS, &STATION_SENDERS, &BOARD_FINALS,     &LIMIT_SETS,
    &OPERATOR_WAITS};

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
    // a histogram's bins counted one by one, each a range of readings (or durations) of one
    // series and station (records.db: the server counts its days' cells instead)
    {"measurements_bins", "measurements", "name, station, value, started_utc", 9, nullptr, nullptr,
     In::JOURNAL},
    {"runs_durations", "runs", "procedure, station, duration_s, started_utc", 9, nullptr, nullptr,
     In::JOURNAL},
    // the days' figures of one measurement (a reading taken away makes its day's anew)
    {"measurement_days_name", "measurement_days", "day, station, name", 9},
    // one station's readings of a period, all a station's page takes of them, read from the
    // index alone
    {"measurements_station", "measurements", "station, started_utc, name, value, low, high, unit",
     10, nullptr, "station, started_utc COLLATE \"C\", name, value, low, high, unit", In::SERVER},
    // the days' cells of one width (those some bin would split)
    {"measurement_cells_widths", "measurement_cells", "name, width, day, station", 11, nullptr,
     nullptr, In::SERVER},
    {"duration_cells_widths", "duration_cells", "procedure, width, day, station", 11, nullptr,
     nullptr, In::SERVER},
    // one station's readings of one measurement in their order: the first and the newest of a
    // shift, a control chart's baseline and its judged readings, and the shift's Cpk
    // (records/spc.h)
    {"measurements_spc", "measurements", "station, name, started_utc, attempt, value, low, high",
     13, nullptr, "station, name, started_utc COLLATE \"C\", attempt, value, low, high"},
    // the runs of a PC's sockets (the report sets its sockets side by side)
    {"runs_socket", "runs", "pc, socket, started_utc", 13, "socket IS NOT NULL"},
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
    // The days' figures, kept by the database at each change of a run, a failing step or a
    // reading (a run written again, a run's end written later, a run taken away alike): a
    // run's day (and those of its board's other runs) made anew; a reading added to its day, a
    // reading taken away its day made anew. The triggers first, then the rows of before (on
    // the server the triggers' locks hold a station's writes back until both are done).
    // clang-format off
    {9,
     "CREATE TRIGGER run_days_insert AFTER INSERT ON runs BEGIN\n"
     KVB_RUN_DAYS_REFRESH(KVB_RUN_GROUPS("substr(NEW.started_utc, 1, 10)", "NEW.station",
                                         "NEW.procedure", "NEW.board_id"))
     KVB_STEP_DAYS_REFRESH("substr(NEW.started_utc, 1, 10)", "NEW.station", "NEW.procedure")
     "END;\n"
     "CREATE TRIGGER run_days_delete AFTER DELETE ON runs BEGIN\n"
     KVB_RUN_DAYS_REFRESH(KVB_RUN_GROUPS("substr(OLD.started_utc, 1, 10)", "OLD.station",
                                         "OLD.procedure", "OLD.board_id"))
     KVB_STEP_DAYS_REFRESH("substr(OLD.started_utc, 1, 10)", "OLD.station", "OLD.procedure")
     "END;\n"
     "CREATE TRIGGER run_days_update AFTER UPDATE ON runs BEGIN\n"
     KVB_RUN_DAYS_REFRESH(KVB_RUN_GROUPS("substr(OLD.started_utc, 1, 10)", "OLD.station",
                                         "OLD.procedure", "OLD.board_id"))
     KVB_STEP_DAYS_REFRESH("substr(OLD.started_utc, 1, 10)", "OLD.station", "OLD.procedure")
     KVB_RUN_DAYS_REFRESH(KVB_RUN_GROUPS("substr(NEW.started_utc, 1, 10)", "NEW.station",
                                         "NEW.procedure", "NEW.board_id"))
     KVB_STEP_DAYS_REFRESH("substr(NEW.started_utc, 1, 10)", "NEW.station", "NEW.procedure")
     "END;\n"
     "CREATE TRIGGER step_days_insert AFTER INSERT ON steps WHEN NEW.verdict = 'fail' BEGIN\n"
     KVB_STEP_DAYS_REFRESH("(SELECT substr(started_utc, 1, 10) FROM runs "
                           "WHERE uuid = NEW.run_uuid)",
                           "(SELECT station FROM runs WHERE uuid = NEW.run_uuid)",
                           "(SELECT procedure FROM runs WHERE uuid = NEW.run_uuid)")
     "END;\n"
     "CREATE TRIGGER step_days_delete AFTER DELETE ON steps WHEN OLD.verdict = 'fail' BEGIN\n"
     KVB_STEP_DAYS_REFRESH("(SELECT substr(started_utc, 1, 10) FROM runs "
                           "WHERE uuid = OLD.run_uuid)",
                           "(SELECT station FROM runs WHERE uuid = OLD.run_uuid)",
                           "(SELECT procedure FROM runs WHERE uuid = OLD.run_uuid)")
     "END;\n"
     "CREATE TRIGGER measurement_days_insert AFTER INSERT ON measurements WHEN "
     KVB_FINITE("NEW.value")
     " BEGIN\n"
     KVB_MEASUREMENT_DAYS_ADD("substr(r.started_utc, 1, 10)", "r.station", "r.procedure",
                              "r.started_utc", "NEW", "-9e999", "9e999", "min", "max",
                              "FROM runs r WHERE r.uuid = NEW.run_uuid")
     "END;\n"
     "CREATE TRIGGER measurement_days_delete AFTER DELETE ON measurements WHEN "
     KVB_FINITE("OLD.value")
     " BEGIN\n"
     KVB_MEASUREMENT_DAYS_REFRESH("substr(OLD.started_utc, 1, 10)", "OLD.station", "OLD.name",
                                  "-9e999", "9e999")
     "END",
     "CREATE FUNCTION kvb_refresh_step_days(p_day text, p_station text, p_procedure text)\n"
     "RETURNS void LANGUAGE plpgsql AS $kvb$\n"
     "BEGIN\n"
     KVB_STEP_DAYS_REFRESH("p_day", "p_station", "p_procedure")
     "END $kvb$;\n"
     "CREATE FUNCTION kvb_refresh_days(p_day text, p_station text, p_procedure text,\n"
     "    p_board text) RETURNS void LANGUAGE plpgsql AS $kvb$\n"
     "BEGIN\n"
     KVB_RUN_DAYS_REFRESH(KVB_RUN_GROUPS("p_day", "p_station", "p_procedure", "p_board"))
     "PERFORM kvb_refresh_step_days(p_day, p_station, p_procedure);\n"
     "END $kvb$;\n"
     "CREATE FUNCTION kvb_run_days_of_run() RETURNS trigger LANGUAGE plpgsql AS $kvb$\n"
     "BEGIN\n"
     "    IF TG_OP = 'DELETE' OR (TG_OP = 'UPDATE' AND (OLD.station, OLD.started_utc,\n"
     "        OLD.procedure, OLD.board_id) IS DISTINCT FROM (NEW.station, NEW.started_utc,\n"
     "        NEW.procedure, NEW.board_id)) THEN\n"
     "        PERFORM kvb_refresh_days(substr(OLD.started_utc, 1, 10), OLD.station,\n"
     "            OLD.procedure, OLD.board_id);\n"
     "    END IF;\n"
     "    IF TG_OP <> 'DELETE' THEN\n"
     "        PERFORM kvb_refresh_days(substr(NEW.started_utc, 1, 10), NEW.station,\n"
     "            NEW.procedure, NEW.board_id);\n"
     "    END IF;\n"
     "    RETURN NULL;\n"
     "END $kvb$;\n"
     "CREATE TRIGGER run_days_of_run AFTER INSERT OR UPDATE OR DELETE ON runs\n"
     "    FOR EACH ROW EXECUTE FUNCTION kvb_run_days_of_run();\n"
     "CREATE FUNCTION kvb_step_days_of_step() RETURNS trigger LANGUAGE plpgsql AS $kvb$\n"
     "DECLARE u text;\n"
     "BEGIN\n"
     "    IF TG_OP = 'DELETE' THEN\n"
     "        IF OLD.verdict <> 'fail' THEN RETURN NULL; END IF;\n"
     "        u := OLD.run_uuid;\n"
     "    ELSE\n"
     "        IF NEW.verdict <> 'fail' THEN RETURN NULL; END IF;\n"
     "        u := NEW.run_uuid;\n"
     "    END IF;\n"
     "    PERFORM kvb_refresh_step_days(substr(r.started_utc, 1, 10), r.station, r.procedure)\n"
     "        FROM runs r WHERE r.uuid = u;\n"
     "    RETURN NULL;\n"
     "END $kvb$;\n"
     "CREATE TRIGGER step_days_of_step AFTER INSERT OR DELETE ON steps\n"
     "    FOR EACH ROW EXECUTE FUNCTION kvb_step_days_of_step();\n"
     "CREATE FUNCTION kvb_measurement_days_add() RETURNS trigger LANGUAGE plpgsql AS $kvb$\n"
     "BEGIN\n"
     "    IF NEW.value IS NULL OR NOT ("
     KVB_FINITE("NEW.value")
     ") THEN RETURN NULL; END IF;\n"
     KVB_MEASUREMENT_DAYS_ADD("substr(r.started_utc, 1, 10)", "r.station", "r.procedure",
                              "r.started_utc", "NEW", "'-Infinity'", "'Infinity'", "LEAST",
                              "GREATEST", "FROM runs r WHERE r.uuid = NEW.run_uuid")
     "    RETURN NULL;\n"
     "END $kvb$;\n"
     "CREATE TRIGGER measurement_days_add AFTER INSERT ON measurements\n"
     "    FOR EACH ROW EXECUTE FUNCTION kvb_measurement_days_add();\n"
     "CREATE FUNCTION kvb_measurement_days_gone() RETURNS trigger LANGUAGE plpgsql AS $kvb$\n"
     "DECLARE grp record;\n"
     "BEGIN\n"
     "    FOR grp IN SELECT DISTINCT substr(started_utc, 1, 10) AS day, station, name\n"
     "        FROM gone WHERE station IS NOT NULL AND started_utc IS NOT NULL LOOP\n"
     KVB_MEASUREMENT_DAYS_REFRESH("grp.day", "grp.station", "grp.name", "'-Infinity'", "'Infinity'")
     "    END LOOP;\n"
     "    RETURN NULL;\n"
     "END $kvb$;\n"
     "CREATE TRIGGER measurement_days_gone AFTER DELETE ON measurements\n"
     "    REFERENCING OLD TABLE AS gone FOR EACH STATEMENT\n"
     "    EXECUTE FUNCTION kvb_measurement_days_gone()",
     nullptr,
     true},
    {9, KVB_DAYS_FROM_ROWS("-9e999", "9e999"), KVB_DAYS_FROM_ROWS("'-Infinity'", "'Infinity'")},
    // The days' cells (the line's server): a reading added to its group's cells, a run's
    // duration to its; a reading taken away, or a duration changed or taken away, makes its
    // group anew. Then the cells of the rows of before.
    {11, nullptr,
     KVB_CELL_FUNCTIONS
     "CREATE FUNCTION kvb_refresh_measurement_cells(p_day text, p_station text, p_name text)\n"
     "RETURNS void LANGUAGE plpgsql AS $kvb$\nBEGIN\n"
     "DELETE FROM measurement_cells WHERE day = p_day AND station = p_station AND name = p_name;\n"
     KVB_MEASUREMENT_CELLS_INSERT("m.started_utc >= p_day AND m.started_utc < p_day || 'T99' "
                                  "AND m.station = p_station AND m.name = p_name")
     "END $kvb$;\n"
     "CREATE FUNCTION kvb_measurement_cells_add() RETURNS trigger LANGUAGE plpgsql AS $kvb$\n"
     "DECLARE p text; d text; lo double precision; hi double precision; w double precision;\n"
     "BEGIN\n"
     "    IF NEW.value IS NULL OR NOT (" KVB_FINITE("NEW.value") ") OR NEW.station IS NULL\n"
     "        OR NEW.started_utc IS NULL THEN RETURN NULL; END IF;\n"
     "    SELECT procedure INTO p FROM runs WHERE uuid = NEW.run_uuid;\n"
     "    IF p IS NULL THEN RETURN NULL; END IF;\n"
     "    d := substr(NEW.started_utc, 1, 10);\n"
     "    SELECT min(smallest), max(largest) INTO lo, hi FROM measurement_days\n"
     "        WHERE day = d AND station = NEW.station AND procedure = p AND name = NEW.name;\n"
     "    w := kvb_cell_width(GREATEST(hi, NEW.value) - LEAST(lo, NEW.value));\n"
     "    INSERT INTO measurement_cells (day, station, procedure, name, width, value, n)\n"
     "        VALUES (d, NEW.station, p, NEW.name, w, kvb_cell_of(NEW.value, w), 1)\n"
     "        ON CONFLICT (day, station, procedure, name, width, value)\n"
     "        DO UPDATE SET n = measurement_cells.n + 1;\n"
     "    RETURN NULL;\n"
     "END $kvb$;\n"
     "CREATE TRIGGER measurement_cells_add AFTER INSERT ON measurements\n"
     "    FOR EACH ROW EXECUTE FUNCTION kvb_measurement_cells_add();\n"
     "CREATE FUNCTION kvb_measurement_cells_gone() RETURNS trigger LANGUAGE plpgsql AS $kvb$\n"
     "DECLARE grp record;\n"
     "BEGIN\n"
     "    FOR grp IN SELECT DISTINCT substr(started_utc, 1, 10) AS day, station, name FROM gone\n"
     "        WHERE station IS NOT NULL AND started_utc IS NOT NULL LOOP\n"
     "        PERFORM kvb_refresh_measurement_cells(grp.day, grp.station, grp.name);\n"
     "    END LOOP;\n"
     "    RETURN NULL;\n"
     "END $kvb$;\n"
     "CREATE TRIGGER measurement_cells_gone AFTER DELETE ON measurements\n"
     "    REFERENCING OLD TABLE AS gone FOR EACH STATEMENT\n"
     "    EXECUTE FUNCTION kvb_measurement_cells_gone();\n"
     "CREATE FUNCTION kvb_refresh_duration_cells(p_day text, p_station text, p_procedure text)\n"
     "RETURNS void LANGUAGE plpgsql AS $kvb$\nBEGIN\n"
     "DELETE FROM duration_cells WHERE day = p_day AND station = p_station\n"
     "    AND procedure = p_procedure;\n"
     KVB_DURATION_CELLS_INSERT("substr(started_utc, 1, 10) = p_day AND station = p_station "
                               "AND procedure = p_procedure")
     "END $kvb$;\n"
     "CREATE FUNCTION kvb_duration_cells_of_run() RETURNS trigger LANGUAGE plpgsql AS $kvb$\n"
     "DECLARE d text; lo double precision; hi double precision; w double precision;\n"
     "BEGIN\n"
     "    IF TG_OP <> 'INSERT' AND " KVB_FINITE("OLD.duration_s") " THEN\n"
     "        IF TG_OP = 'UPDATE' AND (OLD.started_utc, OLD.station, OLD.procedure,\n"
     "            OLD.duration_s) IS NOT DISTINCT FROM (NEW.started_utc, NEW.station,\n"
     "            NEW.procedure, NEW.duration_s) THEN RETURN NULL; END IF;\n"
     "        PERFORM kvb_refresh_duration_cells(substr(OLD.started_utc, 1, 10), OLD.station,\n"
     "            OLD.procedure);\n"
     "        IF TG_OP = 'DELETE' THEN RETURN NULL; END IF;\n"
     "        IF (substr(OLD.started_utc, 1, 10), OLD.station, OLD.procedure) IS NOT DISTINCT\n"
     "            FROM (substr(NEW.started_utc, 1, 10), NEW.station, NEW.procedure)\n"
     "            THEN RETURN NULL; END IF;\n"
     "    END IF;\n"
     "    IF TG_OP = 'DELETE' THEN RETURN NULL; END IF;\n"
     "    IF NEW.duration_s IS NULL OR NOT (" KVB_FINITE("NEW.duration_s") ") THEN\n"
     "        RETURN NULL;\n"
     "    END IF;\n"
     "    d := substr(NEW.started_utc, 1, 10);\n"
     "    SELECT dur_min, dur_max INTO lo, hi FROM run_days\n"
     "        WHERE day = d AND station = NEW.station AND procedure = NEW.procedure;\n"
     "    w := kvb_cell_width(GREATEST(hi, NEW.duration_s) - LEAST(lo, NEW.duration_s));\n"
     "    INSERT INTO duration_cells (day, station, procedure, width, value, n)\n"
     "        VALUES (d, NEW.station, NEW.procedure, w, kvb_cell_of(NEW.duration_s, w), 1)\n"
     "        ON CONFLICT (day, station, procedure, width, value)\n"
     "        DO UPDATE SET n = duration_cells.n + 1;\n"
     "    RETURN NULL;\n"
     "END $kvb$;\n"
     "CREATE TRIGGER duration_cells_of_run AFTER INSERT OR UPDATE OR DELETE ON runs\n"
     "    FOR EACH ROW EXECUTE FUNCTION kvb_duration_cells_of_run()",
     nullptr, true},
    {11, nullptr,
     KVB_MEASUREMENT_CELLS_INSERT("m.station IS NOT NULL") KVB_DURATION_CELLS_INSERT("1 = 1")},
    // A run's day kept by the run's own change (rollup_sql.h: KVB_RUN_DAYS_GONE, _CAME), no
    // longer made anew from its day's runs at each: the same triggers in records.db (a change
    // that touches none of what the figures count leaves them), on the server before the row is
    // written, so each row of a statement sees the ones before it done. The days' rows of
    // before are what they were: exact, and kept so from here.
    // clang-format off
    {12,
     "DROP TRIGGER run_days_insert;\n"
     "DROP TRIGGER run_days_delete;\n"
     "DROP TRIGGER run_days_update;\n"
     "CREATE TRIGGER run_days_insert AFTER INSERT ON runs BEGIN\n"
     KVB_RUN_DAYS_CAME("NEW", "min", "max")
     KVB_STEP_DAYS_REFRESH("substr(NEW.started_utc, 1, 10)", "NEW.station", "NEW.procedure")
     "END;\n"
     "CREATE TRIGGER run_days_delete AFTER DELETE ON runs BEGIN\n"
     KVB_RUN_DAYS_GONE("OLD", "min", "max")
     KVB_STEP_DAYS_REFRESH("substr(OLD.started_utc, 1, 10)", "OLD.station", "OLD.procedure")
     "END;\n"
     "CREATE TRIGGER run_days_update AFTER UPDATE ON runs WHEN OLD.started_utc IS NOT "
     "NEW.started_utc OR OLD.station IS NOT NEW.station OR OLD.procedure IS NOT NEW.procedure "
     "OR OLD.board_id IS NOT NEW.board_id OR OLD.verdict IS NOT NEW.verdict OR OLD.attempts IS "
     "NOT NEW.attempts OR OLD.duration_s IS NOT NEW.duration_s OR OLD.uuid IS NOT NEW.uuid BEGIN\n"
     KVB_RUN_DAYS_GONE("OLD", "min", "max")
     KVB_STEP_DAYS_REFRESH("substr(OLD.started_utc, 1, 10)", "OLD.station", "OLD.procedure")
     KVB_RUN_DAYS_CAME("NEW", "min", "max")
     KVB_STEP_DAYS_REFRESH("substr(NEW.started_utc, 1, 10)", "NEW.station", "NEW.procedure")
     "END",
     "CREATE FUNCTION kvb_run_days_change() RETURNS trigger LANGUAGE plpgsql AS $kvb$\n"
     "BEGIN\n"
     "    IF TG_OP = 'INSERT' AND EXISTS (SELECT 1 FROM runs WHERE uuid = NEW.uuid) THEN\n"
     "        RETURN NEW; -- an upsert of a run there: its update says what changes\n"
     "    END IF;\n"
     "    IF TG_OP = 'UPDATE' AND (OLD.uuid, OLD.started_utc, OLD.station, OLD.procedure,\n"
     "        OLD.board_id, OLD.verdict, OLD.attempts, OLD.duration_s) IS NOT DISTINCT FROM\n"
     "        (NEW.uuid, NEW.started_utc, NEW.station, NEW.procedure, NEW.board_id, NEW.verdict,\n"
     "        NEW.attempts, NEW.duration_s) THEN\n"
     "        RETURN NEW;\n"
     "    END IF;\n"
     "    IF TG_OP <> 'INSERT' THEN\n"
     KVB_RUN_DAYS_GONE("OLD", "LEAST", "GREATEST")
     "    END IF;\n"
     "    IF TG_OP = 'DELETE' THEN RETURN OLD; END IF;\n"
     KVB_RUN_DAYS_CAME("NEW", "LEAST", "GREATEST")
     "    RETURN NEW;\n"
     "END $kvb$;\n"
     "CREATE TRIGGER run_days_change BEFORE INSERT OR UPDATE OR DELETE ON runs\n"
     "    FOR EACH ROW EXECUTE FUNCTION kvb_run_days_change();\n"
     "CREATE OR REPLACE FUNCTION kvb_run_days_of_run() RETURNS trigger LANGUAGE plpgsql AS $kvb$\n"
     "BEGIN\n"
     "    IF TG_OP = 'UPDATE' AND (OLD.started_utc, OLD.station, OLD.procedure, OLD.verdict,\n"
     "        OLD.attempts) IS NOT DISTINCT FROM (NEW.started_utc, NEW.station, NEW.procedure,\n"
     "        NEW.verdict, NEW.attempts) THEN\n"
     "        RETURN NULL;\n"
     "    END IF;\n"
     "    IF TG_OP <> 'INSERT' THEN\n"
     "        PERFORM kvb_refresh_step_days(substr(OLD.started_utc, 1, 10), OLD.station,\n"
     "            OLD.procedure);\n"
     "    END IF;\n"
     "    IF TG_OP <> 'DELETE' THEN\n"
     "        PERFORM kvb_refresh_step_days(substr(NEW.started_utc, 1, 10), NEW.station,\n"
     "            NEW.procedure);\n"
     "    END IF;\n"
     "    RETURN NULL;\n"
     "END $kvb$",
     nullptr, true},
    // clang-format on
    // Writers of the same day's figures one after the other (the line's server): before a run is
    // written, its transaction takes the lock of its board (and procedure), then those of the
    // days and stations whose figures the run's change makes anew - its own, the one it leaves,
    // those of the other runs of its board - in one order. Each refresh then reads what the
    // writer before it committed, and no two insert the same day's row at once. The locks are
    // the transaction's: its commit lets the next writer go. Any sender, of any version, writes
    // a run so.
    {12, nullptr,
     "CREATE FUNCTION kvb_lock_days() RETURNS trigger LANGUAGE plpgsql AS $kvb$\n"
     "DECLARE r record;\n"
     "BEGIN\n"
     "    IF TG_OP <> 'DELETE' AND NEW.board_id IS NOT NULL THEN\n"
     "        PERFORM pg_advisory_xact_lock(7300731, hashtext(NEW.board_id || '|' ||\n"
     "            NEW.procedure));\n"
     "    END IF;\n"
     "    IF TG_OP <> 'INSERT' AND OLD.board_id IS NOT NULL THEN\n"
     "        PERFORM pg_advisory_xact_lock(7300731, hashtext(OLD.board_id || '|' ||\n"
     "            OLD.procedure));\n"
     "    END IF;\n"
     "    FOR r IN SELECT DISTINCT hashtext(k) AS h FROM (\n"
     "        SELECT substr(NEW.started_utc, 1, 10) || '|' || NEW.station AS k\n"
     "            WHERE TG_OP <> 'DELETE'\n"
     "        UNION ALL SELECT substr(OLD.started_utc, 1, 10) || '|' || OLD.station\n"
     "            WHERE TG_OP <> 'INSERT'\n"
     "        UNION ALL SELECT substr(b.started_utc, 1, 10) || '|' || b.station FROM runs b\n"
     "            WHERE TG_OP <> 'DELETE' AND b.board_id = NEW.board_id\n"
     "            AND b.procedure = NEW.procedure\n"
     "        UNION ALL SELECT substr(b.started_utc, 1, 10) || '|' || b.station FROM runs b\n"
     "            WHERE TG_OP <> 'INSERT' AND b.board_id = OLD.board_id\n"
     "            AND b.procedure = OLD.procedure) g\n"
     "        WHERE k IS NOT NULL ORDER BY 1 LOOP\n"
     "        PERFORM pg_advisory_xact_lock(7300732, r.h);\n"
     "    END LOOP;\n"
     "    IF TG_OP = 'DELETE' THEN RETURN OLD; END IF;\n"
     "    RETURN NEW;\n"
     "END $kvb$;\n"
     "CREATE TRIGGER kvb_lock_days BEFORE INSERT OR UPDATE OR DELETE ON runs\n"
     "    FOR EACH ROW EXECUTE FUNCTION kvb_lock_days()",
     nullptr, true},
    // Final yield by boards (rollup_sql.h: KVB_BOARD_FINAL_TAKE, _PUT, KVB_OWN_FINAL): the
    // triggers of a run's day take its boards' final outcome out of their groups before its own
    // counts move and put it back after. records.db's triggers run after the row is written; on
    // the server the taking is before it, the putting back in a trigger after the row (at the
    // statement's end, each board looked at anew), the same locks held.
    // clang-format off
    {13,
     "DROP TRIGGER run_days_insert;\n"
     "DROP TRIGGER run_days_delete;\n"
     "DROP TRIGGER run_days_update;\n"
     "CREATE TRIGGER run_days_insert AFTER INSERT ON runs BEGIN\n"
     KVB_BOARD_FINAL_TAKE("NEW")
     KVB_RUN_DAYS_CAME("NEW", "min", "max")
     KVB_OWN_FINAL("NEW", "1")
     KVB_BOARD_FINAL_PUT("NEW")
     KVB_STEP_DAYS_REFRESH("substr(NEW.started_utc, 1, 10)", "NEW.station", "NEW.procedure")
     "END;\n"
     "CREATE TRIGGER run_days_delete AFTER DELETE ON runs BEGIN\n"
     KVB_BOARD_FINAL_TAKE("OLD")
     KVB_OWN_FINAL("OLD", "-1")
     KVB_RUN_DAYS_GONE("OLD", "min", "max")
     KVB_BOARD_FINAL_PUT("OLD")
     KVB_STEP_DAYS_REFRESH("substr(OLD.started_utc, 1, 10)", "OLD.station", "OLD.procedure")
     "END;\n"
     "CREATE TRIGGER run_days_update AFTER UPDATE ON runs WHEN OLD.started_utc IS NOT "
     "NEW.started_utc OR OLD.station IS NOT NEW.station OR OLD.procedure IS NOT NEW.procedure "
     "OR OLD.board_id IS NOT NEW.board_id OR OLD.verdict IS NOT NEW.verdict OR OLD.attempts IS "
     "NOT NEW.attempts OR OLD.duration_s IS NOT NEW.duration_s OR OLD.uuid IS NOT NEW.uuid BEGIN\n"
     KVB_BOARD_FINAL_TAKE("OLD")
     KVB_BOARD_FINAL_TAKE("NEW")
     KVB_OWN_FINAL("OLD", "-1")
     KVB_RUN_DAYS_GONE("OLD", "min", "max")
     KVB_STEP_DAYS_REFRESH("substr(OLD.started_utc, 1, 10)", "OLD.station", "OLD.procedure")
     KVB_RUN_DAYS_CAME("NEW", "min", "max")
     KVB_OWN_FINAL("NEW", "1")
     KVB_BOARD_FINAL_PUT("OLD")
     KVB_BOARD_FINAL_PUT("NEW")
     KVB_STEP_DAYS_REFRESH("substr(NEW.started_utc, 1, 10)", "NEW.station", "NEW.procedure")
     "END",
     "CREATE OR REPLACE FUNCTION kvb_run_days_change() RETURNS trigger LANGUAGE plpgsql AS $kvb$\n"
     "BEGIN\n"
     "    IF TG_OP = 'INSERT' AND EXISTS (SELECT 1 FROM runs WHERE uuid = NEW.uuid) THEN\n"
     "        RETURN NEW; -- an upsert of a run there: its update says what changes\n"
     "    END IF;\n"
     "    IF TG_OP = 'UPDATE' AND (OLD.uuid, OLD.started_utc, OLD.station, OLD.procedure,\n"
     "        OLD.board_id, OLD.verdict, OLD.attempts, OLD.duration_s) IS NOT DISTINCT FROM\n"
     "        (NEW.uuid, NEW.started_utc, NEW.station, NEW.procedure, NEW.board_id, NEW.verdict,\n"
     "        NEW.attempts, NEW.duration_s) THEN\n"
     "        RETURN NEW;\n"
     "    END IF;\n"
     "    IF TG_OP <> 'INSERT' THEN\n"
     KVB_BOARD_FINAL_TAKE("OLD")
     KVB_OWN_FINAL("OLD", "-1")
     "    END IF;\n"
     "    IF TG_OP <> 'DELETE' THEN\n"
     KVB_BOARD_FINAL_TAKE("NEW")
     "    END IF;\n"
     "    IF TG_OP <> 'INSERT' THEN\n"
     KVB_RUN_DAYS_GONE("OLD", "LEAST", "GREATEST")
     "    END IF;\n"
     "    IF TG_OP = 'DELETE' THEN RETURN OLD; END IF;\n"
     KVB_RUN_DAYS_CAME("NEW", "LEAST", "GREATEST")
     KVB_OWN_FINAL("NEW", "1")
     "    RETURN NEW;\n"
     "END $kvb$;\n"
     "CREATE FUNCTION kvb_board_finals_of_run() RETURNS trigger LANGUAGE plpgsql AS $kvb$\n"
     "BEGIN\n"
     "    -- (what kvb_run_days_change passes by, this passes by too)\n"
     "    IF TG_OP = 'UPDATE' AND (OLD.uuid, OLD.started_utc, OLD.station, OLD.procedure,\n"
     "        OLD.board_id, OLD.verdict, OLD.attempts, OLD.duration_s) IS NOT DISTINCT FROM\n"
     "        (NEW.uuid, NEW.started_utc, NEW.station, NEW.procedure, NEW.board_id, NEW.verdict,\n"
     "        NEW.attempts, NEW.duration_s) THEN\n"
     "        RETURN NULL;\n"
     "    END IF;\n"
     "    IF TG_OP <> 'INSERT' AND OLD.board_id IS NOT NULL THEN\n"
     KVB_BOARD_FINAL_PUT("OLD")
     "    END IF;\n"
     "    IF TG_OP <> 'DELETE' AND NEW.board_id IS NOT NULL THEN\n"
     KVB_BOARD_FINAL_PUT("NEW")
     "    END IF;\n"
     "    RETURN NULL;\n"
     "END $kvb$;\n"
     "CREATE TRIGGER board_finals_of_run AFTER INSERT OR UPDATE OR DELETE ON runs\n"
     "    FOR EACH ROW EXECUTE FUNCTION kvb_board_finals_of_run()",
     nullptr, true},
    // the rows of before: each board's final outcome, each group's count of them
    {13, KVB_BOARD_FINALS_FILL, KVB_BOARD_FINALS_FILL},
    // clang-format on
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
// casts the server needs; a missing value is sent as NULL, an empty text as an empty text).
// Every column, of whatever version (insert_sql's default).
inline constexpr int EVERY_VERSION = 1 << 30;
enum class Conflict {
    NONE,    // a plain insert
    REPLACE, // the row of the same key is replaced (SQLite) or updated (PostgreSQL)
    IGNORE,  // a row of the same key is left as it is
};
// Into a database of an older `version`, only the columns it has.
std::string insert_sql(Dialect d, const Table &t, Conflict c = Conflict::NONE,
                       int version = EVERY_VERSION);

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
