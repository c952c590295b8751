// A station's sender given both servers of a line (`host=PRIMARY,STANDBY
// target_session_attrs=read-write`): while the primary runs it sends there; when the primary is
// stopped it waits, the standby refusing writes, and once the standby is promoted (a real
// streaming-replication standby made by pg_basebackup, pg_ctl promote) it goes on there. Every
// run the station wrote is on the new primary once, with the days' figures its runs give.
#include "../support/day_figures.h"
#include "../support/days_kept.h"
#include "records/outbox.h"
#include "records/pg_store.h"
#include "records/sqlite_store.h"
#include "support/pg_server.h"
#include "support/pg_standby.h"
#include "support/process.h"
#include "support/temp_cwd.h"
#include <gtest/gtest.h>

namespace {

std::string one_value(records::PgStore &pg, const std::string &sql) {
    auto c = pg.aggregate(sql, {});
    std::string v = c->next() ? c->text(0) : "(none: " + c->error + ")";
    pg.end_read();
    return v;
}

} // namespace

TEST(SenderFailover, TheStationGoesOnWithThePromotedStandbyNothingLostNothingTwice) {
    TempCwd cwd;
    PgServer primary;
    std::string err;
    {
        auto pg = records::PgStore::connect(primary.conninfo, err);
        ASSERT_TRUE(pg && pg->ensure_schema(err)) << err; // the schema, before the copy
    }
    PgStandby standby(primary);
    ASSERT_FALSE(standby.conninfo.empty());
    const std::string both = "host=" + primary.dir + "," + standby.dir +
                             " port=54329,54329 dbname=postgres user=" +
                             primary.conninfo.substr(primary.conninfo.find("user=") + 5) +
                             " target_session_attrs=read-write connect_timeout=2";
    const std::vector<records::Run> runs = testsupport::line_runs(60, "failover-");
    records::OpenFault fault;
    auto journal = records::SqliteStore::open("records.db", {}, fault, err);
    ASSERT_TRUE(journal) << err;
    records::Outbox sender("records.db", both);
    sender.start();
    for (size_t i = 0; i < 30; ++i) ASSERT_TRUE(journal->finish_run(runs[i]));
    sender.wake();
    ASSERT_TRUE(sender.wait_drained(60000)) << "the first 30 runs never reached the primary";

    primary.run("stop"); // a clean stop: the standby has what the primary committed
    for (size_t i = 30; i < 60; ++i) ASSERT_TRUE(journal->finish_run(runs[i]));
    sender.wake();
    auto on_standby = records::PgStore::connect(standby.conninfo, err);
    ASSERT_TRUE(on_standby) << err;
    EXPECT_EQ(one_value(*on_standby, "SELECT pg_is_in_recovery()::text"), "true");
    EXPECT_GE(journal->pending_count(), 1); // the standby takes no writes: the runs wait
    standby.promote();
    ASSERT_TRUE(sender.wait_drained(120000)) << "the runs never reached the promoted standby";
    sender.stop(5000);

    EXPECT_EQ(one_value(*on_standby, "SELECT pg_is_in_recovery()::text"), "false");
    EXPECT_EQ(one_value(*on_standby, "SELECT count(*) || ' ' || count(DISTINCT uuid) FROM runs "
                                     "WHERE station LIKE 'failover-%'"),
              "60 60");
    EXPECT_EQ(testsupport::kept_days(*on_standby), testsupport::counted_days(runs));
}
