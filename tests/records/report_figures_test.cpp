// The report's figures, computed by the database, against what the test computes itself from
// the same runs: on the station's SQLite journal and on a real PostgreSQL server (started by
// the test, as the line's records tests do), over all runs and over a period.
#include "../support/records_sample.h"
#include "records/pg_store.h"
#include "records/report.h"
#include "records/sqlite_store.h"
#include "support/pg_exec.h"
#include "support/pg_server.h"
#include "support/temp_cwd.h"
#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <tuple>

namespace {

struct Expected {
    std::map<std::pair<std::string, std::string>, records::YieldRow> table; // day, station
    std::map<std::string, std::pair<long, long>> pareto;
    struct Moments {
        long n = 0, outside = 0;
        double sum = 0, sq = 0;
        std::vector<double> values;
    };
    std::map<std::string, Moments> series;                                 // measurement
    std::map<std::pair<std::string, std::string>, Moments> series_station; // measurement, station
    // the runs' durations: per procedure, per procedure and station
    std::map<std::string, std::vector<double>> durations;
    std::map<std::pair<std::string, std::string>, std::vector<double>> durations_station;
    long failed = 0;
};

bool ended(const records::Run &r) {
    return r.verdict == "pass" || r.verdict == "fail";
}

// The runs started in [since, until) (open where empty), counted as the report should: a board
// is tested by the first ended run of its id and procedure, over all runs (`all`, when only
// some are counted).
Expected expect(const std::vector<records::Run> &runs, const std::string &since = "",
                const std::string &until = "", const std::vector<records::Run> *all = nullptr) {
    std::map<std::pair<std::string, std::string>, const records::Run *> first_of_board,
        last_of_board;
    for (const records::Run &r : all ? *all : runs) {
        if (r.board_id.empty() || !ended(r)) continue;
        const records::Run *&f = first_of_board[{r.board_id, r.procedure}];
        if (!f || std::tie(r.started.utc, r.uuid) < std::tie(f->started.utc, f->uuid)) f = &r;
        const records::Run *&l = last_of_board[{r.board_id, r.procedure}];
        if (!l || std::tie(r.started.utc, r.uuid) > std::tie(l->started.utc, l->uuid)) l = &r;
    }
    Expected e;
    for (const records::Run &r : runs) {
        if ((!since.empty() && r.started.utc < since) || (!until.empty() && r.started.utc >= until))
            continue;
        records::YieldRow &y = e.table[{r.started.utc.substr(0, 10), r.station}];
        ++y.runs;
        const std::string v = r.verdict;
        const bool board =
            ended(r) &&
            (r.board_id.empty() || first_of_board.at({r.board_id, r.procedure})->uuid == r.uuid);
        if (v == "aborted" || v == "running") ++y.aborted;
        if (v == "fail") ++y.failed, ++e.failed;
        if (v == "pass") ++y.final_pass;
        if (board) ++y.boards;
        if (board && v == "pass" && r.attempts <= 1) ++y.first_pass;
        // a board counted here whose last ended run passed (a run without an id is its own)
        if (board &&
            (r.board_id.empty() ? v : last_of_board.at({r.board_id, r.procedure})->verdict) ==
                "pass")
            ++y.final_boards;
        std::map<int, std::string> first_failing;
        for (const records::Step &s : r.steps)
            if (s.verdict == "fail" && !first_failing.count(s.attempt))
                first_failing[s.attempt] = s.name;
        int last = r.attempts;
        for (const auto &[a, n] : first_failing) last = std::max(last, a);
        for (const auto &[a, n] : first_failing) {
            if (a == 1 && (r.attempts > 1 || v == "fail")) ++e.pareto[n].first;
            if (a == last && v == "fail") ++e.pareto[n].second;
        }
        for (const records::Measurement &m : r.measurements) {
            if (!m.value) continue;
            const double x = *m.value;
            const bool out = (m.low && x < *m.low) || (m.high && x > *m.high);
            for (Expected::Moments *mo :
                 {&e.series[m.name], &e.series_station[{m.name, r.station}]}) {
                ++mo->n;
                mo->outside += out;
                mo->sum += x;
                mo->sq += x * x;
                mo->values.push_back(x);
            }
        }
        if (!r.ended.utc.empty()) {
            e.durations[r.procedure].push_back(r.duration_s);
            e.durations_station[{r.procedure, r.station}].push_back(r.duration_s);
        }
    }
    return e;
}

void expect_stats(const records::Stats &s, const Expected::Moments &m, const std::string &what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(s.n, m.n);
    EXPECT_EQ(s.outside, m.outside);
    const double mean = m.sum / (double)m.n;
    ASSERT_TRUE(s.mean);
    EXPECT_NEAR(*s.mean, mean, 1e-9 * std::max(1.0, std::fabs(mean)));
    if (m.n > 1) {
        const double sd = std::sqrt((m.sq - m.sum * m.sum / (double)m.n) / (double)(m.n - 1));
        ASSERT_TRUE(s.sd);
        EXPECT_NEAR(*s.sd, sd, 1e-6 * std::max(sd, 1e-12));
    }
}

// The bins the test counts itself from the values, in the report's layout of the series (its
// first bin from `min`, `width` wide): a value on a bin's lower edge lies in that bin.
std::vector<long> own_bins(const std::vector<double> &values, const records::Series &x) {
    std::vector<long> b(x.hist.bins.size(), 0);
    const long n = (long)b.size();
    for (double v : values) {
        const long i = (long)std::floor((v - x.hist.min) / x.hist.width + 1e-9);
        ++b[(size_t)std::clamp(i, 0L, n - 1)];
    }
    return b;
}

void check_figures(records::Source &src, const std::vector<records::Run> &runs,
                   const records::ReportRequest &req, const Expected &e) {
    records::ReportData d;
    std::string err;
    ASSERT_TRUE(records::make_report_data(src, req, d, err)) << err;
    long total = 0;
    for (const auto &[k, y] : e.table) total += y.runs;
    EXPECT_EQ(d.total.runs, total);
    EXPECT_EQ(d.total.failed, e.failed);
    ASSERT_EQ(d.table.size(), e.table.size());
    for (const records::YieldRow &y : d.table) {
        SCOPED_TRACE(y.key + " " + y.station);
        auto it = e.table.find({y.key, y.station});
        ASSERT_NE(it, e.table.end());
        EXPECT_EQ(y.runs, it->second.runs);
        EXPECT_EQ(y.aborted, it->second.aborted);
        EXPECT_EQ(y.failed, it->second.failed);
        EXPECT_EQ(y.first_pass, it->second.first_pass);
        EXPECT_EQ(y.final_pass, it->second.final_pass);
        EXPECT_EQ(y.boards, it->second.boards);
        EXPECT_EQ(y.final_boards, it->second.final_boards);
    }
    // the sums per station agree with the table
    for (const records::YieldRow &s : d.per_station) {
        long n = 0;
        for (const auto &[k, y] : e.table)
            if (k.second == s.station) n += y.runs;
        EXPECT_EQ(s.runs, n) << s.station;
    }
    std::map<std::string, std::pair<long, long>> pareto;
    for (const records::ParetoRow &p : d.pareto) pareto[p.step] = {p.first, p.final};
    std::map<std::string, std::pair<long, long>> want;
    for (const auto &[k, v] : e.pareto)
        if (v.first + v.second) want[k] = v;
    EXPECT_EQ(pareto, want);
    ASSERT_EQ(d.measurements.size(), e.series.size());
    for (const records::Series &x : d.measurements) {
        ASSERT_TRUE(e.series.count(x.name)) << x.name;
        expect_stats(x.all, e.series.at(x.name), x.name);
        long in_bins = 0;
        for (long b : x.hist.bins) in_bins += b;
        EXPECT_EQ(in_bins, x.all.n) << x.name;
        EXPECT_EQ(x.hist.bins, own_bins(e.series.at(x.name).values, x)) << x.name;
        for (const auto &p : x.stations) {
            const Expected::Moments &own = e.series_station.at({x.name, p.station});
            expect_stats(p.stats, own, x.name + " " + p.station);
            EXPECT_EQ(p.bins, own_bins(own.values, x)) << x.name << " " << p.station;
        }
    }
    // the durations' bins: on the server each on its own (its bins follow the whole-number rule
    // of a value on an edge); on records.db their sums
    ASSERT_EQ(d.durations.size(), e.durations.size());
    for (const records::Series &x : d.durations) {
        ASSERT_TRUE(e.durations.count(x.name)) << x.name;
        const std::vector<double> &all = e.durations.at(x.name);
        long in_bins = 0;
        for (long b : x.hist.bins) in_bins += b;
        EXPECT_EQ(in_bins, (long)all.size()) << x.name;
        if (src.postgres()) {
            EXPECT_EQ(x.hist.bins, own_bins(all, x)) << x.name;
        }
        for (const auto &p : x.stations) {
            const std::vector<double> &own = e.durations_station.at({x.name, p.station});
            long n = 0;
            for (long b : p.bins) n += b;
            EXPECT_EQ(n, (long)own.size()) << x.name << " " << p.station;
            if (src.postgres()) {
                EXPECT_EQ(p.bins, own_bins(own, x)) << x.name << " " << p.station;
            }
        }
    }
    ASSERT_LE((long)d.failed_runs.size(), e.failed);
    for (size_t i = 1; i < d.failed_runs.size(); ++i)
        EXPECT_GE(d.failed_runs[i - 1].started_utc, d.failed_runs[i].started_utc);
    (void)runs;
}

std::vector<records::Run> sample_runs(int n) {
    std::vector<records::Run> runs;
    for (int i = 0; i < n; ++i) runs.push_back(testsupport::sample_run((uint64_t)i, 3, 10));
    return runs;
}

// A period of days 3 to 5 of the ten, a shift of eight hours on day 4, and days 3 to 7 from
// and to the middle of a day (whole days of the database's days' figures, parts of days of
// the rows), and all days since the middle of day 5.
const std::pair<const char *, const char *> PERIODS[] = {
    {"", ""},
    {"2026-01-03", "2026-01-06"},
    {"2026-01-04T06:00", "2026-01-04T14:00"},
    {"2026-01-03T06:30", "2026-01-07T18:15"},
    {"2026-01-05T12:00", ""},
};

void check_periods(records::Source &src, const std::vector<records::Run> &runs) {
    for (auto [since, until] : PERIODS) {
        SCOPED_TRACE(std::string("period ") + since + " .. " + until);
        records::ReportRequest req;
        req.since = since;
        req.until = until;
        std::string err;
        ASSERT_TRUE(records::check_report_request(req, err)) << err;
        check_figures(src, runs, req, expect(runs, req.since, req.until));
        req.station = "station-2"; // one station
        std::vector<records::Run> one;
        for (const auto &r : runs)
            if (r.station == "station-2") one.push_back(r);
        check_figures(src, runs, req, expect(one, req.since, req.until, &runs));
    }
}

} // namespace

