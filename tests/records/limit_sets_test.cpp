// Limit sets in the records: a run keeps the id of the set it was judged by and the set's text is
// stored once; a journal of the schema before limit sets is migrated with its runs as they
// were; a station of before (no limit set, the columns it knew) still sends to a newer server,
// beside the runs of newer stations and their sets.
#include "../support/records_sample.h"
#include "records/limits.h"
#include "records/pg_store.h"
#include "records/recorder.h"
#include "records/rows.h"
#include "records/schema.h"
#include "records/sqlite_store.h"
#include "support/pg_server.h"
#include "support/temp_cwd.h"
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <optional>
#include <sqlite3.h>

namespace {

constexpr int BEFORE = records::LIMIT_SETS.since - 1; // the schema before limit sets

records::LimitSetRecord record_of(const records::LimitSet &set) {
    return {records::limits_id(set), set.name, set.revision, records::limits_text(set)};
}

records::LimitSet narrow_talk() {
    records::LimitSet set;
    std::string err;
    EXPECT_TRUE(records::parse_limits("name = \"narrow\"\nrevision = \"2\"\n[TALK]\nlow = 184\n"
                                      "high = 199\nguard = 3\n",
                                      "narrow.toml", set, err))
        << err;
    return set;
}

std::unique_ptr<records::SqliteStore> open_db() {
    records::OpenFault fault;
    std::string err;
    auto s = records::SqliteStore::open("records.db", {}, fault, err);
    EXPECT_TRUE(s) << err;
    return s;
}

// The rows of a run as a station of `version` wrote them: the columns it knew.
void write_as_of(sqlite3 *db, const records::Run &r, int version) {
    auto put = [&](const records::Row &w) {
        sqlite3_stmt *st = nullptr;
        const std::string sql = records::insert_sql(records::Dialect::SQLITE, *w.table,
                                                    records::Conflict::NONE, version);
        ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        const auto texts = w.texts(version);
        for (size_t k = 0; k < texts.size(); ++k)
            if (!texts[k])
                sqlite3_bind_null(st, (int)k + 1);
            else
                sqlite3_bind_text(st, (int)k + 1, texts[k]->c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_finalize(st);
    };
    put(records::run_row(r, r.verdict));
    for (size_t k = 0; k < r.measurements.size(); ++k)
        put(records::measurement_row(r.uuid, k, r.measurements[k]));
}

TEST(LimitSets, AJournalOfTheSchemaBeforeIsMigratedItsRunsKeepingNoSet) {
    TempCwd cwd;
    records::Run old = testsupport::sample_run(1);
    ASSERT_FALSE(old.measurements.empty());
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open("records.db", &db), SQLITE_OK);
        char *msg = nullptr;
        for (int v = 1; v <= BEFORE; ++v) {
            const std::string sql = std::string("BEGIN;\n") +
                                    records::SQLITE_MIGRATIONS[v - 1].sql +
                                    "PRAGMA user_version=" + std::to_string(v) + ";\nCOMMIT;";
            ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << msg;
        }
        write_as_of(db, old, BEFORE);
        sqlite3_close(db);
    }
    auto s = open_db();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->records_version(), records::schema_version());
    records::Run got;
    std::string err;
    ASSERT_TRUE(records::load_run(*s, old.uuid, got, err)) << err;
    EXPECT_EQ(got.limit_set.id, "");
    ASSERT_EQ(got.measurements.size(), old.measurements.size());
    for (const records::Measurement &m : got.measurements) EXPECT_FALSE(m.marginal) << m.name;
    std::vector<records::LimitSetUse> sets;
    ASSERT_TRUE(records::list_limit_sets(*s, sets, err)) << err;
    EXPECT_TRUE(sets.empty());

    // a run of now, judged by a set with a guard band, keeps the set and its marginal pass
    records::Run now = testsupport::sample_run(2);
    now.station = "station-9";
    now.limit_set = record_of(narrow_talk());
    now.measurements.at(0).marginal = true;
    ASSERT_TRUE(s->finish_run(now));
    records::Run again = testsupport::sample_run(3);
    again.station = "station-9";
    again.limit_set = now.limit_set;
    ASSERT_TRUE(s->finish_run(again));
    ASSERT_TRUE(records::load_run(*s, now.uuid, got, err)) << err;
    EXPECT_EQ(got.limit_set.id, now.limit_set.id);
    EXPECT_EQ(got.limit_set.text, now.limit_set.text);
    EXPECT_EQ(got.limit_set.name, "narrow");
    EXPECT_TRUE(got.measurements.at(0).marginal);
    ASSERT_TRUE(records::list_limit_sets(*s, sets, err)) << err;
    ASSERT_EQ(sets.size(), 1u) << "the text is stored once";
    ASSERT_EQ(sets[0].stations.size(), 1u);
    EXPECT_EQ(sets[0].stations[0].station, "station-9");
    EXPECT_EQ(sets[0].stations[0].runs, 2);
    EXPECT_EQ(sets[0].stations[0].first_utc, std::min(now.started.utc, again.started.utc));
}

