#include "records/schema.h"

namespace records {

const Migration SQLITE_MIGRATIONS[] = {
    {.version = 1, .sql = R"(
CREATE TABLE runs (
    uuid            TEXT PRIMARY KEY,
    station         TEXT NOT NULL,
    program_version TEXT NOT NULL,
    procedure       TEXT NOT NULL,
    started_utc     TEXT NOT NULL,
    started_local   TEXT NOT NULL,
    ended_utc       TEXT,
    ended_local     TEXT,
    duration_s      REAL,
    jig_mode        INTEGER NOT NULL,
    attempts        INTEGER NOT NULL,
    hw_version      TEXT NOT NULL,
    verdict         TEXT NOT NULL
);
CREATE TABLE steps (
    run_uuid TEXT NOT NULL REFERENCES runs(uuid),
    seq      INTEGER NOT NULL,
    name     TEXT NOT NULL,
    verdict  TEXT NOT NULL,
    at_utc   TEXT NOT NULL,
    attempt  INTEGER NOT NULL,
    PRIMARY KEY (run_uuid, seq)
);
CREATE TABLE measurements (
    run_uuid TEXT NOT NULL REFERENCES runs(uuid),
    seq      INTEGER NOT NULL,
    name     TEXT NOT NULL,
    value    REAL NOT NULL,
    unit     TEXT NOT NULL,
    low      REAL NOT NULL,
    high     REAL NOT NULL,
    verdict  TEXT NOT NULL,
    attempt  INTEGER NOT NULL,
    PRIMARY KEY (run_uuid, seq)
);
)"},
    {.version = 2, .sql = R"(
CREATE TABLE setting_changes (
    uuid            TEXT PRIMARY KEY,
    station         TEXT NOT NULL,
    program_version TEXT NOT NULL,
    at_utc          TEXT NOT NULL,
    at_local        TEXT NOT NULL,
    source          TEXT NOT NULL,
    field           TEXT NOT NULL,
    old_value       TEXT NOT NULL,
    new_value       TEXT NOT NULL
);
CREATE TABLE outbox (
    uuid TEXT PRIMARY KEY,
    kind TEXT NOT NULL
);
INSERT INTO outbox (uuid, kind) SELECT uuid, 'run' FROM runs WHERE verdict <> 'running';
CREATE INDEX runs_started ON runs (started_utc);
)"},
    // Steps are the steps that ran, with their own times and failure texts; the result
    // window's lines are kept in a table of their own; a measurement may have no value (a
    // reading that was no number, its reply kept) and no limits (NULL, where ±inf stood), and
    // says whether it was judged as a 32-bit float; a run says what became of its result-file
    // record. The steps of earlier runs stay as they were recorded.
    {.version = 3, .sql = R"(
ALTER TABLE steps ADD COLUMN started_utc TEXT;
ALTER TABLE steps ADD COLUMN duration_s REAL;
ALTER TABLE steps ADD COLUMN failure TEXT;
CREATE TABLE measurements_v3 (
    run_uuid         TEXT NOT NULL REFERENCES runs(uuid),
    seq              INTEGER NOT NULL,
    name             TEXT NOT NULL,
    value            REAL,
    unit             TEXT NOT NULL,
    low              REAL,
    high             REAL,
    verdict          TEXT NOT NULL,
    attempt          INTEGER NOT NULL,
    single_precision INTEGER NOT NULL DEFAULT 0,
    reply            TEXT,
    PRIMARY KEY (run_uuid, seq)
);
INSERT INTO measurements_v3 (run_uuid, seq, name, value, unit, low, high, verdict, attempt)
    SELECT run_uuid, seq, name, value, unit,
           CASE WHEN low < -1.7976931348623157e308 THEN NULL ELSE low END,
           CASE WHEN high > 1.7976931348623157e308 THEN NULL ELSE high END,
           verdict, attempt
    FROM measurements;
DROP TABLE measurements;
ALTER TABLE measurements_v3 RENAME TO measurements;
CREATE TABLE result_lines (
    run_uuid TEXT NOT NULL REFERENCES runs(uuid),
    seq      INTEGER NOT NULL,
    text     TEXT NOT NULL,
    verdict  TEXT NOT NULL,
    PRIMARY KEY (run_uuid, seq)
);
ALTER TABLE runs ADD COLUMN result_file TEXT;
)"},
    // Every run keeps its exchange (compressed trace lines) and what it was run with.
    {.version = 4, .sql = R"(
CREATE TABLE exchanges (
    run_uuid   TEXT PRIMARY KEY REFERENCES runs(uuid),
    trace      BLOB NOT NULL,
    trace_size INTEGER NOT NULL,
    config     BLOB NOT NULL,
    calfile    BLOB NOT NULL,
    day_record TEXT NOT NULL
);
)"},
    // The stations of a line say who they are and what they are doing (the sender keeps its
    // station's row on the line's server); a station's runs are found by their start.
    {.version = 5, .sql = R"(
CREATE TABLE stations (
    id              TEXT PRIMARY KEY,
    program_version TEXT NOT NULL,
    host            TEXT NOT NULL,
    http            TEXT,
    doing           TEXT,
    last_seen_utc   TEXT NOT NULL
);
CREATE INDEX runs_station_started ON runs (station, started_utc);
)"},
    // A record the line server refused for what it holds (not for the connection) is parked
    // with the server's message: the sender goes on with the others.
    {.version = 6, .sql = R"(
ALTER TABLE outbox ADD COLUMN parked TEXT;
ALTER TABLE outbox ADD COLUMN parked_utc TEXT;
)"},
    // A run keeps the board id given before it (NULL: none), and the runs of one board are
    // found by it.
    {.version = 7, .sql = R"(
ALTER TABLE runs ADD COLUMN board_id TEXT;
CREATE INDEX runs_board ON runs (board_id, procedure, started_utc) WHERE board_id IS NOT NULL;
)"},
};
const int SQLITE_MIGRATION_COUNT = (int)(sizeof SQLITE_MIGRATIONS / sizeof SQLITE_MIGRATIONS[0]);

int journal_version() {
    return SQLITE_MIGRATIONS[SQLITE_MIGRATION_COUNT - 1].version;
}

// The tables as a station of schema version 2 made them; a fresh database starts there and
// goes through PG_MIGRATIONS like any other.
const char *PG_SCHEMA = R"(
CREATE TABLE IF NOT EXISTS kvb_schema (version INTEGER NOT NULL);
INSERT INTO kvb_schema (version) SELECT 2 WHERE NOT EXISTS (SELECT 1 FROM kvb_schema);
CREATE TABLE IF NOT EXISTS runs (
    uuid            TEXT PRIMARY KEY,
    station         TEXT NOT NULL,
    program_version TEXT NOT NULL,
    procedure       TEXT NOT NULL,
    started_utc     TEXT NOT NULL,
    started_local   TEXT NOT NULL,
    ended_utc       TEXT,
    ended_local     TEXT,
    duration_s      DOUBLE PRECISION,
    jig_mode        INTEGER NOT NULL,
    attempts        INTEGER NOT NULL,
    hw_version      TEXT NOT NULL,
    verdict         TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS steps (
    run_uuid TEXT NOT NULL REFERENCES runs(uuid),
    seq      INTEGER NOT NULL,
    name     TEXT NOT NULL,
    verdict  TEXT NOT NULL,
    at_utc   TEXT NOT NULL,
    attempt  INTEGER NOT NULL,
    PRIMARY KEY (run_uuid, seq)
);
CREATE TABLE IF NOT EXISTS measurements (
    run_uuid TEXT NOT NULL REFERENCES runs(uuid),
    seq      INTEGER NOT NULL,
    name     TEXT NOT NULL,
    value    DOUBLE PRECISION NOT NULL,
    unit     TEXT NOT NULL,
    low      DOUBLE PRECISION NOT NULL,
    high     DOUBLE PRECISION NOT NULL,
    verdict  TEXT NOT NULL,
    attempt  INTEGER NOT NULL,
    PRIMARY KEY (run_uuid, seq)
);
CREATE TABLE IF NOT EXISTS setting_changes (
    uuid            TEXT PRIMARY KEY,
    station         TEXT NOT NULL,
    program_version TEXT NOT NULL,
    at_utc          TEXT NOT NULL,
    at_local        TEXT NOT NULL,
    source          TEXT NOT NULL,
    field           TEXT NOT NULL,
    old_value       TEXT NOT NULL,
    new_value       TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS runs_started ON runs (started_utc);
)";

const Migration PG_MIGRATIONS[] = {
    {.version = 3, .sql = R"(
ALTER TABLE steps ADD COLUMN started_utc TEXT,
                  ADD COLUMN duration_s DOUBLE PRECISION,
                  ADD COLUMN failure TEXT;
ALTER TABLE measurements ALTER COLUMN value DROP NOT NULL,
                         ALTER COLUMN low DROP NOT NULL,
                         ALTER COLUMN high DROP NOT NULL,
                         ADD COLUMN single_precision INTEGER NOT NULL DEFAULT 0,
                         ADD COLUMN reply TEXT;
UPDATE measurements SET low = NULL WHERE low = '-Infinity'::double precision;
UPDATE measurements SET high = NULL WHERE high = 'Infinity'::double precision;
CREATE TABLE result_lines (
    run_uuid TEXT NOT NULL REFERENCES runs(uuid),
    seq      INTEGER NOT NULL,
    text     TEXT NOT NULL,
    verdict  TEXT NOT NULL,
    PRIMARY KEY (run_uuid, seq)
);
ALTER TABLE runs ADD COLUMN result_file TEXT;
)"},
    {.version = 4, .sql = R"(
CREATE TABLE exchanges (
    run_uuid   TEXT PRIMARY KEY REFERENCES runs(uuid),
    trace      BYTEA NOT NULL,
    trace_size BIGINT NOT NULL,
    config     BYTEA NOT NULL,
    calfile    BYTEA NOT NULL,
    day_record TEXT NOT NULL
);
)"},
    {.version = 5, .sql = R"(
CREATE TABLE stations (
    id              TEXT PRIMARY KEY,
    program_version TEXT NOT NULL,
    host            TEXT NOT NULL,
    http            TEXT,
    doing           TEXT,
    last_seen_utc   TEXT NOT NULL
);
CREATE INDEX runs_station_started ON runs (station, started_utc COLLATE "C");
CREATE INDEX runs_started_c ON runs (started_utc COLLATE "C");
)"},
    {.version = 7, .sql = R"(
ALTER TABLE runs ADD COLUMN board_id TEXT;
CREATE INDEX runs_board ON runs (board_id, procedure, started_utc) WHERE board_id IS NOT NULL;
)"},
};
const int PG_MIGRATION_COUNT = (int)(sizeof PG_MIGRATIONS / sizeof PG_MIGRATIONS[0]);

int schema_version() {
    return PG_MIGRATIONS[PG_MIGRATION_COUNT - 1].version;
}

} // namespace records
