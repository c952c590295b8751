// The sender against a real PostgreSQL server of the test's own: a refusal that another writer
// caused is tried again and the record goes, never parked; what is parked is tried again on a
// timer; the station's row on the server says what waits and what is parked; two stations under
// one id are told so; and twenty writers at once, retesting the same boards across stations,
// leave the days' figures the test counts itself from the runs it sent.
#include "../support/day_figures.h"
#include "../support/records_sample.h"
#include "records/line.h"
#include "records/outbox.h"
#include "records/pg_store.h"
#include "records/sqlite_store.h"
#include "support/pg_exec.h"
#include "support/pg_server.h"
#include <array>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <map>
#include <regex>
#include <thread>
#include <tuple>

namespace {

PgServer *g_pg = nullptr;

// One value of a query of the test's own ("" on no row; "failed: ..." when refused).
std::string value_of(const std::string &sql) {
    PGconn *c = PQconnectdb(g_pg->conninfo.c_str());
    PGresult *r = PQexec(c, sql.c_str());
    std::string v;
    if (PQresultStatus(r) != PGRES_TUPLES_OK)
        v = std::string("failed: ") + PQerrorMessage(c);
    else if (PQntuples(r) > 0)
        v = PQgetvalue(r, 0, 0);
    PQclear(r);
    PQfinish(c);
    return v;
}
void exec_ok(const std::string &sql) {
    std::string err;
    ASSERT_TRUE(pg_exec(g_pg->conninfo, sql, err)) << sql << ": " << err;
}
// Waits for cond (an event: a row arrived, a status changed), at most timeout_ms as a way out.
template <class F> bool eventually(F cond, int timeout_ms = 60000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct SenderDir {
    std::filesystem::path dir;
    SenderDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvb-send-XXXXXX").string();
        if (mkdtemp(pattern.data())) dir = pattern;
    }
    ~SenderDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string db() const { return (dir / "records.db").string(); }
};

struct LineSender : ::testing::Test {
    static void SetUpTestSuite() {
        g_pg = new PgServer;
        std::string err;
        auto pg = records::PgStore::connect(g_pg->conninfo, err);
        ASSERT_TRUE(pg && pg->ensure_schema(err)) << err;
    }
    static void TearDownTestSuite() {
        delete g_pg;
        g_pg = nullptr;
    }
    SenderDir tmp;
    std::unique_ptr<records::SqliteStore> store;
    void SetUp() override {
        records::OpenFault fault;
        std::string err;
        store = records::SqliteStore::open(tmp.db(), {}, fault, err);
        ASSERT_TRUE(store) << err;
    }
    // A run of this test's journal, queued for the server.
    records::Run queued_run(uint64_t i, const std::string &hw = "MVT1.100") {
        records::Run r = testsupport::sample_run(i);
        r.hw_version = hw;
        EXPECT_TRUE(store->finish_run(r)) << store->last_error();
        return r;
    }
    // The server refuses runs with SQLSTATE `state` the first `times` times it is sent one
    // (a sequence counts them: a rolled-back transaction does not give its number back).
    void refuse_runs(const std::string &state, int times) {
        exec_ok("DROP TRIGGER IF EXISTS kvb_test_refuse ON runs; DROP SEQUENCE IF EXISTS "
                "kvb_test_tries; CREATE SEQUENCE kvb_test_tries; CREATE OR REPLACE FUNCTION "
                "kvb_test_refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF "
                "nextval('kvb_test_tries') <= " +
                std::to_string(times) + " THEN RAISE EXCEPTION 'in the way' USING ERRCODE = '" +
                state +
                "'; END IF; RETURN NEW; END $$; CREATE TRIGGER kvb_test_refuse BEFORE INSERT ON "
                "runs FOR EACH ROW EXECUTE FUNCTION kvb_test_refuse()");
    }
    void TearDown() override { exec_ok("DROP TRIGGER IF EXISTS kvb_test_refuse ON runs"); }
    bool on_server(const std::string &uuid) {
        return value_of("SELECT count(*) FROM runs WHERE uuid = '" + uuid + "'") == "1";
    }
};

} // namespace

