// The days' run figures are kept by each change of a run, never by counting its day again: after
// every write of a series - boards retested across days and stations, a run arriving late before
// its board's first, a run written again with another verdict, on another day, of another board,
// runs begun and marked aborted, a board's last run changed - run_days holds what the test counts
// itself from the runs, in records.db and on a line's server alike; and a journal or a server of
// the schema before, with its days' rows, keeps them right through its migration and the runs after
// it.
#include "../support/day_figures.h"
#include "../support/records_sample.h"
#include "records/pg_store.h"
#include "records/rows.h"
#include "records/schema.h"
#include "records/sqlite_store.h"
#include "support/pg_exec.h"
#include "support/pg_server.h"
#include "support/temp_cwd.h"
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sqlite3.h>

namespace {

// A run of board `board` ("" none) of a procedure on day 1 + `day` at `minute`, with its verdict,
// attempts and duration.
records::Run run_of(int i, const std::string &board, int day, int minute, const char *verdict,
                    int attempts = 1, double duration = 30, const char *station = "st-1",
                    const char *procedure = "board test") {
    records::Run r = testsupport::sample_run((uint64_t)i, 1, 1);
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012d", i);
    r.uuid = uuid;
    r.station = station;
    r.procedure = procedure;
    r.board_id = board;
    r.started = records::stamp_of(1767225600000LL + day * 86400000LL + minute * 60000LL);
    r.verdict = verdict;
    r.attempts = attempts;
    r.duration_s = duration;
    r.ended = std::string(verdict) == "running" || std::string(verdict) == "aborted"
                  ? records::Stamp{}
                  : records::stamp_of(r.started.ms + (int64_t)(duration * 1000));
    return r;
}

// One write of the series: a run written whole (again, when its uuid was written before), or a
// run begun (running), or every running run marked aborted (records.db only).
struct Write {
    enum Kind { WHOLE, BEGIN, ABORT_RUNNING } kind;
    records::Run run;
};

std::vector<Write> series() {
    using W = Write;
    return {
        {W::WHOLE, run_of(1, "KVB-1", 1, 600, "fail", 2, 41.5)},
        {W::WHOLE, run_of(2, "KVB-1", 1, 700, "pass", 1, 30.25)}, // its retest
        {W::WHOLE, run_of(3, "KVB-2", 1, 610, "pass", 1, 29.0, "st-2")},
        {W::WHOLE, run_of(4, "", 1, 620, "pass", 1, 31.0)},
        {W::WHOLE, run_of(5, "KVB-2", 2, 10, "pass", 1, 28.5, "st-1")}, // a retest the next day
        // late: a run of KVB-2 from the day before, on another station, is now its first
        {W::WHOLE, run_of(6, "KVB-2", 0, 900, "fail", 1, 35.0, "st-3")},
        // the first run written again as passed: KVB-1's first run passes now (not first pass:
        // it had two attempts)
        {W::WHOLE, run_of(1, "KVB-1", 1, 600, "pass", 2, 41.5)},
        // and again, moved to the day after its retest: the retest is KVB-1's first now
        {W::WHOLE, run_of(1, "KVB-1", 2, 800, "pass", 2, 44.0)},
        // the late run taken to another board: KVB-2's first is run 3 again
        {W::WHOLE, run_of(6, "KVB-3", 0, 900, "fail", 1, 35.0, "st-3")},
        // a run begun and not ended, then one of the same board ended
        {W::BEGIN, run_of(7, "KVB-4", 1, 1000, "running")},
        {W::WHOLE, run_of(8, "KVB-4", 1, 1010, "pass", 1, 30.0)},
        {W::ABORT_RUNNING, {}},
        // the day's shortest and longest durations written again with others
        {W::WHOLE, run_of(2, "KVB-1", 1, 700, "pass", 1, 30.5)},
        {W::WHOLE, run_of(3, "KVB-2", 1, 610, "pass", 1, 33.0, "st-2")},
        // another procedure of the same board is a board of its own there
        {W::WHOLE, run_of(9, "KVB-1", 1, 650, "pass", 1, 60.0, "st-1", "battery cal only")},
        // an aborted run written whole (no duration), before the board's first
        {W::WHOLE, run_of(10, "KVB-3", 0, 100, "aborted")},
        // a board's final outcome: failed, then passed at its retest the next day on another
        // station; a run of it arriving late before its first (it counts there now, its last
        // run the same); a later run that fails; that one written again aborted
        {W::WHOLE, run_of(11, "KVB-5", 1, 100, "fail", 2, 30.0, "st-2")},
        {W::WHOLE, run_of(12, "KVB-5", 2, 100, "pass", 1, 30.0, "st-1")},
        {W::WHOLE, run_of(13, "KVB-5", 1, 50, "fail", 1, 30.0, "st-3")},
        {W::WHOLE, run_of(14, "KVB-5", 3, 0, "fail", 2, 30.0, "st-2")},
        {W::WHOLE, run_of(14, "KVB-5", 3, 0, "aborted")},
        // a board's only run, alone in its day and station, passed and written again failed:
        // the group's row goes and comes again in one change, its final count with it
        {W::WHOLE, run_of(15, "KVB-6", 4, 0, "pass", 1, 30.0, "st-4")},
        {W::WHOLE, run_of(15, "KVB-6", 4, 0, "fail", 1, 30.0, "st-4")},
    };
}

// The runs as they stand after the writes so far.
struct Standing {
    std::map<std::string, records::Run> runs;
    void apply(const Write &w) {
        if (w.kind == Write::ABORT_RUNNING) {
            for (auto &[uuid, r] : runs)
                if (r.verdict == "running") r.verdict = "aborted";
            return;
        }
        runs[w.run.uuid] = w.run;
    }
    std::vector<records::Run> list() const {
        std::vector<records::Run> v;
        for (const auto &[uuid, r] : runs) v.push_back(r);
        return v;
    }
};

std::string describe(const testsupport::DayFigures &f) {
    std::string s;
    for (const auto &[k, v] : f) {
        s += std::get<0>(k) + " " + std::get<1>(k) + " " + std::get<2>(k) + ":";
        for (long long x : v) s += " " + std::to_string(x);
        s += "\n";
    }
    return s;
}

bool write_to(records::SqliteStore &s, const Write &w) {
    switch (w.kind) {
    case Write::WHOLE: return s.finish_run(w.run);
    case Write::BEGIN: return s.begin_run(w.run);
    case Write::ABORT_RUNNING: return s.mark_aborted() >= 1;
    }
    return false;
}

std::unique_ptr<records::SqliteStore> open_journal(const std::string &path) {
    records::OpenFault fault;
    std::string err;
    auto s = records::SqliteStore::open(path, {}, fault, err);
    EXPECT_TRUE(s) << err;
    return s;
}

} // namespace

