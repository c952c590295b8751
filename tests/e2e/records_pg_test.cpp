// The station with a line server: kvbstation --records pointing at a real PostgreSQL server
// (started here, a Unix socket only) sends the settings change of its start-up dialog there,
// and kvb-records reads it back from the server.
#include "support/headless_station.h"
#include "support/pg_server.h"
#include <gtest/gtest.h>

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