TEST(SendRetry, TheBackOffGrowsToItsCapWithAJitterOfAtMostAQuarter) {
    int64_t last = 0;
    for (int tries = 1; tries <= 12; ++tries) {
        const int64_t base =
            std::min<int64_t>(records::RETRY_FIRST_MS << (tries - 1), records::RETRY_MOST_MS);
        for (uint64_t seed : {0ULL, 1ULL, 0xdeadbeefULL}) {
            const int64_t ms = records::retry_backoff_ms(tries, seed);
            EXPECT_GE(ms, base) << tries;
            EXPECT_LE(ms, base + base / 4) << tries;
        }
        EXPECT_GE(records::retry_backoff_ms(tries, 7), last / 2 + 1) << tries;
        last = records::retry_backoff_ms(tries, 7);
    }
    // two writers that met once draw different waits
    EXPECT_NE(records::retry_backoff_ms(4, 1), records::retry_backoff_ms(4, 2));
}

TEST_F(LineSender, ARefusalAConcurrentWriterCausedIsTriedAgainAndTheRunGoesUnparked) {
    struct Case {
        const char *state;
        int times;   // refused this many times
        bool sent;   // the run is on the server after the pass
        bool parked; // the run is parked in the journal
        int pauses;  // back-offs the pass waited
    };
    const Case CASES[] = {
        {"40001", 2, true, false, 2}, // a serialisation failure
        {"40P01", 1, true, false, 1}, // a deadlock
        {"55P03", 3, true, false, 3}, // a lock not granted
        {"23505", 2, true, false, 2}, // a day's row another writer had just inserted
        // always in the way: left queued (the next pass tries again), not parked
        {"40001", 1000, false, false, records::RETRY_TRIES - 1},
        // a value the line refuses: parked at once, as before
        {"23514", 1000, false, true, 0},
    };
    uint64_t n = 1000;
    for (const Case &c : CASES) {
        SCOPED_TRACE(std::string(c.state) + " x" + std::to_string(c.times));
        refuse_runs(c.state, c.times);
        const records::Run r = queued_run(++n);
        std::string err;
        auto pg = records::PgStore::connect(g_pg->conninfo, err);
        ASSERT_TRUE(pg && pg->ensure_schema(err)) << err;
        std::vector<int64_t> pauses;
        const records::SendPass pass = records::send_queued(
            *store, *pg, store->pending(100), [] { return false; }, [] {},
            [&](int64_t ms) {
                pauses.push_back(ms);
                return true;
            });
        EXPECT_EQ(on_server(r.uuid), c.sent) << pass.error;
        EXPECT_EQ(pass.sent, c.sent ? 1 : 0);
        EXPECT_EQ(pass.parked.size(), c.parked ? 1u : 0u);
        EXPECT_EQ((int)pauses.size(), c.pauses);
        for (size_t k = 1; k < pauses.size(); ++k) EXPECT_GE(pauses[k], pauses[k - 1]);
        std::vector<records::SqliteStore::Queued> queue;
        ASSERT_TRUE(store->outbox(queue, err)) << err;
        EXPECT_EQ(queue.size(), c.sent ? 0u : 1u);
        if (!queue.empty()) {
            EXPECT_EQ(!queue[0].parked.empty(), c.parked);
        }
        exec_ok("DROP TRIGGER IF EXISTS kvb_test_refuse ON runs");
        // what the case left is taken off before the next
        if (!queue.empty()) store->sent(queue[0].uuid);
    }
}