TEST(DayFigures, EveryWriteOfTheSeriesLeavesRecordsDbsDaysAsTheRunsCountThem) {
    TempCwd cwd;
    auto s = open_journal("records.db");
    ASSERT_TRUE(s);
    Standing standing;
    int step = 0;
    for (const Write &w : series()) {
        SCOPED_TRACE("write " + std::to_string(++step));
        ASSERT_TRUE(write_to(*s, w)) << s->last_error();
        standing.apply(w);
        const auto want = testsupport::counted_days(standing.list());
        const auto got = testsupport::kept_days(*s);
        EXPECT_EQ(got, want) << "kept:\n" << describe(got) << "counted:\n" << describe(want);
    }
    // a run changed in place (a correction by hand): the board's only run, alone in its group,
    // passed and failed again
    const std::string alone = "00000000-0000-4000-8000-000000000015";
    for (const char *verdict : {"pass", "fail"}) {
        SCOPED_TRACE(std::string("updated to ") + verdict);
        auto u = s->query(std::string("UPDATE runs SET verdict = '") + verdict +
                              "' WHERE uuid = '" + alone + "'",
                          {});
        u->next();
        ASSERT_FALSE(u->failed()) << u->error;
        standing.runs[alone].verdict = verdict;
        const auto want = testsupport::counted_days(standing.list());
        const auto got = testsupport::kept_days(*s);
        EXPECT_EQ(got, want) << "kept:\n" << describe(got) << "counted:\n" << describe(want);
    }
    // the durations' least and greatest, as the runs give them
    auto c = s->query("SELECT count(*) FROM run_days d WHERE dur_min IS NOT (SELECT "
                      "min(duration_s) FROM runs r WHERE substr(r.started_utc, 1, 10) = d.day "
                      "AND r.station = d.station AND r.procedure = d.procedure) OR dur_max IS NOT "
                      "(SELECT max(duration_s) FROM runs r WHERE substr(r.started_utc, 1, 10) = "
                      "d.day AND r.station = d.station AND r.procedure = d.procedure)",
                      {});
    ASSERT_TRUE(c->next());
    EXPECT_EQ(c->integer(0), 0);
}

