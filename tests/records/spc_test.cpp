// Control charts and their alarms: the four Western Electric rules over sequences of readings
// (each firing, and each just not firing), the individuals chart's limits, and the charts of a
// station's recorded runs - readings steady around their centre, readings that drift, readings
// too spread for their window - on the station's journal and on a real PostgreSQL server, with
// the index that serves them.
#include "records/line.h"
#include "records/open_source.h"
#include "records/pg_store.h"
#include "records/spc.h"
#include "records/sqlite_store.h"
#include "support/pg_exec.h"
#include "support/pg_server.h"
#include "support/temp_cwd.h"
#include <cmath>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

struct RuleCase {
    const char *what;
    std::vector<double> values; // about centre 0, sigma 1
    long first[4];              // where rules 1..4 first fire (-1: never)
};

std::vector<double> steps(int n, double step) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(i * step);
    return v;
}
std::vector<double> repeat(int n, double x) {
    return std::vector<double>(n, x);
}
std::vector<double> join(std::vector<double> a, const std::vector<double> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const RuleCase RULE_CASES[] = {
    {"one reading beyond 3 sigma", {0.5, 3.5}, {1, -1, -1, -1}},
    {"one reading beyond 3 sigma below", {0.5, -3.5}, {1, -1, -1, -1}},
    {"3 sigma itself is not beyond", {3.0, 0, 0, -3.0}, {-1, -1, -1, -1}},
    {"2 of 3 beyond 2 sigma", {2.5, 0.1, 2.5}, {-1, 2, -1, -1}},
    {"2 beyond 2 sigma but 4 apart", {2.5, 0.1, 0.1, 2.5}, {-1, -1, -1, -1}},
    {"2 beyond 2 sigma on either side", {2.5, -2.5, 0.1}, {-1, -1, -1, -1}},
    {"4 of 5 beyond 1 sigma", {1.5, 1.5, 0.2, 1.5, 1.5}, {-1, -1, 4, -1}},
    {"4 of 5 beyond 1 sigma below", {-1.5, -1.5, -0.2, -1.5, -1.5}, {-1, -1, 4, -1}},
    {"3 of 5 beyond 1 sigma", {1.5, 1.5, 0.2, 0.2, 1.5, 1.5}, {-1, -1, -1, -1}},
    {"8 in a row on one side", repeat(8, 0.1), {-1, -1, -1, 7}},
    {"7 in a row, one across, and one more", join(repeat(7, 0.1), {-0.1, 0.1}), {-1, -1, -1, -1}},
    {"the centre itself is on no side", join(repeat(7, 0.1), {0, 0.1}), {-1, -1, -1, -1}},
    // 0, 0.25, ... 3.25: 1 sigma passed at 1.25 (4 of 5 at 2.0), 2 at 2.25 (2 of 3 at 2.5),
    // 3 at 3.25; eight above the centre at 2.0
    {"a drift away from the centre", steps(14, 0.25), {13, 10, 8, 8}},
};

TEST(SpcRules, EachRuleFiresWhereItsPatternCompletesAndNotJustBefore) {
    for (const RuleCase &c : RULE_CASES) {
        const records::SpcFirings f = records::western_electric(c.values, 0, 1);
        for (int r = 0; r < 4; ++r)
            EXPECT_EQ(f.first[r], c.first[r]) << c.what << ": rule " << r + 1;
        // the same readings about another centre and sigma fire alike
        std::vector<double> moved;
        for (double v : c.values) moved.push_back(180 + 2.5 * v);
        const records::SpcFirings g = records::western_electric(moved, 180, 2.5);
        for (int r = 0; r < 4; ++r)
            EXPECT_EQ(g.first[r], c.first[r]) << c.what << " about 180: rule " << r + 1;
    }
    // without a spread there is no chart to judge by
    const records::SpcFirings none = records::western_electric({5, 9, 1}, 5, 0);
    for (long at : none.first) EXPECT_EQ(at, -1);
}

TEST(SpcRules, TheIndividualsChartTakesTheMeanMovingRange) {
    double c = 0, s = 0;
    ASSERT_TRUE(records::individuals_limits({1, 2, 3, 2}, c, s));
    EXPECT_DOUBLE_EQ(c, 2);
    EXPECT_DOUBLE_EQ(s, 1 / 1.128);
    EXPECT_FALSE(records::individuals_limits({7}, c, s));
}

// --- a station's recorded runs --------------------------------------------------------------

// One run a minute from 22:10 local, each with one battery reading (window 152..210).
records::Run reading_run(const std::string &station, int n, int64_t shift_ms, double value) {
    records::Run r;
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "5bc00000-0000-4000-8000-%012d", n);
    r.uuid = uuid;
    r.station = station;
    r.program_version = "1.06";
    r.procedure = "board test";
    const int64_t start = shift_ms + 600000 + n * 60000LL;
    r.started = records::stamp_of(start);
    r.ended = records::stamp_of(start + 30000);
    r.duration_s = 30;
    r.attempts = 1;
    r.hw_version = "MVT1.100";
    r.verdict = records::PASS;
    records::Measurement m;
    m.name = "Battery ADC OFF (3.3 V)";
    m.value = value;
    m.unit = "ADC";
    m.low = 152;
    m.high = 210;
    m.verdict = records::window_verdict(value, 152, 210);
    r.measurements.push_back(m);
    return r;
}

