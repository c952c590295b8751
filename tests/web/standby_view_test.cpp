// The line server reading from a hot standby (`serve --standby`) while a station writes to the
// primary: the tiles follow a commit once the standby has replayed it (the notice comes from
// the primary), a standby behind by more than 10 s on the line server's clock is said in the
// tiles' JSON and on stderr, and once it has caught up the tiles are right and say nothing. The
// lag itself: the oldest of the primary's positions the standby has not replayed, a table of
// cases on a test's clock.
#include "../support/records_sample.h"
#include "records/pg_store.h"
#include "records/standby.h"
#include "support/pg_server.h"
#include "support/pg_standby.h"
#include "support/process.h"
#include "web/line_view.h"
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace {

bool wait_until(const std::function<bool()> &cond, int ms = 60000) {
    for (int i = 0; i < ms / 10; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

records::Run run_of(uint64_t i, const std::string &station, int64_t at_ms) {
    records::Run r = testsupport::sample_run(i, 1, 1);
    r.station = station;
    r.started = records::stamp_of(at_ms - 60000);
    r.ended = records::stamp_of(at_ms - 30000);
    return r;
}

} // namespace

TEST(StandbyLag, TheStandbyIsAsOldAsTheOldestPositionItHasNotReplayed) {
    const struct {
        int64_t now_ms;
        uint64_t primary, replayed;
        int64_t lag_ms;
        const char *what;
    } steps[] = {
        {1000, 100, 100, 0, "caught up"},
        {2000, 200, 100, 0, "behind by a position first seen now"},
        {7000, 300, 150, 5000, "still short of the position of 2 s"},
        {13000, 300, 200, 6000, "has that one, short of the position of 7 s"},
        {14000, 300, 300, 0, "caught up again"},
        {20000, 300, 300, 0, "the primary idle: no lag however long"},
        {21000, 400, 300, 0, "a new write"},
        {33000, 400, 300, 12000, "not replayed for 12 s"},
    };
    records::StandbyLag lag;
    for (const auto &s : steps)
        EXPECT_EQ(lag.update(s.now_ms, s.primary, s.replayed), s.lag_ms) << s.what;
    uint64_t lsn = 0;
    EXPECT_TRUE(records::parse_lsn("16/B374D848", lsn));
    EXPECT_EQ(lsn, 0x16B374D848ULL);
    for (const char *bad : {"", "16", "/1", "16/", "x/1", "1/2x", "100000000/0"})
        EXPECT_FALSE(records::parse_lsn(bad, lsn)) << bad;
}

TEST(StandbyView, TheTilesFollowTheStandbyAndALagOverTenSecondsIsSaid) {
    PgServer primary;
    std::string err;
    auto writer = records::PgStore::connect(primary.conninfo, err);
    ASSERT_TRUE(writer && writer->ensure_schema(err)) << err;
    PgStandby standby(primary);
    ASSERT_FALSE(standby.conninfo.empty());

    const int64_t start_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    std::atomic<int64_t> clock_ms{start_ms};
    web::LineConfig cfg;
    cfg.db = primary.conninfo;
    cfg.standby = standby.conninfo;
    cfg.now_ms = [&] { return clock_ms.load(); };
    cfg.refresh_ms = 600000; // only notices and refresh() make the tiles
    auto view = web::LineView::start(cfg, err);
    ASSERT_TRUE(view) << err;
    auto has = [&](const char *text) { return view->tiles().find(text) != std::string::npos; };

    // a commit on the primary: its notice, then the standby's replay, give the tile
    ASSERT_TRUE(writer->push_run(run_of(1, "sb-one", start_ms), err)) << err;
    EXPECT_TRUE(wait_until([&] { return has("\"sb-one\""); })) << view->tiles();
    EXPECT_FALSE(has("standby_lag_s"));

    // the standby stops replaying: a second station's run is on the primary only
    auto replay = records::PgStore::connect(standby.conninfo, err);
    ASSERT_TRUE(replay) << err;
    auto control = [&](const char *sql) {
        auto c = replay->aggregate(sql, {});
        const bool ok = c->next() || !c->failed();
        err = c->error;
        replay->end_read();
        return ok;
    };
    ASSERT_TRUE(control("SELECT pg_wal_replay_pause()::text")) << err;
    ASSERT_TRUE(writer->push_run(run_of(2, "sb-two", start_ms), err)) << err;
    // a pass of the watcher at a moment of the test's clock: the tiles say the moment, so they
    // change at each
    auto pass_at = [&](int64_t ms) {
        const uint64_t seen = view->tiles_version();
        clock_ms = ms;
        view->refresh();
        return wait_until([&] { return view->tiles_version() > seen; });
    };
    ASSERT_TRUE(pass_at(start_ms + 1)); // the primary's position seen now, not replayed
    EXPECT_FALSE(has("\"sb-two\""));
    ASSERT_TRUE(pass_at(start_ms + 9001)); // 9 s on: behind, not yet said
    EXPECT_FALSE(has("standby_lag_s")) << view->tiles();
    ASSERT_TRUE(pass_at(start_ms + 11001)); // 11 s: said
    EXPECT_TRUE(has("\"standby_lag_s\":11,")) << view->tiles();
    EXPECT_FALSE(has("\"sb-two\""));

    // replaying again, it catches up: the run is there, the lag no more
    ASSERT_TRUE(control("SELECT pg_wal_replay_resume()::text")) << err;
    EXPECT_TRUE(wait_until([&] {
        pass_at(clock_ms + 1);
        return has("\"sb-two\"") && !has("standby_lag_s");
    })) << view->tiles();
}

// --standby is serve's, a connection string beside a server's --db.
TEST(StandbyOption, IsServesAndWantsAServerBesideAServer) {
    const struct {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"--db", "records.db", "--standby", "host=/nowhere", "list"},
         "option '--standby' is for serve"},
        {{"--db", "records.db", "serve", "--http", "8080", "--standby", "host=/nowhere"},
         "option '--standby' wants a PostgreSQL connection string, and --db the line's primary"},
        {{"--db", "host=/nowhere", "serve", "--http", "8080", "--standby", "standby.db"},
         "option '--standby' wants a PostgreSQL connection string"},
    };
    for (const auto &c : cases) {
        ProcResult r = run_program(built_program("kvb-records"), c.args, 60);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}
