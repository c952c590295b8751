// Limit sets in the records: a run keeps the id of the set it was judged by and the set's text is
// stored once; a journal of the schema before limit sets is migrated with its runs as they
// were; a station of before (no limit set, the columns it knew) still sends to a newer server,
// beside the runs of newer stations and their sets; the line's tiles name each station's set.
#include "../support/records_sample.h"
#include "records/limits.h"
#include "records/line.h"
#include "records/pg_store.h"
#include "records/recorder.h"
#include "records/report.h"
#include "records/rows.h"
#include "records/schema.h"
#include "records/sqlite_store.h"
#include "support/pg_server.h"
#include "support/temp_cwd.h"
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <map>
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

// The line's tiles name the set each station's last run was judged by and whether it is the
// line's newest (the one first used latest), on a journal and on the line's server alike; a
// station whose runs recorded no set has none. The expected figures come from the runs put.
namespace {

struct TilePut {
    const char *station;
    int minutes_ago;
    int set; // index into the sets, -1 none
};
constexpr TilePut TILE_PUTS[] = {{"st-a", 50, 0}, {"st-b", 40, 0}, {"st-b", 20, 1}, {"st-a", 10, 0},
                                 {"st-c", 5, -1}, {"st-d", 30, 1}, {"st-d", 3, 0}};

std::vector<records::LimitSetRecord> tile_sets() {
    return {{"aaaa", "line", "1", "name = \"line\"\n"},
            {"bbbb", "line", "2", "name = \"line\"\nrevision = \"2\"\n"}};
}

std::vector<records::Run> tile_runs(int64_t now) {
    const auto sets = tile_sets();
    std::vector<records::Run> out;
    uint64_t n = 100;
    for (const TilePut &p : TILE_PUTS) {
        records::Run r = testsupport::sample_run(++n);
        const int64_t shift = now - p.minutes_ago * 60000LL - r.started.ms;
        r.station = p.station;
        r.started = records::stamp_of(r.started.ms + shift);
        if (!r.ended.utc.empty()) r.ended = records::stamp_of(r.ended.ms + shift);
        r.limit_set = p.set < 0 ? records::LimitSetRecord{} : sets[(size_t)p.set];
        // a pass now and then within its guard band
        for (size_t k = 0; k < r.measurements.size(); ++k)
            r.measurements[k].marginal = r.measurements[k].verdict == "pass" && (n + k) % 3 == 0;
        out.push_back(r);
    }
    return out;
}

// What a tile should say: the set of the station's last run that recorded one, and the newest
// set the one whose first run is the latest.
std::string expected_tile_set(const std::string &station) {
    const auto sets = tile_sets();
    std::vector<int> first(sets.size(), -1); // minutes ago of each set's first run
    int last_ago = -1, last_set = -1;
    for (const TilePut &p : TILE_PUTS) {
        if (p.set < 0) continue;
        if (p.minutes_ago > first[(size_t)p.set]) first[(size_t)p.set] = p.minutes_ago;
        if (p.station == station && (last_ago < 0 || p.minutes_ago < last_ago)) {
            last_ago = p.minutes_ago;
            last_set = p.set;
        }
    }
    if (last_set < 0) return "null";
    size_t newest = 0;
    for (size_t k = 0; k < sets.size(); ++k)
        if (first[k] >= 0 && first[k] < first[newest]) newest = k;
    const records::LimitSetRecord &s = sets[(size_t)last_set];
    return "{\"id\":\"" + s.id + "\",\"name\":\"" + s.name + "\",\"revision\":\"" + s.revision +
           "\",\"newest\":" + ((size_t)last_set == newest ? "true" : "false") + "}";
}

// The limit set a station's tile names (its text up to the set's end), "" without a tile.
std::string tile_set(const std::string &json, const std::string &station) {
    const size_t at = json.find("{\"id\":\"" + station + "\"");
    if (at == std::string::npos) return "";
    const size_t key = json.find("\"limit_set\":", at);
    const size_t next = json.find("{\"id\":\"", at + 1);
    if (key == std::string::npos || (next != std::string::npos && key > next)) return "";
    const size_t from = key + std::string("\"limit_set\":").size();
    if (json.compare(from, 4, "null") == 0) return "null";
    return json.substr(from, json.find('}', from) + 1 - from);
}

void expect_tiles(records::Source &src, int64_t now, const char *where) {
    std::string json, err;
    ASSERT_TRUE(records::line_json(src, now, "", json, err)) << where << ": " << err;
    for (const char *st : {"st-a", "st-b", "st-c", "st-d"})
        EXPECT_EQ(tile_set(json, st), expected_tile_set(st)) << where << ", " << st << ": " << json;
}

// Each measurement's marginal passes on a station's page, by name.
std::map<std::string, long> page_marginal(const std::string &json) {
    std::map<std::string, long> out;
    const size_t list = json.find("\"measurements\":[");
    size_t at = list;
    while (at != std::string::npos) {
        at = json.find("{\"name\":\"", at + 1);
        if (at == std::string::npos || json.compare(at - 1, 1, "]") == 0) break;
        const size_t name = at + 9;
        const size_t key = json.find("\"marginal\":", at);
        const size_t end = json.find('}', at);
        if (key == std::string::npos || key > end) break;
        out[json.substr(name, json.find('"', name) - name)] = std::stol(json.substr(key + 11));
        if (json.compare(end + 1, 1, "]") == 0) break;
    }
    return out;
}

void expect_marginal(records::Source &src, const std::vector<records::Run> &runs, int64_t now,
                     const char *where) {
    for (const char *st : {"st-a", "st-b", "st-d"}) {
        std::map<std::string, long> want; // every reading of the station's runs, by name
        for (const records::Run &r : runs)
            if (r.station == st)
                for (const records::Measurement &m : r.measurements) want[m.name] += m.marginal;
        std::string json, err;
        ASSERT_TRUE(records::station_json(src, st, now, records::stamp_of(now - 3600000).utc,
                                          records::stamp_of(now).utc, json, err))
            << where << ": " << err;
        EXPECT_EQ(page_marginal(json), want) << where << ", " << st << ": " << json;
    }
}

} // namespace