TEST(DayFigures, EveryWriteOfTheSeriesLeavesTheServersDaysAsTheRunsCountThem) {
    PgServer server;
    std::string err;
    auto pg = records::PgStore::connect(server.conninfo, err);
    ASSERT_TRUE(pg && pg->ensure_schema(err)) << err;
    auto reader = records::PgStore::connect(server.conninfo, err);
    ASSERT_TRUE(reader) << err;
    Standing standing;
    int step = 0;
    for (const Write &w : series()) {
        if (w.kind == Write::ABORT_RUNNING) continue; // a station's own start does that
        SCOPED_TRACE("write " + std::to_string(++step));
        ASSERT_TRUE(pg->push_run(w.run, err)) << err;
        standing.apply(w);
        const auto want = testsupport::counted_days(standing.list());
        const auto got = testsupport::kept_days(*reader);
        EXPECT_EQ(got, want) << "kept:\n" << describe(got) << "counted:\n" << describe(want);
    }
    // a run taken away (a line's own clean-up) takes its counts with it
    ASSERT_TRUE(pg_exec(
        server.conninfo,
        "CREATE TEMP TABLE gone AS SELECT unnest(ARRAY['00000000-0000-4000-8000-000000000003', "
        "'00000000-0000-4000-8000-000000000006']) AS uuid; "
        "DELETE FROM steps WHERE run_uuid IN (SELECT uuid FROM gone); "
        "DELETE FROM measurements WHERE run_uuid IN (SELECT uuid FROM gone); "
        "DELETE FROM result_lines WHERE run_uuid IN (SELECT uuid FROM gone); "
        "DELETE FROM exchanges WHERE run_uuid IN (SELECT uuid FROM gone); "
        "DELETE FROM runs WHERE uuid IN (SELECT uuid FROM gone)",
        err))
        << err;
    standing.runs.erase("00000000-0000-4000-8000-000000000003");
    standing.runs.erase("00000000-0000-4000-8000-000000000006");
    const auto want = testsupport::counted_days(standing.list());
    const auto got = testsupport::kept_days(*reader);
    EXPECT_EQ(got, want) << "kept:\n" << describe(got) << "counted:\n" << describe(want);
}

namespace {

// A journal made by the program's own steps up to `version`, its runs written straight into
// it, as a station of that version left it.
void journal_of_version(const std::string &path, int version,
                        const std::vector<records::Run> &runs) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char *msg = nullptr;
    for (int v = 1; v <= version; ++v) {
        const std::string sql = std::string("BEGIN;\n") + records::SQLITE_MIGRATIONS[v - 1].sql +
                                "PRAGMA user_version=" + std::to_string(v) + ";\nCOMMIT;";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << msg;
    }
    const std::string insert =
        records::insert_sql(records::Dialect::SQLITE, records::RUNS, {}, version);
    for (const records::Run &r : runs) {
        sqlite3_stmt *st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, insert.c_str(), -1, &st, nullptr), SQLITE_OK);
        const auto texts = records::run_row(r, r.verdict).texts(version);
        for (size_t k = 0; k < texts.size(); ++k)
            if (!texts[k])
                sqlite3_bind_null(st, (int)k + 1);
            else
                sqlite3_bind_text(st, (int)k + 1, texts[k]->c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
}

} // namespace

