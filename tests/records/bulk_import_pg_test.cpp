// kvb-records import into a line's server that holds no run yet: the rows copied in with the
// days' figures' and cells' triggers off, what they keep counted at the end in one pass. The
// figures and cells are those the stations' own sends leave run by run; the server's triggers,
// indexes and references are as before; the line server hears of it at the commit; and a run
// the server refuses undoes the import whole.
#include "../support/day_figures.h"
#include "../support/days_kept.h"
#include "records/export.h"
#include "records/import.h"
#include "records/pg_store.h"
#include "support/pg_exec.h"
#include "support/pg_server.h"
#include "support/process.h"
#include "support/temp_cwd.h"
#include <gtest/gtest.h>
#include <map>

namespace {

// The answer of a statement of one column.
std::vector<std::string> rows(records::PgStore &pg, const std::string &sql) {
    std::vector<std::string> out;
    auto c = pg.query(sql, {});
    while (c->next()) out.push_back(c->text(0));
    EXPECT_FALSE(c->failed()) << c->error;
    pg.end_read();
    return out;
}

// What the server is made of beyond its rows, and the counts of the histograms' cells a group.
const char *const SCHEMA_SQL =
    "SELECT c.relname || ' ' || t.tgname || ' ' || t.tgenabled::text FROM pg_trigger t JOIN "
    "pg_class "
    "c ON c.oid = t.tgrelid WHERE NOT t.tgisinternal UNION ALL SELECT indexdef FROM pg_indexes "
    "WHERE schemaname = 'public' UNION ALL SELECT conname || ' ' || pg_get_constraintdef(oid) "
    "FROM pg_constraint WHERE connamespace = 'public'::regnamespace ORDER BY 1";
const char *const CELLS_SQL =
    "SELECT day || ' ' || station || ' ' || procedure || ' ' || name || ' ' || sum(n) FROM "
    "measurement_cells GROUP BY day, station, procedure, name UNION ALL SELECT day || ' ' || "
    "station || ' ' || procedure || ' ' || sum(n) FROM duration_cells GROUP BY day, station, "
    "procedure ORDER BY 1";

std::map<std::string, std::string> runs_as_json(records::Source &s) {
    std::map<std::string, std::string> out;
    std::string err;
    EXPECT_TRUE(records::for_each_run(
        s, {}, [&](const records::Run &r) { out[r.uuid] = records::run_json(r); }, err))
        << err;
    s.end_read();
    return out;
}

struct BulkServer : ::testing::Test {
    TempCwd cwd;
    PgServer server;
    std::string by_run_conninfo = server.conninfo, bulk_conninfo;
    void SetUp() override {
        std::string err;
        ASSERT_TRUE(pg_exec(server.conninfo, "CREATE DATABASE bulk", err)) << err;
        bulk_conninfo = server.conninfo;
        bulk_conninfo.replace(bulk_conninfo.find("dbname=postgres"), 15, "dbname=bulk");
    }
    std::unique_ptr<records::PgStore> connect(const std::string &conninfo) {
        std::string err;
        auto pg = records::PgStore::connect(conninfo, err);
        EXPECT_TRUE(pg && pg->ensure_schema(err)) << err;
        return pg;
    }
};

} // namespace

TEST_F(BulkServer, TheFiguresAndCellsAreThoseOfTheRunByRunSendsAndTheLineServerHearsOfIt) {
    std::vector<records::Run> runs = testsupport::line_runs(300);
    records::Run again = runs[5]; // the same run sent again in another form
    again.verdict = again.verdict == records::PASS ? records::FAIL : records::PASS;
    again.started = records::stamp_of(again.started.ms + 86400000LL);
    again.measurements.at(0).value = 171.25;
    runs.push_back(again);
    runs[9].exchange.trace = "0 serial tx 02 0f 01 01 ec\n"; // a run with its exchange
    auto by_run = connect(by_run_conninfo);
    ASSERT_TRUE(by_run);
    std::string err;
    for (const records::Run &r : runs) ASSERT_TRUE(by_run->push_run(r, err)) << err;

    auto bulk = connect(bulk_conninfo);
    auto listener = connect(bulk_conninfo);
    ASSERT_TRUE(bulk && listener);
    ASSERT_TRUE(listener->listen(err)) << err;
    records::Importer in(*bulk);
    ASSERT_TRUE(in.start(err)) << err;
    for (const records::Run &r : runs) ASSERT_TRUE(in.take(r, err)) << err;
    EXPECT_FALSE(listener->wait_notice(0)); // nothing committed yet
    ASSERT_TRUE(in.finish(err)) << err;
    EXPECT_EQ(in.counts().added, 300);
    EXPECT_EQ(in.counts().replaced, 1);
    EXPECT_TRUE(listener->wait_notice(30000)); // the commit is told on the line's channel

    EXPECT_EQ(runs_as_json(*bulk), runs_as_json(*by_run));
    const std::vector<std::string> want = testsupport::days_kept(*by_run);
    ASSERT_GT(want.size(), 30u);
    EXPECT_EQ(testsupport::days_kept(*bulk), want);
    EXPECT_EQ(rows(*bulk, CELLS_SQL), rows(*by_run, CELLS_SQL));
    EXPECT_EQ(rows(*bulk, SCHEMA_SQL), rows(*by_run, SCHEMA_SQL));
    const char *readings = "SELECT run_uuid || seq || station || started_utc FROM measurements "
                           "ORDER BY 1";
    EXPECT_EQ(rows(*bulk, readings), rows(*by_run, readings));

    // the sends after it keep the figures as the triggers do
    records::Run late = testsupport::sample_run(900, 3, 4);
    late.board_id = "KVB-3";
    records::Run changed = runs[12];
    changed.verdict = records::FAIL;
    for (const records::Run &r : {late, changed}) {
        ASSERT_TRUE(bulk->push_run(r, err)) << err;
        ASSERT_TRUE(by_run->push_run(r, err)) << err;
    }
    EXPECT_EQ(testsupport::days_kept(*bulk), testsupport::days_kept(*by_run));
    EXPECT_EQ(rows(*bulk, CELLS_SQL), rows(*by_run, CELLS_SQL));
}