TEST(LimitSets, EveryRunTheRecorderBeginsCarriesTheInstalledSet) {
    records::install_limits(narrow_talk());
    records::begin_run(records::BOARD_TEST, false);
    const records::Run r = records::current_run();
    records::end_run(true);
    records::install_limits(records::builtin_limits());
    EXPECT_EQ(r.limit_set.id, records::limits_id(narrow_talk()));
    EXPECT_EQ(r.limit_set.revision, "2");
    records::LimitSet back;
    std::string err;
    ASSERT_TRUE(records::limits_of_text(r.limit_set.text, back, err)) << err;
    EXPECT_EQ(records::limits_id(back), r.limit_set.id);
}

// A statement with its parameters on the test's own connection.
bool exec_params(PGconn *c, const std::string &sql,
                 const std::vector<std::optional<std::string>> &texts, std::string &err) {
    std::vector<const char *> v;
    for (const auto &t : texts) v.push_back(t ? t->c_str() : nullptr);
    PGresult *r =
        PQexecParams(c, sql.c_str(), (int)v.size(), nullptr, v.data(), nullptr, nullptr, 0);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) err = PQerrorMessage(c);
    PQclear(r);
    return ok;
}

TEST(LimitSets, AStationOfBeforeStillSendsToANewerServer) {
    PgServer server;
    ASSERT_FALSE(server.conninfo.empty());
    std::string err;
    auto pg = records::PgStore::connect(server.conninfo, err);
    ASSERT_TRUE(pg && pg->ensure_schema(err)) << err;
    ASSERT_EQ(pg->records_version(), records::schema_version());
    // the older station's statements: the columns of its version, no limit set
    const records::Run old = testsupport::sample_run(11);
    PGconn *c = PQconnectdb(server.conninfo.c_str());
    ASSERT_EQ(PQstatus(c), CONNECTION_OK);
    ASSERT_TRUE(exec_params(c,
                            records::insert_sql(records::Dialect::PG, records::RUNS,
                                                records::Conflict::REPLACE, BEFORE),
                            records::run_row(old, old.verdict).texts(BEFORE), err))
        << err;
    for (size_t k = 0; k < old.measurements.size(); ++k)
        ASSERT_TRUE(exec_params(
            c, records::insert_sql(records::Dialect::PG, records::MEASUREMENTS, {}, BEFORE),
            records::measurement_row(old.uuid, k, old.measurements[k]).texts(BEFORE), err))
            << err;
    PQfinish(c);
    // and a newer station's run with its set, sent twice: the set is kept once
    records::Run now = testsupport::sample_run(12);
    now.limit_set = record_of(narrow_talk());
    ASSERT_TRUE(pg->push_run(now, err)) << err;
    ASSERT_TRUE(pg->push_run(now, err)) << err;

    auto reader = records::PgStore::connect(server.conninfo, err);
    ASSERT_TRUE(reader) << err;
    records::Run got;
    ASSERT_TRUE(records::load_run(*reader, old.uuid, got, err)) << err;
    EXPECT_EQ(got.limit_set.id, "");
    EXPECT_EQ(got.measurements.size(), old.measurements.size());
    for (const records::Measurement &m : got.measurements) EXPECT_FALSE(m.marginal);
    ASSERT_TRUE(records::load_run(*reader, now.uuid, got, err)) << err;
    EXPECT_EQ(got.limit_set.id, now.limit_set.id);
    EXPECT_EQ(got.limit_set.text, now.limit_set.text);
    std::vector<records::LimitSetUse> sets;
    ASSERT_TRUE(records::list_limit_sets(*reader, sets, err)) << err;
    ASSERT_EQ(sets.size(), 1u);
    ASSERT_EQ(sets[0].stations.size(), 1u);
    EXPECT_EQ(sets[0].stations[0].station, now.station);
    EXPECT_EQ(sets[0].stations[0].runs, 1);

    // the station's row names the set it runs
    records::StationRow st;
    st.id = now.station;
    st.program_version = "1.06";
    st.host = "pc-1";
    st.last_seen_utc = now.started.utc;
    st.limit_set = now.limit_set.id;
    ASSERT_TRUE(pg->push_station(st, err)) << err;
    PGconn *q = PQconnectdb(server.conninfo.c_str());
    PGresult *r =
        PQexecParams(q, "SELECT limit_set FROM stations WHERE id = $1", 1, nullptr,
                     std::vector<const char *>{st.id.c_str()}.data(), nullptr, nullptr, 0);
    ASSERT_EQ(PQntuples(r), 1) << PQerrorMessage(q);
    EXPECT_EQ(std::string(PQgetvalue(r, 0, 0)), now.limit_set.id);
    PQclear(r);
    PQfinish(q);
}

} // namespace