TEST(DayFigures, AJournalOfTheSchemaBeforeKeepsItsDaysRightThroughItsMigrationAndAfter) {
    TempCwd cwd;
    const std::vector<Write> all = series();
    const size_t before = 6; // written by the station of before, its days made by its triggers
    Standing standing;
    std::vector<records::Run> first;
    for (size_t k = 0; k < before; ++k) {
        first.push_back(all[k].run);
        standing.apply(all[k]);
    }
    journal_of_version("records.db", 9, first);
    auto s = open_journal("records.db");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->user_version(), records::journal_version());
    EXPECT_EQ(testsupport::kept_days(*s), testsupport::counted_days(standing.list()));
    for (size_t k = before; k < all.size(); ++k) {
        SCOPED_TRACE("write " + std::to_string(k + 1));
        const Write &w = all[k];
        ASSERT_TRUE(write_to(*s, w)) << s->last_error();
        standing.apply(w);
        EXPECT_EQ(testsupport::kept_days(*s), testsupport::counted_days(standing.list()));
    }
}

TEST(DayFigures, AServerOfTheSchemaBeforeKeepsItsDaysRightThroughItsMigrationAndAfter) {
    PgServer server;
    std::string err;
    const int old_version = records::schema_version() - 1;
    ASSERT_TRUE(pg_exec(server.conninfo,
                        "CREATE TABLE kvb_schema (version INTEGER NOT NULL);\n" +
                            records::create_sql(records::Dialect::PG, old_version) +
                            "INSERT INTO kvb_schema (version) VALUES (" +
                            std::to_string(old_version) + ")",
                        err))
        << err;
    const std::vector<Write> all = series();
    Standing standing;
    auto old_station = records::PgStore::connect(server.conninfo, err);
    ASSERT_TRUE(old_station) << err;
    // This program writes the runs' later columns too: they are there while it sends as the
    // station of before, and gone again before the migration, as that station left its rows.
    std::string add, drop;
    for (int c = 0; c < records::RUNS.count; ++c)
        if (records::RUNS.since_of(records::RUNS.columns[c]) > old_version) {
            const std::string name = records::RUNS.columns[c].name;
            add += (add.empty() ? "ALTER TABLE runs ADD COLUMN " : ", ADD COLUMN ") + name +
                   (records::RUNS.columns[c].type == records::Type::INT ? " INTEGER" : " TEXT");
            drop += (drop.empty() ? "ALTER TABLE runs DROP COLUMN " : ", DROP COLUMN ") + name;
        }
    ASSERT_TRUE(add.empty() || pg_exec(server.conninfo, add, err)) << err;
    size_t k = 0;
    for (; k < 6; ++k) { // sent as a station of before sends them: its days kept by its triggers
        ASSERT_TRUE(old_station->push_run(all[k].run, err)) << err;
        standing.apply(all[k]);
    }
    ASSERT_TRUE(drop.empty() || pg_exec(server.conninfo, drop, err)) << err;
    auto pg = records::PgStore::connect(server.conninfo, err);
    ASSERT_TRUE(pg && pg->ensure_schema(err)) << err;
    auto reader = records::PgStore::connect(server.conninfo, err);
    ASSERT_TRUE(reader) << err;
    EXPECT_EQ(reader->records_version(), records::schema_version());
    EXPECT_EQ(testsupport::kept_days(*reader), testsupport::counted_days(standing.list()));
    for (; k < all.size(); ++k) {
        if (all[k].kind == Write::ABORT_RUNNING) continue;
        SCOPED_TRACE("write " + std::to_string(k + 1));
        // the older station goes on sending beside the new one
        records::PgStore &sender = k % 2 ? *old_station : *pg;
        ASSERT_TRUE(sender.push_run(all[k].run, err)) << err;
        standing.apply(all[k]);
        EXPECT_EQ(testsupport::kept_days(*reader), testsupport::counted_days(standing.list()));
    }
}
