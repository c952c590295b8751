// The records schema is made from one table of tables and columns: a fresh records.db must
// be, column for column, the database an older station's file becomes by its migrations; the
// statements that write and read a row take every column of its table, in its place.
#include "../support/records_sample.h"
#include "records/exchange.h"
#include "records/rows.h"
#include "records/schema.h"
#include "records/source.h"
#include "records/sqlite_store.h"
#include "support/temp_cwd.h"
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// Every row a statement gives, its cells separated by '|', one row a line.
std::string rows_of(sqlite3 *db, const std::string &sql) {
    sqlite3_stmt *st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        return "cannot prepare " + sql + ": " + sqlite3_errmsg(db);
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            const unsigned char *t = sqlite3_column_text(st, i);
            out += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char *>(t) : "NULL");
        }
        out += "\n";
    }
    sqlite3_finalize(st);
    return out;
}

// What a file's schema is, table by table: its columns (name, type, NOT NULL, default, place in
// the key), foreign keys, indexes and their columns; and its version.
std::string schema_of(const std::string &path) {
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "cannot open " + path;
    }
    std::string out = "version " + rows_of(db, "PRAGMA user_version");
    const std::string tables =
        rows_of(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                    "'sqlite_%' ORDER BY name");
    size_t at = 0;
    while (at < tables.size()) {
        const size_t end = tables.find('\n', at);
        const std::string t = tables.substr(at, end - at);
        at = end + 1;
        out += "table " + t + "\n" + rows_of(db, "PRAGMA table_info(" + t + ")") + "keys\n" +
               rows_of(db, "SELECT \"table\", \"from\", \"to\" FROM pragma_foreign_key_list('" + t +
                               "')") +
               "indexes\n" +
               rows_of(db, "SELECT l.name, l.\"unique\", l.origin, i.seqno, i.name FROM "
                           "pragma_index_list('" +
                               t + "') l, pragma_index_info(l.name) i ORDER BY l.name, i.seqno");
    }
    sqlite3_close(db);
    return out;
}

std::unique_ptr<records::SqliteStore> open_store(const std::string &path) {
    records::OpenFault fault;
    std::string err;
    auto s = records::SqliteStore::open(path, {}, fault, err);
    EXPECT_TRUE(s) << err;
    return s;
}

} // namespace