TEST(RecordsReportFigures, AreTheAggregatesOfTheSameRowsOnTheJournal) {
    TempCwd cwd;
    records::OpenFault fault;
    std::string err;
    auto s = records::SqliteStore::open("records.db", {}, fault, err);
    ASSERT_TRUE(s) << err;
    const auto runs = sample_runs(600);
    for (const auto &r : runs) ASSERT_TRUE(s->finish_run(r));
    check_periods(*s, runs);
}

TEST(RecordsReportFigures, AreTheAggregatesOfTheSameRowsOnAPostgreSQLServer) {
    PgServer server;
    ASSERT_FALSE(server.conninfo.empty());
    const std::string &conninfo = server.conninfo;
    std::string err;
    auto pg = records::PgStore::connect(conninfo, err);
    ASSERT_TRUE(pg && pg->ensure_schema(err)) << err;
    const auto runs = sample_runs(600);
    for (const auto &r : runs) ASSERT_TRUE(pg->push_run(r, err)) << err;
    auto reader = records::PgStore::connect(conninfo, err);
    ASSERT_TRUE(reader) << err;
    check_periods(*reader, runs);
}

namespace {

// The same made-up line with board ids (a board tested again on other days and stations, runs
// without an id among them), written as a line's records arrive: out of their order, some of
// them written twice (first another version of the run, then the run), some begun and ended in
// two writes, some begun and never ended (then aborted). `write(run, whole)` writes a run as a
// station's journal or sender does; `abort_open()` ends the open ones as aborted. Gives the runs
// as the database holds them at the end.
std::vector<records::Run>
written_as_a_line(const std::function<void(const records::Run &, bool whole)> &write,
                  const std::function<void()> &abort_open) {
    std::vector<records::Run> runs = sample_runs(600);
    for (size_t i = 0; i < runs.size(); ++i)
        if (i % 7 != 3) runs[i].board_id = "KVB-" + std::to_string(i % 97);
    std::vector<size_t> order(runs.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::mt19937 g(7);
    std::shuffle(order.begin(), order.end(), g);
    std::vector<records::Run> open;
    for (size_t i : order) {
        records::Run &r = runs[i];
        if (i % 50 == 11) { // begun, never ended: aborted at the end
            r.verdict = records::ABORTED;
            r.ended = {};
            r.duration_s = 0;
            r.steps.clear();
            r.measurements.clear();
            write(r, false);
            continue;
        }
        if (i % 13 == 5) write(r, false); // begun; its end written later
        if (i % 11 == 2) {                // another version first, then the run
            records::Run other = r;
            other.verdict = r.verdict == std::string(records::PASS) ? records::FAIL : records::PASS;
            other.attempts = r.attempts == 1 ? 2 : 1;
            for (auto &m : other.measurements)
                if (m.value) *m.value += 40;
            for (auto &st : other.steps) st.verdict = records::FAIL;
            other.duration_s += 1.5; // its run moves to another day's durations, or stays there
            if (i % 2 == 0) other.started = records::stamp_of(r.started.ms - 86400000);
            other.board_id = "KVB-" + std::to_string((i + 1) % 97); // another board's retest
            other.board_id = other.board_id == r.board_id ? "KVB-none" : other.board_id;
            write(other, true);
        }
        write(r, true);
    }
    abort_open();
    return runs;
}

} // namespace

// The days' figures the database keeps are the same counts as the rows', whatever order the
// runs arrive in and however often they are written.
TEST(RecordsReportFigures, TheDaysFiguresFollowRunsWrittenAgainLateAndAborted) {
    TempCwd cwd;
    records::OpenFault fault;
    std::string err;
    auto s = records::SqliteStore::open("records.db", {}, fault, err);
    ASSERT_TRUE(s) << err;
    const auto runs = written_as_a_line(
        [&](const records::Run &r, bool whole) {
            ASSERT_TRUE(whole ? s->finish_run(r) : s->begin_run(r)) << s->last_error();
        },
        [&] { EXPECT_GT(s->mark_aborted(), 0); });
    check_periods(*s, runs);
}

TEST(RecordsReportFigures, TheDaysFiguresFollowRunsSentAgainLateAndAbortedToAServer) {
    PgServer server;
    ASSERT_FALSE(server.conninfo.empty());
    const std::string &conninfo = server.conninfo;
    std::string err;
    auto pg = records::PgStore::connect(conninfo, err);
    ASSERT_TRUE(pg && pg->ensure_schema(err)) << err;
    std::vector<records::Run> open;
    const auto runs = written_as_a_line(
        [&](const records::Run &r, bool whole) {
            records::Run sent = r;
            if (!whole) { // a run begun: its header alone, running
                sent.verdict = records::RUNNING;
                sent.steps.clear();
                sent.measurements.clear();
                if (r.verdict == std::string(records::ABORTED)) open.push_back(r);
            }
            ASSERT_TRUE(pg->push_run(sent, err)) << err;
        },
        [&] {
            for (const records::Run &r : open) ASSERT_TRUE(pg->push_run(r, err)) << err;
        });
    auto reader = records::PgStore::connect(conninfo, err);
    ASSERT_TRUE(reader) << err;
    check_periods(*reader, runs);
}

// A line server of before the days' cells: its migration makes them from the rows it holds, and
// the report's bins are the same counts as the rows'.
TEST(RecordsReportFigures, TheMigrationMakesTheDaysCellsOfAServerOfBefore) {
    PgServer server;
    ASSERT_FALSE(server.conninfo.empty());
    std::string err;
    auto pg = records::PgStore::connect(server.conninfo, err);
    ASSERT_TRUE(pg && pg->ensure_schema(err)) << err;
    const auto runs = sample_runs(600);
    for (const auto &r : runs) ASSERT_TRUE(pg->push_run(r, err)) << err;
    // the server as a station of the version before made it: no cells, no rules that keep them
    // (nor what later versions added)
    ASSERT_TRUE(
        pg_exec(server.conninfo,
                "DROP TABLE measurement_cells, duration_cells, station_senders, "
                "board_finals, limit_sets, operator_waits;"
                "ALTER TABLE run_days DROP COLUMN final_boards;"
                "ALTER TABLE runs DROP COLUMN pc, DROP COLUMN socket, DROP COLUMN limit_set;"
                "ALTER TABLE stations DROP COLUMN pc, DROP COLUMN socket, DROP COLUMN "
                "limit_set;"
                "ALTER TABLE measurements DROP COLUMN marginal;"
                "DROP FUNCTION kvb_lock_days, kvb_run_days_change, "
                "kvb_board_finals_of_run CASCADE;"
                "DROP FUNCTION kvb_measurement_cells_add, kvb_measurement_cells_gone, "
                "kvb_refresh_measurement_cells, kvb_duration_cells_of_run, "
                "kvb_refresh_duration_cells, kvb_cell_of, kvb_cell_width CASCADE;"
                "DROP INDEX measurements_spc; ALTER TABLE stations DROP COLUMN "
                "stopped_utc;"
                "UPDATE kvb_schema SET version = " +
                    std::to_string(records::MEASUREMENT_CELLS.since - 1),
                err))
        << err;
    auto station = records::PgStore::connect(server.conninfo, err);
    ASSERT_TRUE(station && station->ensure_schema(err)) << err; // the next station migrates it
    auto reader = records::PgStore::connect(server.conninfo, err);
    ASSERT_TRUE(reader) << err;
    EXPECT_EQ(reader->records_version(), records::schema_version());
    check_periods(*reader, runs);
}

// Cpk against a window of both limits and of one: readings 9, 10, 11 (mean 10, sd 1) in 4..13
// are 3 sd from the upper limit: Cpk 1; with only the lower limit 4, 6 sd away: Cpk 2.
TEST(RecordsReportFigures, CpkOfAKnownSet) {
    TempCwd cwd;
    records::OpenFault fault;
    std::string err;
    auto s = records::SqliteStore::open("records.db", {}, fault, err);
    ASSERT_TRUE(s) << err;
    records::Run r = testsupport::sample_run(1);
    r.measurements.clear();
    for (double v : {9.0, 10.0, 11.0}) {
        records::Measurement m;
        m.name = "both";
        m.value = v;
        m.unit = "ADC";
        m.low = 4;
        m.high = 13;
        m.verdict = "pass";
        r.measurements.push_back(m);
        m.name = "lower";
        m.high.reset();
        r.measurements.push_back(m);
        m.name = "open";
        m.low.reset();
        r.measurements.push_back(m);
    }
    ASSERT_TRUE(s->finish_run(r));
    records::ReportData d;
    ASSERT_TRUE(records::make_report_data(*s, {}, d, err)) << err;
    std::map<std::string, records::Stats> got;
    for (const auto &x : d.measurements) got[x.name] = x.all;
    ASSERT_EQ(got.size(), 3u);
    for (const auto &[name, cpk] : std::map<std::string, double>{{"both", 1.0}, {"lower", 2.0}}) {
        ASSERT_TRUE(got[name].cpk) << name;
        EXPECT_NEAR(*got[name].cpk, cpk, 1e-9) << name;
        EXPECT_NEAR(*got[name].mean, 10.0, 1e-12);
        EXPECT_NEAR(*got[name].sd, 1.0, 1e-12);
    }
    EXPECT_FALSE(got["open"].cpk); // no window: no Cpk
}

// A bad period is refused with its text; a day is a whole day from its midnight.
TEST(RecordsReportFigures, PeriodsAreCheckedAndWrittenInTheRecordsForm) {
    struct Case {
        const char *in, *out; // out empty: refused
    } cases[] = {
        {"2026-01-04", "2026-01-04T00:00:00.000Z"},
        {"2026-01-04T06:00", "2026-01-04T06:00:00.000Z"},
        {"2026-01-04T06:00:07Z", "2026-01-04T06:00:07.000Z"},
        {"2026-01-04T06:00:07.250Z", "2026-01-04T06:00:07.250Z"},
        {"2026-13-01", ""},
        {"2026-01-04 06:00", ""},
        {"'; DROP TABLE runs; --", ""},
    };
    for (const Case &c : cases) {
        records::ReportRequest r;
        r.since = c.in;
        std::string err;
        EXPECT_EQ(records::check_report_request(r, err), *c.out != 0) << c.in;
        if (*c.out)
            EXPECT_EQ(r.since, c.out);
        else
            EXPECT_NE(err.find(c.in), std::string::npos) << err;
    }
    records::Filter f;
    f.since = "2026-01-03";
    f.until = "2026-01-05";
    records::ReportRequest r;
    std::string err;
    ASSERT_TRUE(records::request_of_filter(f, r, err)) << err;
    EXPECT_EQ(r.since, "2026-01-03T00:00:00.000Z");
    EXPECT_EQ(r.until, "2026-01-06T00:00:00.000Z");
}
