// A station's last word: Outbox::finish tells the line the station stopped and sends what is
// queued (the run its end aborted) before it returns; with the line away it gives up within its
// bound and the run stays queued, to go at the next start.
#include "records/outbox.h"
#include "records/pg_store.h"
#include "records/sqlite_store.h"
#include "support/pg_exec.h"
#include "support/pg_server.h"
#include "support/temp_cwd.h"
#include <chrono>
#include <gtest/gtest.h>
#include <libpq-fe.h>

namespace {

records::Run aborted_run() {
    records::Run r;
    r.uuid = "5a0b0000-0000-4000-8000-000000000001";
    r.station = "stop-st";
    r.program_version = "1.06";
    r.procedure = "board test";
    r.started = records::stamp_of(1800000000000LL);
    r.ended = records::stamp_of(1800000012000LL);
    r.duration_s = 12;
    r.attempts = 1;
    r.hw_version = "MVT1.100";
    r.verdict = records::ABORTED;
    return r;
}

records::StationRow row() {
    records::StationRow s;
    s.id = "stop-st";
    s.program_version = "1.06";
    s.host = "pc-stop";
    return s;
}

std::string value_of(const std::string &conninfo, const std::string &sql) {
    PGconn *c = PQconnectdb(conninfo.c_str());
    PGresult *r = PQexec(c, sql.c_str());
    std::string v = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0
                        ? PQgetvalue(r, 0, 0)
                        : std::string("none: ") + PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
    return v;
}

long pending(const std::string &db) {
    records::OpenFault fault;
    std::string err;
    auto store = records::SqliteStore::open(db, {}, fault, err);
    EXPECT_TRUE(store) << err;
    return store ? store->pending_count() : -1;
}

} // namespace

TEST(StationStop, TheLastWordSaysStoppedAndTakesTheAbortedRunAlong) {
    TempCwd cwd;
    PgServer pg;
    std::string err;
    {
        records::OpenFault fault;
        auto store = records::SqliteStore::open("records.db", {}, fault, err);
        ASSERT_TRUE(store) << err;
        ASSERT_TRUE(store->finish_run(aborted_run()));
    }
    records::Outbox out("records.db", pg.conninfo);
    out.start();
    out.announce(row());
    // generous: the bound is the caller's (the station's is 2 s); this is the way out of a hang
    out.finish(60000);
    EXPECT_EQ(value_of(pg.conninfo, "SELECT verdict FROM runs WHERE station = 'stop-st'"),
              "aborted");
    EXPECT_EQ(
        value_of(pg.conninfo, "SELECT stopped_utc IS NOT NULL FROM stations WHERE id = 'stop-st'"),
        "t");
    EXPECT_EQ(pending("records.db"), 0);
}

TEST(StationStop, WithTheLineAwayTheRunStaysQueuedForTheNextStart) {
    TempCwd cwd;
    std::string err;
    {
        records::OpenFault fault;
        auto store = records::SqliteStore::open("records.db", {}, fault, err);
        ASSERT_TRUE(store) << err;
        ASSERT_TRUE(store->finish_run(aborted_run()));
    }
    const std::string away = "host=" + (cwd.dir() / "no-server").string() +
                             " port=54329 dbname=line user=kvb connect_timeout=5";
    {
        records::Outbox out("records.db", away);
        out.start();
        out.announce(row());
        const auto t0 = std::chrono::steady_clock::now();
        out.finish(300);
        // a way out only: it gave up by itself instead of waiting for the server
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    }
    EXPECT_EQ(pending("records.db"), 1);
    // the next start, with the line there: the run goes, aborted as it was
    PgServer pg;
    records::Outbox next("records.db", pg.conninfo);
    next.start();
    EXPECT_TRUE(next.wait_drained(60000));
    EXPECT_EQ(value_of(pg.conninfo, "SELECT verdict FROM runs WHERE station = 'stop-st'"),
              "aborted");
    next.stop(1000);
}
