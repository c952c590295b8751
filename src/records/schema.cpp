/*
 * Builds the SQL of the records databases from the constant tables in schema.h, for SQLite and
 * PostgreSQL: making a schema at a given version, taking one up by a single version, and inserting
 * a row. Small helpers decide by dialect and version which tables, columns and indexes count, and
 * the public functions join their results in an order the database can run. At program start the
 * SQLite steps and the first server schema are built once into a static object, and the exported
 * pointers point into it.
 */
#include "records/schema.h"
#include <array>
#include <cstring>

namespace records {

namespace {

// Every column that lost its NOT NULL has its table made anew at that version in records.db,
// and every NOT NULL column added to a table that has rows says what those rows read as.
consteval bool sound() {
    for (const Table *t : TABLES)
        for (int i = 0; i < t->count; ++i) {
            const Column &c = t->columns[i];
            // Rows already in the table need a value for such a column.
            // measurements.single_precision came in version 3 to a table of version 1, so it needs
            // its fallback of 0.
            if (c.null == Null::NOT_NULL && t->since_of(c) > t->since && !c.fallback) return false;
            if (!c.nullable_from) continue;
            // For example, measurements.value has nullable_from 3, and the step of version 3 that
            // rebuilds measurements satisfies the search.
            bool rebuilt = false;
            for (const DataMigration &d : DATA_MIGRATIONS)
                rebuilt |= d.version == c.nullable_from && d.rebuilds &&
                           std::string_view(d.rebuilds) == t->name;
            if (!rebuilt) return false;
        }
    return true;
}
static_assert(sound(), "a column lost its NOT NULL without its table's rebuild, or a NOT NULL "
                       "column was added without a fallback");

const char *type_name(Dialect d, Type t) {
    const bool pg = d == Dialect::PG;
    switch (t) {
    case Type::TEXT: return "TEXT";
    case Type::INT: return "INTEGER";
    case Type::INT64: return pg ? "BIGINT" : "INTEGER";
    case Type::REAL: return pg ? "DOUBLE PRECISION" : "REAL";
    case Type::BYTES: return pg ? "BYTEA" : "BLOB";
    }
    return "TEXT";
}

// True for uuid in runs. False for both key columns of steps, whose key "run_uuid, seq" has a
// comma; create_table writes such a key after the columns.
bool single_key(const Table &t, const Column &c) {
    return std::strchr(t.key, ',') == nullptr && std::string_view(t.key) == c.name;
}

// Answers for past versions too, so old steps come out as the schema stood then:
// measurements.value is nullable now with nullable_from 3, which makes it NOT NULL at versions 1
// and 2.
bool not_null_at(const Column &c, int version) {
    return c.null == Null::NOT_NULL || (c.nullable_from && version < c.nullable_from);
}

bool in(Dialect d, In where) {
    // With BOTH dealt with, the two comparisons must agree: SERVER with PG is false == false, so
    // true; SERVER with SQLITE is false == true, so false.
    return where == In::BOTH || (where == In::JOURNAL) == (d == Dialect::SQLITE);
}
bool in(Dialect d, const Table &t) {
    return in(d, t.in);
}

const Table *table_named(const char *name) {
    for (const Table *t : TABLES)
        if (std::string_view(t->name) == name) return t;
    return nullptr;
}

// One column as CREATE TABLE and ADD COLUMN write it. A key of one column is its table's
// PRIMARY KEY (which SQLite does not make NOT NULL by itself: kept so).
std::string column_def(Dialect d, const Table &t, const Column &c, int version) {
    std::string s = std::string(c.name) + " " + type_name(d, c.type);
    if (single_key(t, c))
        s += " PRIMARY KEY";
    else if (not_null_at(c, version))
        s += " NOT NULL";
    // The fallback goes in as raw SQL, so a text default has to bring its own quotes.
    if (c.fallback) s += std::string(" DEFAULT ") + c.fallback;
    if (c.references) s += std::string(" REFERENCES ") + c.references;
    return s;
}

// name is passed apart from t.name so that a rebuild can make the table under a temporary name.
std::string create_table(Dialect d, const Table &t, int version, const std::string &name,
                         bool if_not_exists) {
    std::string s =
        std::string("CREATE TABLE ") + (if_not_exists ? "IF NOT EXISTS " : "") + name + " (\n";
    bool first = true;
    for (int i = 0; i < t.count; ++i) {
        const Column &c = t.columns[i];
        if (t.since_of(c) > version) continue;
        s += (first ? "    " : ",\n    ") + column_def(d, t, c, version);
        first = false;
    }
    if (std::strchr(t.key, ',')) s += std::string(",\n    PRIMARY KEY (") + t.key + ")";
    return s + "\n);\n";
}

std::string create_index(Dialect d, const Index &x, bool if_not_exists) {
    const char *columns = d == Dialect::PG && x.pg_columns ? x.pg_columns : x.columns;
    return std::string("CREATE INDEX ") + (if_not_exists ? "IF NOT EXISTS " : "") + x.name +
           " ON " + x.table + " (" + columns + ")" +
           (x.where ? std::string(" WHERE ") + x.where : std::string()) + ";\n";
}

bool index_in(Dialect d, const Index &x) {
    const Table *t = table_named(x.table);
    // An index also needs its table in the same database, whatever its own `in` says. A table name
    // not in TABLES gives false.
    return t && in(d, *t) && in(d, x.in);
}

// The statement of a step in a dialect; null when it has none there.
const char *step_sql(Dialect d, const DataMigration &m) {
    return d == Dialect::SQLITE ? m.sqlite : m.pg;
}

const DataMigration *rebuild_of(const Table &t, int version) {
    for (const DataMigration &m : DATA_MIGRATIONS)
        if (m.version == version && m.rebuilds && std::string_view(m.rebuilds) == t.name) return &m;
    return nullptr;
}

} // namespace

int schema_version() {
    return SCHEMA_VERSION;
}
int journal_version() {
    return JOURNAL_VERSION;
}

// Schema steps run last and in array order: triggers need their tables, and versions 12 and 13
// drop triggers that earlier steps made. if_not_exists reaches only tables and indexes; PG_SCHEMA
// uses it at version 2, before the first schema step (7).
std::string create_sql(Dialect d, int version, bool if_not_exists) {
    std::string s;
    for (const Table *t : TABLES)
        if (in(d, *t) && t->since <= version)
            s += create_table(d, *t, version, t->name, if_not_exists);
    for (const Index &x : INDEXES)
        if (index_in(d, x) && x.since <= version) s += create_index(d, x, if_not_exists);
    for (const DataMigration &m : DATA_MIGRATIONS)
        if (m.schema && m.version <= version && step_sql(d, m))
            s += std::string(step_sql(d, m)) + ";\n";
    return s;
}

std::string migration_sql(Dialect d, int version) {
    std::string s;
    for (const Table *t : TABLES) {
        if (!in(d, *t) || t->since > version) continue;
        if (t->since == version) {
            s += create_table(d, *t, version, t->name, false);
            continue;
        }
        const DataMigration *rebuild = d == Dialect::SQLITE ? rebuild_of(*t, version) : nullptr;
        if (rebuild) {
            const std::string fresh = std::string(t->name) + "_v" + std::to_string(version);
            // The new table already has this version's columns. The copy for measurements_v3 does
            // not name single_precision and reply, so in the copied rows they become 0 and NULL.
            s += create_table(d, *t, version, fresh, false);
            s += std::string(rebuild->sqlite) + ";\n";
            s += std::string("DROP TABLE ") + t->name + ";\n";
            s += "ALTER TABLE " + fresh + " RENAME TO " + t->name + ";\n";
            // DROP TABLE took the table's indexes with it. Only older ones are made again here:
            // those of this very version come from the loop over INDEXES below, and would
            // otherwise be created twice.
            for (const Index &x : INDEXES)
                if (index_in(d, x) && x.since < version && std::string_view(x.table) == t->name)
                    s += create_index(d, x, false);
            continue;
        }
        // SQLite adds a column per statement; PostgreSQL changes a table in one
        std::string changes;
        const std::string alter = std::string("ALTER TABLE ") + t->name + " ";
        for (int i = 0; i < t->count; ++i) {
            const Column &c = t->columns[i];
            std::string change;
            // In SQLite a table with such a column was rebuilt above, which sound() enforces.
            if (d == Dialect::PG && c.nullable_from == version)
                change = std::string("ALTER COLUMN ") + c.name + " DROP NOT NULL";
            else if (t->since_of(c) == version)
                change = "ADD COLUMN " + column_def(d, *t, c, version);
            if (change.empty()) continue;
            if (d == Dialect::SQLITE)
                s += alter + change + ";\n";
            else
                changes += (changes.empty() ? alter : ",\n    ") + change;
        }
        if (!changes.empty()) s += changes + ";\n";
    }
    for (const Index &x : INDEXES)
        if (index_in(d, x) && x.since == version) s += create_index(d, x, false);
    for (const DataMigration &m : DATA_MIGRATIONS) {
        const char *sql = step_sql(d, m);
        // A rebuild's SQLite statement has already run in its table's turn. The PostgreSQL
        // statement of the same row still runs here, after the ALTER TABLE, because low cannot be
        // set to NULL while it is NOT NULL.
        if (m.version == version && sql && !(d == Dialect::SQLITE && m.rebuilds))
            s += std::string(sql) + ";\n";
    }
    return s;
}

namespace {

// Values arrive as text (Row::texts), so each placeholder converts its own to the column's type. n
// counts from 1.
std::string pg_placeholder(const Column &c, int n) {
    // A missing value is sent as NULL itself: an empty text stays empty, as records.db keeps it.
    std::string p = "$" + std::to_string(n);
    switch (c.type) {
    case Type::TEXT: return p;
    case Type::INT: return p + "::integer";
    case Type::INT64: return p + "::bigint";
    case Type::REAL: return p + "::double precision";
    case Type::BYTES: return "decode(" + p + ",'hex')";
    }
    return p;
}

} // namespace

std::string insert_sql(Dialect d, const Table &t, Conflict conflict, int version) {
    const bool pg = d == Dialect::PG;
    std::string s = "INSERT ";
    // SQLite names the conflict rule up front and replaces by deleting the old row and inserting
    // the new one; PostgreSQL's clause at the end updates the row in place.
    if (!pg && conflict == Conflict::REPLACE) s += "OR REPLACE ";
    if (!pg && conflict == Conflict::IGNORE) s += "OR IGNORE ";
    s += std::string("INTO ") + t.name + " (";
    std::string values;
    // Counts the columns written, not those looked at, so placeholder numbers have no gaps when a
    // column is skipped. For exchanges the values begin $1,decode($2,'hex'),$3::bigint.
    int n = 0;
    for (int i = 0; i < t.count; ++i) {
        if (t.since_of(t.columns[i]) > version) continue; // a column the database has not
        s += (n ? ", " : "") + std::string(t.columns[i].name);
        values += (n ? "," : "") + (pg ? pg_placeholder(t.columns[i], n + 1) : std::string("?"));
        ++n;
    }
    s += ") VALUES (" + values + ")";
    if (!pg || conflict == Conflict::NONE) return s;
    s += std::string(" ON CONFLICT (") + t.key + ") DO ";
    if (conflict == Conflict::IGNORE) return s + "NOTHING";
    s += "UPDATE SET ";
    bool first = true;
    for (int i = 0; i < t.count; ++i) {
        const Column &c = t.columns[i];
        // A key of one column is what matched, so it needs no update. The columns of a longer key
        // are assigned the values they already have.
        if (single_key(t, c) || t.since_of(c) > version) continue;
        s += (first ? "" : ", ") + std::string(c.name) + " = EXCLUDED." + c.name;
        first = false;
    }
    return s;
}

namespace {

// steps holds pointers into the strings of text, so text must not change after the constructor,
// and a copied Steps would still point into the first one's strings.
struct Steps {
    std::array<std::string, JOURNAL_VERSION> text;
    std::array<Migration, JOURNAL_VERSION> steps;
    std::string pg_first;
    Steps() {
        for (int v = 1; v <= JOURNAL_VERSION; ++v) {
            text[v - 1] = migration_sql(Dialect::SQLITE, v);
            steps[v - 1] = {v, text[v - 1].c_str()};
        }
        // The version row is inserted only when kvb_schema is empty, so running this on a server
        // that is further on leaves its version number as it is.
        pg_first = "CREATE TABLE IF NOT EXISTS kvb_schema (version INTEGER NOT NULL);\n"
                   "INSERT INTO kvb_schema (version) SELECT " +
                   std::to_string(PG_FIRST_VERSION) +
                   " WHERE NOT EXISTS (SELECT 1 FROM kvb_schema);\n" +
                   create_sql(Dialect::PG, PG_FIRST_VERSION, true);
    }
};
const Steps &steps() {
    // Built at the first call and kept until the program ends, which keeps the pointers taken from
    // it below valid.
    static const Steps s;
    return s;
}

} // namespace

// Entry v - 1 takes a journal to version v. These pointers are filled during program start, so a
// static object in another source file must not read them in its initialiser: they may still be
// null then.
const Migration *const SQLITE_MIGRATIONS = steps().steps.data();
const int SQLITE_MIGRATION_COUNT = JOURNAL_VERSION;
const char *const PG_SCHEMA = steps().pg_first.c_str();

} // namespace records