int64_t local_ms(int hour) {
    std::tm t{};
    t.tm_year = 2027 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 10;
    t.tm_hour = hour;
    t.tm_isdst = -1;
    return (int64_t)std::mktime(&t) * 1000;
}

// Readings about 180 that never stray: -2, 0, 2, -1, 1 over again (sigma 2.4 / 1.128).
double steady(int i) {
    static const double NOISE[] = {-2, 0, 2, -1, 1};
    return 180 + NOISE[i % 5];
}

struct Series {
    const char *what;
    double (*value)(int i);
    int runs;
    std::vector<std::string> alarms; // the rules of the station's alarms, in order
};
const Series SERIES[] = {
    {"steady readings", steady, 70, {}},
    // from the 21st reading on, half an ADC step further up each run: every rule fires in
    // time, the first while every reading is still well inside its window
    {"readings that drift up",
     [](int i) { return steady(i) + (i >= 20 ? 0.5 * (i - 19) : 0); },
     45,
     {"1", "2", "3", "4"}},
    // a spread the window cannot hold: no rule fires, but its Cpk is below 1.33
    {"readings too spread for their window",
     [](int i) { return i % 2 ? 166.0 : 196.0; },
     30,
     {"cpk"}},
};

void check_series(records::Source &src, const Series &s, int64_t shift_ms) {
    const std::string shift = records::stamp_of(shift_ms).utc;
    std::vector<records::SpcChart> charts;
    std::string err;
    records::SpcConfig cfg;
    ASSERT_TRUE(records::spc_charts(src, s.what, shift, cfg, charts, err)) << err;
    ASSERT_EQ(charts.size(), 1u) << s.what;
    const records::SpcChart &c = charts[0];
    EXPECT_EQ(c.name, "Battery ADC OFF (3.3 V)");
    EXPECT_EQ(c.baseline_n, 20) << s.what;
    EXPECT_EQ((long)c.points.size(), std::min(50, s.runs - 20)) << s.what;
    EXPECT_EQ(c.shift_n, s.runs) << s.what;
    ASSERT_TRUE(c.limits) << s.what;
    // the baseline's own readings, computed here
    std::vector<double> base;
    for (int i = 0; i < 20; ++i) base.push_back(s.value(i));
    double centre = 0, sigma = 0;
    records::individuals_limits(base, centre, sigma);
    EXPECT_NEAR(c.centre, centre, 1e-9) << s.what;
    EXPECT_NEAR(c.sigma, sigma, 1e-9) << s.what;
    // the judged readings are the newest, in their order
    EXPECT_EQ(c.points.back().value, s.value(s.runs - 1)) << s.what;
    EXPECT_EQ(c.points.front().value, s.value(s.runs - (int)c.points.size())) << s.what;
    // the rules over the readings this test made, about the limits it computed
    std::vector<double> judged;
    for (int i = s.runs - (int)c.points.size(); i < s.runs; ++i) judged.push_back(s.value(i));
    const records::SpcFirings want = records::western_electric(judged, centre, sigma);
    long first = -1;
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(c.firings.first[r], want.first[r]) << s.what << ": rule " << r + 1;
        if (want.first[r] >= 0 && (first < 0 || want.first[r] < first)) first = want.first[r];
    }
    if (first >= 0) {
        for (long k = 0; k <= first; ++k)
            EXPECT_LT(judged[(size_t)k], 210) << s.what << ": the alarm came before a failure";
    }
    const std::string alarms = records::spc_alarms_json(charts, cfg, shift);
    std::vector<std::string> rules;
    for (size_t at = alarms.find("\"rule\":"); at != std::string::npos;
         at = alarms.find("\"rule\":", at + 1)) {
        const size_t from = at + 7, to = alarms.find(',', from);
        std::string r = alarms.substr(from, to - from);
        if (r.front() == '"') r = r.substr(1, r.size() - 2);
        rules.push_back(r);
    }
    EXPECT_EQ(rules, s.alarms) << s.what << ": " << alarms;
    if (first >= 0) {
        // since the run of the reading that completed the first rule
        const records::SpcPoint &p = c.points[(size_t)first];
        EXPECT_NE(alarms.find("\"since\":\"" + p.started_utc + "\",\"run\":\"" + p.run + "\""),
                  std::string::npos)
            << alarms;
    }
}

TEST(SpcCharts, AStationsRecordedRunsOnItsJournal) {
    TempCwd cwd;
    records::OpenFault fault;
    std::string err;
    auto store = records::SqliteStore::open("records.db", {}, fault, err);
    ASSERT_TRUE(store) << err;
    const int64_t shift = records::shift_start_ms(local_ms(23));
    int n = 0;
    for (const Series &s : SERIES)
        for (int i = 0; i < s.runs; ++i) {
            records::Run r = reading_run(s.what, n++, shift, s.value(i));
            ASSERT_TRUE(store->finish_run(r));
        }
    // a reading of the shift before is in no chart of this one
    ASSERT_TRUE(store->finish_run(reading_run(SERIES[0].what, n++, shift - 3600000 * 9, 300)));
    auto src = records::open_source("records.db", err);
    ASSERT_TRUE(src) << err;
    for (const Series &s : SERIES) check_series(*src, s, shift);
}

