// The station with a line server: kvbstation --records pointing at a real PostgreSQL server
// (started here, a Unix socket only) sends the settings change of its start-up dialog there,
// and kvb-records reads it back from the server; a station ended by a signal says it stopped.
#include "records/line.h"
#include "records/open_source.h"
#include "support/headless_station.h"
#include "support/pg_server.h"
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>

TEST(RecordsStationPg, TheStartUpDialogsChangeReachesTheLineServer) {
    PgServer pg;
    ASSERT_FALSE(pg.conninfo.empty());
    HeadlessStation st;
    // modify: Yes; version, robot: No; power supply: Yes (0 -> 1); GPIB, LCD: as they are; the
    // supply model; then EXIT, YES.
    ProcResult r = st.run("Left\nEnter\nEnter\nEnter\nLeft\nEnter\nEnter\nEnter\nEnter\n"
                          "sleep:1500\nUp\nEnter\nEnter\n",
                          {"--records", pg.conninfo, "--station-id", "line3-st9"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    ProcResult s = run_program(built_program("kvb-records"), {"--db", pg.conninfo, "settings"}, 30);
    EXPECT_EQ(s.exit_code, 0) << s.err;
    EXPECT_NE(s.out.find("line3-st9  start-up dialog: Power_s '0' -> '1'"), std::string::npos)
        << s.out;
    // and the local journal has it too
    ProcResult l = run_program(built_program("kvb-records"),
                               {"--db", st.dir.file("records.db"), "settings"}, 30);
    EXPECT_NE(l.out.find("Power_s '0' -> '1'"), std::string::npos) << l.out;
}

namespace {

// The answer of one statement; `may_fail`: before the station made the tables.
std::string psql(const PgServer &pg, const std::string &sql, bool may_fail = false) {
    ProcResult r =
        run_program("/usr/bin/psql", {"-X", "-q", "-A", "-t", "-d", pg.conninfo, "-c", sql}, 30);
    if (!may_fail) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool wait_for_answer(const PgServer &pg, const std::string &sql, const std::string &want,
                     double timeout_s = 60) {
    for (int i = 0; i < timeout_s * 10; ++i) {
        if (psql(pg, sql, true) == want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

} // namespace

// A station ended by SIGTERM during a board test: before the process ends, its row on the line
// says it stopped (its tile shows "stopped" at once) and the run the signal cut short is there,
// aborted. Its next start clears the stop.
TEST(RecordsStationPg, ASignalledStationSaysItStoppedAndSendsTheRunItAborted) {
    PgServer pg;
    ASSERT_FALSE(pg.conninfo.empty());
    TempDir dir;
    write_file(dir.file("def.cal"), read_file(std::string(KVB_SOURCE_DIR) + "/data/def.cal"));
    const std::vector<std::string> args = {
        "--dir",          dir.path,    "--demo",    "--display",    "headless", "--keys",
        dir.file("keys"), "--records", pg.conninfo, "--station-id", "line4-st1"};
    pid_t pid;
    {
        KeyFifo keys(dir.file("keys"));
        pid = spawn_program(built_program("kvbstation"), args, dir.file("out"));
        keys.send("Enter\n"); // the start-up dialog as it is
        ASSERT_TRUE(
            wait_for_answer(pg, "SELECT count(*) FROM stations WHERE id = 'line4-st1'", "1"));
        EXPECT_EQ(psql(pg, "SELECT stopped_utc IS NULL FROM stations WHERE id = 'line4-st1'"), "t");
        keys.send("Down\nDown\nEnter\n"); // the board test
        ASSERT_TRUE(
            wait_for_answer(pg, "SELECT doing FROM stations WHERE id = 'line4-st1'", "B'D & BATT"));
        kill(pid, SIGTERM);
        EXPECT_EQ(wait_exit(pid, 30), 1);
    }
    // told before the process ended: nothing of the station runs any more
    EXPECT_EQ(psql(pg, "SELECT stopped_utc IS NOT NULL FROM stations WHERE id = 'line4-st1'"), "t");
    EXPECT_EQ(psql(pg, "SELECT verdict FROM runs WHERE station = 'line4-st1'"), "aborted");
    std::string err;
    auto src = records::open_source(pg.conninfo, err);
    ASSERT_TRUE(src) << err;
    std::string tiles;
    ASSERT_TRUE(records::line_json(*src, wall_ms(), "line4-st1", tiles, err)) << err;
    EXPECT_EQ(tiles.find("\"stopped\":null"), std::string::npos) << tiles;
    EXPECT_NE(tiles.find("\"stopped\":\""), std::string::npos) << tiles;
    src.reset();
    // started again, it is running again
    {
        KeyFifo keys(dir.file("keys"));
        pid = spawn_program(built_program("kvbstation"), args, dir.file("out2"));
        keys.send("Enter\n");
        EXPECT_TRUE(wait_for_answer(
            pg, "SELECT stopped_utc IS NULL FROM stations WHERE id = 'line4-st1'", "t"));
        kill(pid, SIGTERM);
        EXPECT_EQ(wait_exit(pid, 30), 1);
    }
}