TEST(RecordsSchema, AFreshJournalIsColumnForColumnWhatEveryOlderVersionIsMigratedTo) {
    TempCwd cwd;
    open_store("fresh.db");
    const std::string fresh = schema_of("fresh.db");
    // the tables a line expects, with the columns that came later, where they came
    for (const char *fact :
         {"table measurements\n0|run_uuid|TEXT|1|NULL|1\n", "3|value|REAL|0|NULL|0\n",
          "9|single_precision|INTEGER|1|0|0\n10|reply|TEXT|0|NULL|0\n", "table outbox\n",
          "runs_started|0|c|0|started_utc\n",
          "table exchanges\n0|run_uuid|TEXT|0|NULL|1\n1|trace|BLOB|1|NULL|0\n"})
        EXPECT_NE(fresh.find(fact), std::string::npos) << fact << " not in\n" << fresh;
    EXPECT_EQ(fresh.rfind("version " + std::to_string(records::journal_version()) + "\n", 0), 0u);
    for (int from = 1; from < records::journal_version(); ++from) {
        const std::string path = "from" + std::to_string(from) + ".db";
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        for (int i = 0; i < from; ++i)
            ASSERT_EQ(
                sqlite3_exec(db, records::SQLITE_MIGRATIONS[i].sql, nullptr, nullptr, nullptr),
                SQLITE_OK)
                << records::SQLITE_MIGRATIONS[i].sql << sqlite3_errmsg(db);
        ASSERT_EQ(sqlite3_exec(db, ("PRAGMA user_version=" + std::to_string(from)).c_str(), nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        open_store(path);
        EXPECT_EQ(schema_of(path), fresh) << "migrated from version " << from;
    }
}

// The generated statements take each column in its table's place: a run written with a
// value in every column reads back whole through the readers, which find columns by name.
TEST(RecordsSchema, WritersAndReadersAgreeOnEveryColumnsPlace) {
    TempCwd cwd;
    auto s = open_store("records.db");
    ASSERT_TRUE(s);
    records::Run r = testsupport::sample_run(7);
    r.result_file = "written";
    r.result_lines = {{"Save Battery code", "pass"}};
    records::Measurement none;
    none.name = "sleep current";
    none.unit = "A";
    none.low = 0.0057;
    none.verdict = "fail";
    none.attempt = 2;
    none.single = true;
    none.reply = "nan";
    r.measurements.push_back(none);
    r.exchange = {"1 serial tx 02\n", std::string("\0\xff", 2), "cal", "day\r\n"};
    ASSERT_TRUE(s->finish_run(r)) << s->last_error();
    records::Run back;
    std::string err;
    ASSERT_TRUE(records::load_run(*s, r.uuid, back, err)) << err;
    EXPECT_EQ(back.result_file, "written");
    ASSERT_EQ(back.steps.size(), r.steps.size());
    for (size_t i = 0; i < r.steps.size(); ++i) {
        EXPECT_EQ(back.steps[i].name, r.steps[i].name);
        EXPECT_EQ(back.steps[i].started_utc, r.steps[i].started_utc);
        EXPECT_EQ(back.steps[i].duration_s, r.steps[i].duration_s);
        EXPECT_EQ(back.steps[i].failure, r.steps[i].failure);
        EXPECT_EQ(back.steps[i].attempt, r.steps[i].attempt);
    }
    ASSERT_EQ(back.measurements.size(), r.measurements.size());
    const records::Measurement &m = back.measurements.back();
    EXPECT_FALSE(m.value.has_value());
    EXPECT_EQ(m.low, 0.0057);
    EXPECT_FALSE(m.high.has_value());
    EXPECT_EQ(m.attempt, 2);
    EXPECT_TRUE(m.single);
    EXPECT_EQ(m.reply, "nan");
    ASSERT_EQ(back.result_lines.size(), 1u);
    EXPECT_EQ(back.result_lines[0].text, "Save Battery code");
    records::Exchange x;
    ASSERT_TRUE(records::load_exchange(*s, r.uuid, x, err)) << err;
    EXPECT_EQ(x.config, std::string("\0\xff", 2));
    EXPECT_EQ(x.day_record, "day\r\n");
    // and the row as the server takes it: no text (NULL) where a value is none, a real's
    // shortest text
    const auto texts = records::measurement_row(r.uuid, 0, none).texts();
    EXPECT_EQ(texts[records::col(records::MEASUREMENTS, "value")], std::nullopt);
    EXPECT_EQ(texts[records::col(records::MEASUREMENTS, "low")], "0.0057");
    EXPECT_EQ(texts[records::col(records::MEASUREMENTS, "single_precision")], "1");
}

// What the server is sent: the same columns, its placeholders numbered (a missing value is a
// NULL parameter, an empty text stays empty), the key's row replaced by a run sent again.
TEST(RecordsSchema, InsertStatementsOfBothDialects) {
    using records::Conflict;
    using records::Dialect;
    EXPECT_EQ(records::insert_sql(Dialect::SQLITE, records::RESULT_LINES),
              "INSERT INTO result_lines (run_uuid, seq, text, verdict) VALUES (?,?,?,?)");
    EXPECT_EQ(records::insert_sql(Dialect::PG, records::SETTING_CHANGES, Conflict::IGNORE),
              "INSERT INTO setting_changes (uuid, station, program_version, at_utc, at_local, "
              "source, field, old_value, new_value) VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9) ON "
              "CONFLICT (uuid) DO NOTHING");
    EXPECT_EQ(records::insert_sql(Dialect::PG, records::EXCHANGES),
              "INSERT INTO exchanges (run_uuid, trace, trace_size, config, calfile, day_record) "
              "VALUES ($1,decode($2,'hex'),$3::bigint,decode($4,'hex'),decode($5,'hex'),$6)");
    const std::string runs = records::insert_sql(Dialect::PG, records::RUNS, Conflict::REPLACE);
    EXPECT_NE(runs.find(",$9::double precision,$10::integer"), std::string::npos) << runs;
    EXPECT_NE(runs.find("ON CONFLICT (uuid) DO UPDATE SET station = EXCLUDED.station, "),
              std::string::npos)
        << runs;
    EXPECT_EQ(runs.find("uuid = EXCLUDED.uuid"), std::string::npos) << runs;
    EXPECT_EQ(runs.find("NULLIF"), std::string::npos) << runs;
}