TEST_F(LineSender, WhatIsParkedIsTriedAgainOnATimerAndTheStationRowCountsTheQueue) {
    exec_ok("ALTER TABLE runs ADD CONSTRAINT kvb_test_no_rejects CHECK (hw_version <> 'REJECTED')");
    const records::Run rejected = queued_run(2001, "REJECTED");
    const records::Run fine = queued_run(2002);
    records::Outbox outbox(tmp.db(), g_pg->conninfo);
    outbox.retry_parked_every(200);
    records::StationRow row;
    row.id = "timer-station";
    row.program_version = "1.06";
    row.host = "pc-7";
    outbox.announce(row);
    outbox.start();
    const std::string id_is = "SELECT %s FROM station_senders WHERE id = 'timer-station'";
    auto sender = [&](const char *what) {
        return value_of(std::regex_replace(id_is, std::regex("%s"), what));
    };
    // the station's row says one record is parked, none waits
    EXPECT_TRUE(eventually([&] { return sender("waiting || '/' || parked") == "0/1"; }))
        << sender("waiting || '/' || parked") << " " << outbox.status().error;
    EXPECT_TRUE(on_server(fine.uuid));
    EXPECT_FALSE(on_server(rejected.uuid));
    EXPECT_EQ(sender("instance"), outbox.instance());
    // the line's tile shows it
    {
        std::string err, json;
        auto pg = records::PgStore::connect(g_pg->conninfo, err);
        ASSERT_TRUE(pg) << err;
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        ASSERT_TRUE(records::line_json(*pg, now, "timer-station", json, err)) << err;
        EXPECT_NE(json.find("\"queue\":{\"waiting\":0,\"parked\":1}"), std::string::npos) << json;
        EXPECT_NE(json.find("\"shared_id\":null"), std::string::npos) << json;
    }
    // the line mends what it refused for: the timer's next try sends it, with no new start
    exec_ok("ALTER TABLE runs DROP CONSTRAINT kvb_test_no_rejects");
    EXPECT_TRUE(eventually([&] { return on_server(rejected.uuid); })) << outbox.status().error;
    EXPECT_TRUE(eventually([&] { return sender("waiting || '/' || parked") == "0/0"; }))
        << sender("waiting || '/' || parked");
    EXPECT_EQ(store->pending_count(), 0);
    outbox.stop(5000);
}

TEST_F(LineSender, TwoStationsUnderOneIdAreBothToldAndTheTileSaysSoButARestartIsNot) {
    SenderDir other_dir;
    {
        records::OpenFault fault;
        std::string err;
        ASSERT_TRUE(records::SqliteStore::open(other_dir.db(), {}, fault, err)) << err;
    }
    // a station that ran under this id ten minutes ago and was started anew is no second one
    exec_ok("INSERT INTO station_senders (id, instance, waiting, parked, seen_utc) VALUES "
            "('cloned', 'gone-instance', 0, 0, '2020-01-01T00:00:00.000Z')");
    records::StationRow row;
    row.id = "cloned";
    row.program_version = "1.06";
    row.host = "pc-a";
    records::Outbox a(tmp.db(), g_pg->conninfo);
    a.announce(row);
    a.start();
    ASSERT_TRUE(eventually([&] {
        return value_of("SELECT instance FROM station_senders WHERE id = 'cloned'") == a.instance();
    }));
    EXPECT_EQ(a.status().shared_id, "");
    EXPECT_EQ(value_of("SELECT coalesce(other_instance, '-') FROM station_senders"), "-");

    // a clone of the PC starts with the same id
    records::Outbox b(other_dir.db(), g_pg->conninfo);
    row.host = "pc-b";
    b.announce(row);
    b.start();
    EXPECT_TRUE(eventually([&] { return !b.status().shared_id.empty(); }));
    EXPECT_NE(b.status().shared_id.find("pc-a"), std::string::npos) << b.status().shared_id;
    EXPECT_NE(b.status().shared_id.find(a.instance()), std::string::npos);
    // the first station hears of it at its next word (a change, or the period's)
    row.host = "pc-a";
    row.doing = "Board Test";
    a.announce(row);
    EXPECT_TRUE(eventually([&] { return !a.status().shared_id.empty(); }));
    EXPECT_NE(a.status().shared_id.find("pc-b"), std::string::npos) << a.status().shared_id;

    std::string err, json;
    auto pg = records::PgStore::connect(g_pg->conninfo, err);
    ASSERT_TRUE(pg) << err;
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    ASSERT_TRUE(records::line_json(*pg, now, "cloned", json, err)) << err;
    EXPECT_NE(json.find("\"shared_id\":{\"instance\":\"" + b.instance() + "\",\"host\":\"pc-b\""),
              std::string::npos)
        << json;
    // two minutes on, with the clone gone, the tile no longer says so
    ASSERT_TRUE(records::line_json(*pg, now + 200000, "cloned", json, err)) << err;
    EXPECT_NE(json.find("\"shared_id\":null"), std::string::npos) << json;
    a.stop(5000);
    b.stop(5000);
}