TEST(LimitSets, AStationsPageCountsEachMeasurementsMarginalPasses) {
    const int64_t now = 1798761600000LL; // 2027-01-01
    const auto runs = tile_runs(now);
    long marginal = 0;
    for (const records::Run &r : runs)
        for (const records::Measurement &m : r.measurements) marginal += m.marginal;
    ASSERT_GT(marginal, 0);
    {
        TempCwd cwd;
        auto store = open_db();
        ASSERT_TRUE(store);
        for (const records::Run &r : runs) ASSERT_TRUE(store->finish_run(r)) << store->last_error();
        expect_marginal(*store, runs, now, "journal");
    }
    PgServer server;
    ASSERT_FALSE(server.conninfo.empty());
    std::string err;
    auto pg = records::PgStore::connect(server.conninfo, err);
    ASSERT_TRUE(pg && pg->ensure_schema(err)) << err;
    for (const records::Run &r : runs) ASSERT_TRUE(pg->push_run(r, err)) << err;
    auto reader = records::PgStore::connect(server.conninfo, err);
    ASSERT_TRUE(reader) << err;
    expect_marginal(*reader, runs, now, "line server");
}

TEST(LimitSets, TheLineTilesNameEachStationsSetAndWhetherItIsTheNewest) {
    // the table's own reading: st-a and st-d run the older set
    ASSERT_NE(expected_tile_set("st-a").find("\"newest\":false"), std::string::npos);
    ASSERT_NE(expected_tile_set("st-b").find("\"newest\":true"), std::string::npos);
    const int64_t now = 1798761600000LL; // 2027-01-01
    const auto runs = tile_runs(now);
    {
        TempCwd cwd;
        auto store = open_db();
        ASSERT_TRUE(store);
        for (const records::Run &r : runs) ASSERT_TRUE(store->finish_run(r)) << store->last_error();
        expect_tiles(*store, now, "journal");
    }
    PgServer server;
    ASSERT_FALSE(server.conninfo.empty());
    std::string err;
    auto pg = records::PgStore::connect(server.conninfo, err);
    ASSERT_TRUE(pg && pg->ensure_schema(err)) << err;
    for (const records::Run &r : runs) ASSERT_TRUE(pg->push_run(r, err)) << err;
    auto reader = records::PgStore::connect(server.conninfo, err);
    ASSERT_TRUE(reader) << err;
    expect_tiles(*reader, now, "line server");
}