// A run the server refuses (a rule of the line's own, a trigger the import keeps) undoes the
// import whole: no run, no figure, the triggers on, the indexes there, the command saying so.
TEST_F(BulkServer, ARunRefusedUndoesTheWholeImportAndLeavesTheServerAsItWas) {
    const std::vector<records::Run> runs = testsupport::line_runs(60);
    {
        records::OpenFault fault;
        std::string err;
        auto old = records::SqliteStore::open("old.db", {}, fault, err);
        ASSERT_TRUE(old) << err;
        for (const records::Run &r : runs) ASSERT_TRUE(old->finish_run(r)) << old->last_error();
    }
    auto bulk = connect(bulk_conninfo);
    ASSERT_TRUE(bulk);
    std::string err;
    ASSERT_TRUE(pg_exec(bulk_conninfo,
                        "CREATE FUNCTION line_refuses() RETURNS trigger LANGUAGE plpgsql AS $$ "
                        "BEGIN IF NEW.uuid = '" +
                            runs[40].uuid +
                            "' THEN RAISE EXCEPTION 'refused by the line'; END IF; RETURN NEW; "
                            "END $$; CREATE TRIGGER line_refuses BEFORE INSERT ON runs FOR EACH "
                            "ROW EXECUTE FUNCTION line_refuses()",
                        err))
        << err;
    const std::vector<std::string> before = rows(*bulk, SCHEMA_SQL);
    ProcResult r =
        run_program(built_program("kvb-records"), {"--db", bulk_conninfo, "import", "old.db"}, 120);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("refused by the line"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("undone whole"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("0 runs added"), std::string::npos) << r.out;
    EXPECT_EQ(rows(*bulk, SCHEMA_SQL), before);
    for (const char *table : {"runs", "steps", "measurements", "run_days", "step_days",
                              "measurement_days", "measurement_cells", "duration_cells"})
        EXPECT_EQ(rows(*bulk, std::string("SELECT count(*) FROM ") + table),
                  std::vector<std::string>{"0"})
            << table;
}

// A role that does not own the tables may not turn their triggers off: the import goes run by
// run then, each run its own transaction, with the figures the triggers keep.
TEST_F(BulkServer, ARoleThatDoesNotOwnTheTablesImportsRunByRun) {
    auto owner = connect(bulk_conninfo); // the tables made by their owner
    ASSERT_TRUE(owner);
    std::string err;
    ASSERT_TRUE(pg_exec(bulk_conninfo,
                        "CREATE ROLE clerk LOGIN; GRANT SELECT, INSERT, UPDATE, DELETE ON ALL "
                        "TABLES IN SCHEMA public TO clerk",
                        err))
        << err;
    std::string clerk_conninfo = bulk_conninfo;
    clerk_conninfo.replace(clerk_conninfo.find("user="), std::string::npos, "user=clerk");
    auto clerk = records::PgStore::connect(clerk_conninfo, err);
    ASSERT_TRUE(clerk) << err;
    const std::vector<records::Run> runs = testsupport::line_runs(40);
    records::Importer in(*clerk);
    ASSERT_TRUE(in.start(err)) << err;
    for (const records::Run &r : runs) ASSERT_TRUE(in.take(r, err)) << err;
    ASSERT_TRUE(in.finish(err)) << err;
    EXPECT_EQ(in.counts().added, 40);
    EXPECT_EQ(rows(*owner, "SELECT count(*) FROM runs"), std::vector<std::string>{"40"});
    EXPECT_EQ(testsupport::kept_days(*owner), testsupport::counted_days(runs));
    EXPECT_TRUE(clerk->bulk_refused());
}