TEST_F(LineSender, TwentyWritersAtOnceLeaveTheDaysFiguresTheRunsGive) {
    exec_ok("TRUNCATE runs, steps, measurements, result_lines, exchanges, operator_waits, "
            "run_days, step_days, "
            "measurement_days, measurement_cells, duration_cells");
    constexpr int WRITERS = 20, RUNS = 30, BOARDS = 25;
    // Each writer's runs: of five stations (four writers share each: cloned ids), on two days,
    // in an order of their own (late runs, started before those sent earlier), boards from one
    // pool retested across writers and stations; every third run is sent again with another
    // verdict and duration, half of those a day earlier (a run replaced).
    std::vector<std::vector<std::pair<records::Run, records::Run>>> plans(WRITERS);
    std::vector<records::Run> final_runs;
    for (int w = 0; w < WRITERS; ++w)
        for (int k = 0; k < RUNS; ++k) {
            const uint64_t i = 100000 + (uint64_t)w * RUNS + (uint64_t)k;
            records::Run r = testsupport::sample_run(i, 5, 2);
            r.station = "writer-station-" + std::to_string(w % 5);
            r.board_id = (i * 7) % 3 == 0 ? "" : "B" + std::to_string((i * 13) % BOARDS);
            records::Run again = r;
            if (k % 3 == 0) {
                again.verdict = r.verdict == "pass" ? "fail" : "pass";
                again.duration_s += 1.5;
                if (k % 2 == 0) again.started = records::stamp_of(r.started.ms - 86400000LL);
            }
            plans[w].push_back({r, again});
            final_runs.push_back(again);
        }
    std::atomic<int> ready{0};
    std::vector<std::string> failures(WRITERS);
    std::vector<std::thread> writers;
    for (int w = 0; w < WRITERS; ++w)
        writers.emplace_back([&, w] {
            std::string err;
            auto pg = records::PgStore::connect(g_pg->conninfo, err);
            ++ready;
            while (ready < WRITERS) std::this_thread::yield();
            if (!pg) {
                failures[w] = err;
                return;
            }
            for (const auto &[first, again] : plans[w]) {
                // each is tried once: a refusal here is what the server did, not a retry's
                if (!pg->push_run(first, err)) {
                    failures[w] = err;
                    return;
                }
                if (again.verdict != first.verdict && !pg->push_run(again, err)) {
                    failures[w] = err;
                    return;
                }
            }
        });
    for (auto &t : writers) t.join();
    for (int w = 0; w < WRITERS; ++w) // the server's first line says why
        EXPECT_EQ(failures[w].substr(0, failures[w].find('\n')), "") << "writer " << w;
    EXPECT_EQ(value_of("SELECT count(*) FROM runs"), std::to_string(WRITERS * RUNS));
    std::string err;
    auto reader = records::PgStore::connect(g_pg->conninfo, err);
    ASSERT_TRUE(reader) << err;
    const testsupport::DayFigures want = testsupport::counted_days(final_runs),
                                  got = testsupport::kept_days(*reader);
    EXPECT_EQ(got.size(), want.size());
    for (const auto &[key, figures] : want) {
        auto it = got.find(key);
        ASSERT_NE(it, got.end()) << std::get<0>(key) << " " << std::get<1>(key);
        EXPECT_EQ(it->second, figures)
            << std::get<0>(key) << " " << std::get<1>(key) << " " << std::get<2>(key);
    }
    // the readings' days: as many as the runs hold, per day, station and name
    std::map<std::string, long> readings;
    for (const records::Run &r : final_runs)
        for (const auto &m : r.measurements)
            if (m.value) ++readings[r.started.utc.substr(0, 10) + "|" + r.station + "|" + m.name];
    PGconn *c = PQconnectdb(g_pg->conninfo.c_str());
    PGresult *res = PQexec(c, "SELECT day || '|' || station || '|' || name, sum(n) FROM "
                              "measurement_days GROUP BY 1");
    std::map<std::string, long> kept;
    for (int i = 0; i < PQntuples(res); ++i)
        kept[PQgetvalue(res, i, 0)] = std::atol(PQgetvalue(res, i, 1));
    PQclear(res);
    PQfinish(c);
    EXPECT_EQ(kept, readings);
}