// The report draws each measurement's guard band with its window: that of the limit set its
// newest reading in the period was judged by (the set that gave the window), whether the
// period's figures come from its days or from its rows; a limit of the set's own name or of the
// reading's window.
TEST(LimitSets, TheReportGivesEachMeasurementTheGuardBandOfItsNewestReadingsSet) {
    records::LimitSet wide;
    std::string err;
    ASSERT_TRUE(records::parse_limits("name = \"wide\"\n[TALK]\nlow = 184\nhigh = 242\nguard = 1\n"
                                      "[OFF]\nlow = 152\nhigh = 210\nguard = 2\n",
                                      "wide.toml", wide, err))
        << err;
    const records::LimitSetRecord a = record_of(wide), b = record_of(narrow_talk());
    const int64_t day = 1798675200000LL; // 2026-12-31
    const char *TALK = "Battery ADC TALK (3.5 V)", *OFF = "Battery ADC OFF (3.3 V)";
    std::vector<records::Run> runs;
    uint64_t n = 200;
    for (const auto &[hour, set] :
         {std::pair<int, const records::LimitSetRecord *>{10, &a}, {11, &a}, {12, &b}}) {
        records::Run r = testsupport::sample_run(++n);
        while (r.procedure != "board test") r = testsupport::sample_run(++n);
        const int64_t shift = day + hour * 3600000LL - r.started.ms;
        r.started = records::stamp_of(r.started.ms + shift);
        if (!r.ended.utc.empty()) r.ended = records::stamp_of(r.ended.ms + shift);
        r.limit_set = *set;
        for (records::Measurement &m : r.measurements)
            if (m.name == TALK && set == &b) m.high = 199; // the narrow set's window
        runs.push_back(r);
    }
    struct Case {
        const char *since, *until, *name;
        double guard;
    } cases[] = {
        {"2026-12-31", "2027-01-01", TALK, 3},        // a whole day: the narrow set's run is newest
        {"2026-12-31", "2027-01-01", OFF, 0},         // (the narrow set guards no OFF)
        {"2026-12-31", "2026-12-31T11:30Z", TALK, 1}, // the wide set's runs only
        {"2026-12-31", "2026-12-31T11:30Z", OFF, 2},
    };
    auto check = [&](records::Source &src, const char *where) {
        for (const Case &c : cases) {
            records::ReportRequest req;
            req.since = c.since;
            req.until = c.until;
            ASSERT_TRUE(records::check_report_request(req, err)) << err;
            records::ReportData d;
            ASSERT_TRUE(records::make_report_data(src, req, d, err)) << where << ": " << err;
            const records::Series *x = nullptr;
            for (const records::Series &s : d.measurements)
                if (s.name == c.name) x = &s;
            ASSERT_TRUE(x) << where << ": no " << c.name;
            EXPECT_EQ(x->guard, c.guard) << where << ", " << c.name << " until " << c.until;
        }
    };
    {
        TempCwd cwd;
        auto store = open_db();
        ASSERT_TRUE(store);
        for (const records::Run &r : runs) ASSERT_TRUE(store->finish_run(r)) << store->last_error();
        check(*store, "journal");
    }
    PgServer server;
    ASSERT_FALSE(server.conninfo.empty());
    auto pg = records::PgStore::connect(server.conninfo, err);
    ASSERT_TRUE(pg && pg->ensure_schema(err)) << err;
    for (const records::Run &r : runs) ASSERT_TRUE(pg->push_run(r, err)) << err;
    auto reader = records::PgStore::connect(server.conninfo, err);
    ASSERT_TRUE(reader) << err;
    check(*reader, "line server");
}