TEST(SpcCharts, AStationsRecordedRunsOnTheLineServer) {
    PgServer server;
    std::string err;
    auto pg = records::PgStore::connect(server.conninfo, err);
    ASSERT_TRUE(pg && pg->ensure_schema(err)) << err;
    const int64_t shift = records::shift_start_ms(local_ms(23));
    int n = 0;
    for (const Series &s : SERIES)
        for (int i = 0; i < s.runs; ++i)
            ASSERT_TRUE(pg->push_run(reading_run(s.what, n++, shift, s.value(i)), err)) << err;
    auto src = records::open_source(server.conninfo, err);
    ASSERT_TRUE(src) << err;
    for (const Series &s : SERIES) check_series(*src, s, shift);
}

// The judged readings of a station are one range of the index, on the journal too.
TEST(SpcCharts, TheIndexServesAChartsReadings) {
    TempCwd cwd;
    records::OpenFault fault;
    std::string err;
    {
        auto store = records::SqliteStore::open("records.db", {}, fault, err);
        ASSERT_TRUE(store) << err;
    }
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open("records.db", &db), SQLITE_OK);
    std::string plan;
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "EXPLAIN QUERY PLAN SELECT value FROM measurements WHERE station "
                                 "= 'a' AND name = 'b' AND value IS NOT NULL AND started_utc >= "
                                 "'2027' ORDER BY started_utc DESC, attempt DESC LIMIT 50",
                                 -1, &st, nullptr),
              SQLITE_OK);
    while (sqlite3_step(st) == SQLITE_ROW)
        plan += std::string((const char *)sqlite3_column_text(st, 3)) + "\n";
    sqlite3_finalize(st);
    sqlite3_close(db);
    EXPECT_NE(plan.find("measurements_spc"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
}

// A line's database of schema 12 (before the charts' index and the stations' stop): the line
// server reads it as it is, and the first station of this version migrates it keeping its rows.
TEST(SpcCharts, ALineOfVersionTwelveIsReadAsItIsAndMigrated) {
    PgServer server;
    std::string err, v12 = records::PG_SCHEMA;
    for (int v = records::PG_FIRST_VERSION + 1; v <= 12; ++v)
        v12 += records::migration_sql(records::Dialect::PG, v) +
               "UPDATE kvb_schema SET version = " + std::to_string(v) + ";\n";
    ASSERT_TRUE(pg_exec(server.conninfo, v12, err)) << err;
    const int64_t shift = records::shift_start_ms(local_ms(23));
    {
        auto writer = records::PgStore::connect(server.conninfo, err); // never migrates here
        ASSERT_TRUE(writer) << err;
        for (int i = 0; i < 30; ++i)
            ASSERT_TRUE(writer->push_run(reading_run("old-st", i, shift, steady(i)), err)) << err;
    }
    ASSERT_TRUE(pg_exec(server.conninfo,
                        "INSERT INTO stations (id, program_version, host, http, doing, "
                        "last_seen_utc) VALUES ('old-st', '1.06', 'pc', NULL, NULL, '" +
                            records::stamp_of(shift + 3600000).utc + "')",
                        err))
        << err;
    auto reader = records::open_source(server.conninfo, err);
    ASSERT_TRUE(reader) << err;
    EXPECT_EQ(reader->records_version(), 12);
    std::string tiles;
    ASSERT_TRUE(records::line_json(*reader, shift + 3600000, "", tiles, err)) << err;
    EXPECT_NE(tiles.find("\"stopped\":null"), std::string::npos) << tiles;
    std::vector<records::SpcChart> charts;
    ASSERT_TRUE(
        records::spc_charts(*reader, "old-st", records::stamp_of(shift).utc, {}, charts, err))
        << err;
    ASSERT_EQ(charts.size(), 1u);
    EXPECT_EQ(charts[0].points.size(), 10u);
    EXPECT_TRUE(charts[0].limits);
    reader.reset();

    auto station = records::PgStore::connect(server.conninfo, err);
    ASSERT_TRUE(station && station->ensure_schema(err)) << err;
    auto after = records::open_source(server.conninfo, err);
    ASSERT_TRUE(after) << err;
    EXPECT_EQ(after->records_version(), 13);
    auto c = after->query("SELECT count(*) FROM stations WHERE id = 'old-st' AND stopped_utc IS "
                          "NULL",
                          {});
    ASSERT_TRUE(c->next());
    EXPECT_EQ(c->integer(0), 1);
    c = after->query("SELECT count(*) FROM pg_indexes WHERE indexname = 'measurements_spc'", {});
    ASSERT_TRUE(c->next());
    EXPECT_EQ(c->integer(0), 1);
}

} // namespace
