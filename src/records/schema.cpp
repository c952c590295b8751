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
    {.version = 3, .sql = R"(
CREATE TABLE exchanges (
    run_uuid   TEXT PRIMARY KEY REFERENCES runs(uuid),
    trace      BLOB NOT NULL,
    trace_size INTEGER NOT NULL,
    config     BLOB NOT NULL,
    calfile    BLOB NOT NULL,
    day_record TEXT NOT NULL
);
)"},
};
const int SQLITE_MIGRATION_COUNT = (int)(sizeof SQLITE_MIGRATIONS / sizeof SQLITE_MIGRATIONS[0]);

int schema_version() {
    return SQLITE_MIGRATIONS[SQLITE_MIGRATION_COUNT - 1].version;
}

const char *PG_SCHEMA = R"(
CREATE TABLE IF NOT EXISTS kvb_schema (version INTEGER NOT NULL);
INSERT INTO kvb_schema (version) SELECT 3 WHERE NOT EXISTS (SELECT 1 FROM kvb_schema);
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
CREATE TABLE IF NOT EXISTS exchanges (
    run_uuid   TEXT PRIMARY KEY REFERENCES runs(uuid),
    trace      BYTEA NOT NULL,
    trace_size BIGINT NOT NULL,
    config     BYTEA NOT NULL,
    calfile    BYTEA NOT NULL,
    day_record TEXT NOT NULL
);
UPDATE kvb_schema SET version = 3 WHERE version < 3;
)";

} // namespace records
