// kvb-records import: the runs of another records.db or of export's JSON Lines brought into a
// records.db, each run once, with the days' figures the database keeps agreeing with its rows.
#include "../support/days_kept.h"
#include "../support/records_sample.h"
#include "records/exchange.h"
#include "records/export.h"
#include "records/import.h"
#include "records/sqlite_store.h"
#include "support/process.h"
#include "support/temp_cwd.h"
#include <gtest/gtest.h>
#include <map>
#include <sqlite3.h>

namespace {

std::unique_ptr<records::SqliteStore> open_db(const std::string &path) {
    records::OpenFault fault;
    std::string err;
    auto s = records::SqliteStore::open(path, {}, fault, err);
    EXPECT_TRUE(s) << err;
    return s;
}

// Rows of a statement, one text a row, its columns joined by '|'.
std::vector<std::string> rows(records::SqliteStore &s, const std::string &sql, int columns) {
    std::vector<std::string> out;
    auto c = s.query(sql, {});
    while (c->next()) {
        std::string row;
        for (int i = 0; i < columns; ++i) row += (i ? "|" : "") + c->text(i);
        out.push_back(row);
    }
    EXPECT_FALSE(c->failed()) << c->error;
    return out;
}

// The days' figures against the rows they are made of: runs a day, station and procedure, and
// readings a day, station and name.
void expect_figures_are_the_rows(records::SqliteStore &s) {
    EXPECT_EQ(rows(s,
                   "SELECT day, station, procedure, runs, aborted FROM run_days WHERE runs > 0 "
                   "ORDER BY 1, 2, 3",
                   5),
              rows(s,
                   "SELECT substr(started_utc, 1, 10), station, procedure, count(*), "
                   "sum(verdict = 'aborted') FROM runs GROUP BY 1, 2, 3 ORDER BY 1, 2, 3",
                   5));
    EXPECT_EQ(rows(s,
                   "SELECT day, station, name, sum(n) FROM measurement_days GROUP BY 1, 2, 3 "
                   "HAVING sum(n) > 0 ORDER BY 1, 2, 3",
                   4),
              rows(s,
                   "SELECT substr(started_utc, 1, 10), station, name, count(value) FROM "
                   "measurements GROUP BY 1, 2, 3 HAVING count(value) > 0 ORDER BY 1, 2, 3",
                   4));
}

std::map<std::string, std::string> runs_as_json(records::SqliteStore &s) {
    std::map<std::string, std::string> out;
    std::string err;
    EXPECT_TRUE(records::for_each_run(
        s, {}, [&](const records::Run &r) { out[r.uuid] = records::run_json(r); }, err))
        << err;
    return out;
}

// The source holds runs 0..5 as made up, run 1 changed (what a resend would bring), and one
// run still running; the target already holds runs 0 and 1 as made up and run 9.
struct ImportFixture : ::testing::Test {
    TempCwd cwd;
    std::unique_ptr<records::SqliteStore> source = open_db("old.db");
    std::unique_ptr<records::SqliteStore> target = open_db("records.db");
    records::Run changed = testsupport::sample_run(1);
    std::string running_uuid;
    void SetUp() override {
        for (uint64_t i : {0, 2, 3, 4, 5})
            ASSERT_TRUE(source->finish_run(testsupport::sample_run(i)));
        changed.verdict = changed.verdict == records::PASS ? records::FAIL : records::PASS;
        changed.measurements.at(0).value = 123.5;
        changed.exchange.trace = "0 serial tx 02 0f 01 01 ec\n";
        ASSERT_TRUE(source->finish_run(changed));
        records::Run open = testsupport::sample_run(6);
        open.verdict = records::RUNNING;
        running_uuid = open.uuid;
        ASSERT_TRUE(source->begin_run(open));
        for (uint64_t i : {0, 1, 9}) ASSERT_TRUE(target->finish_run(testsupport::sample_run(i)));
    }
};

TEST_F(ImportFixture, EachRunOnceTheSameSkippedAChangedOneReplacedAndTheFiguresAreTheRows) {
    enum Kind { DATABASE, JSON_LINES };
    for (Kind kind : {DATABASE, JSON_LINES}) {
        SCOPED_TRACE(kind == DATABASE ? "from a records.db" : "from JSON Lines");
        if (kind == JSON_LINES) {
            std::remove("records.db");
            std::remove("records.db-wal");
            std::remove("records.db-shm");
            target = open_db("records.db");
            for (uint64_t i : {0, 1, 9})
                ASSERT_TRUE(target->finish_run(testsupport::sample_run(i)));
        }
        std::string err;
        std::FILE *jsonl = nullptr;
        if (kind == JSON_LINES) {
            jsonl = std::fopen("old.jsonl", "w+");
            ASSERT_TRUE(records::export_jsonl(*source, {}, jsonl, err)) << err;
            std::rewind(jsonl);
        }
        for (int pass = 1; pass <= 2; ++pass) {
            SCOPED_TRACE("import number " + std::to_string(pass));
            records::Importer in(*target);
            ASSERT_TRUE(in.start(err)) << err;
            if (jsonl) std::rewind(jsonl);
            ASSERT_TRUE(kind == DATABASE ? in.from_source(*source, err)
                                         : in.from_jsonl(jsonl, "old.jsonl", err))
                << err;
            ASSERT_TRUE(in.finish(err)) << err;
            const records::ImportCounts &n = in.counts();
            // the first import adds 2..5 and replaces 1; the second finds each as it is
            EXPECT_EQ(n.added, pass == 1 ? 4 : 0);
            EXPECT_EQ(n.replaced, pass == 1 ? 1 : 0);
            EXPECT_EQ(n.skipped, pass == 1 ? 1 : 6);
            EXPECT_EQ(n.running, 1);
            std::map<std::string, std::string> want = runs_as_json(*source);
            want.erase(running_uuid);
            want[testsupport::sample_run(9).uuid] = records::run_json(testsupport::sample_run(9));
            EXPECT_EQ(runs_as_json(*target), want);
            expect_figures_are_the_rows(*target);
        }
        records::Exchange x;
        const bool has_exchange = records::load_exchange(*target, changed.uuid, x, err);
        EXPECT_EQ(has_exchange, kind == DATABASE) << err; // JSON Lines carry no exchange
        if (has_exchange) {
            EXPECT_EQ(x.trace, changed.exchange.trace);
        }
        if (jsonl) std::fclose(jsonl);
    }
}

// What the command says, and a line it cannot read named by its number, after the lines
// before it were taken.
TEST_F(ImportFixture, TheCommandCountsWhatItDidAndNamesTheLineItCannotRead) {
    std::string err;
    std::FILE *f = std::fopen("old.jsonl", "w");
    ASSERT_TRUE(records::export_jsonl(*source, {}, f, err)) << err;
    std::fputs("{\"uuid\": \"not a uuid\"\n", f);
    std::fclose(f);
    target.reset();
    ProcResult r = run_program(built_program("kvb-records"),
                               {"--db", "records.db", "import", "old.jsonl"}, 60);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("old.jsonl, line 8: "), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("4 runs added, 1 replaced, 1 already there"), std::string::npos) << r.out;
    target = open_db("records.db");
    EXPECT_EQ(runs_as_json(*target).size(), 7u);
    expect_figures_are_the_rows(*target);

    r = run_program(built_program("kvb-records"), {"--db", "records.db", "import", "old.db"}, 60);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("0 runs added, 1 replaced, 5 already there, 1 still running left out"),
              std::string::npos)
        << r.out; // the exchange of the changed run is what JSON Lines could not bring
}

// A line of export read back gives the run it was written from, whatever its texts hold.
TEST(RunFromJson, ReadsBackWhatExportWrote) {
    records::Run r = testsupport::sample_run(3);
    r.board_id = "KVB \"7\" \\ /";
    r.result_file = "written";
    r.hw_version = std::string("MVT\x01\xb0\xa1", 6); // a control byte and EUC-KR bytes
    r.measurements.at(0).value.reset();
    r.measurements.at(0).reply = "+9.9E37\r";
    r.measurements.at(1).low.reset();
    r.steps.at(0).duration_s.reset();
    records::Run back;
    std::string err;
    ASSERT_TRUE(records::run_from_json(records::run_json(r), back, err)) << err;
    EXPECT_EQ(records::run_json(back), records::run_json(r));
    EXPECT_EQ(back.hw_version, r.hw_version);

    const struct {
        const char *line, *error;
    } bad[] = {
        {"", "a value missing"},
        {"[1]", "the line is no object"},
        {"{\"uuid\": 5}", "field 'uuid' wants a string"},
        {"{\"uuid\": \"x\"", "',' or '}' missing"},
    };
    for (const auto &b : bad) {
        EXPECT_FALSE(records::run_from_json(b.line, back, err)) << b.line;
        EXPECT_NE(err.find(b.error), std::string::npos) << b.line << ": " << err;
    }
}

} // namespace

namespace {

// What the database is made of beyond its rows: its tables, indexes and triggers.
std::vector<std::string> schema_of(records::SqliteStore &s) {
    return rows(s, "SELECT type, name, sql FROM sqlite_master ORDER BY 1, 2", 3);
}

} // namespace

// Into a database that holds no run yet an import counts the days' figures once, at its end
// (the triggers and indexes left out meanwhile): they are the figures the station's own writes
// leave run by run, a run replaced within the import too; the database is made as a fresh one
// after, and its triggers keep the figures of the runs written after the import.
TEST(BulkImport, TheDaysFiguresAreThoseTheRunByRunWritesLeave) {
    TempCwd cwd;
    std::vector<records::Run> runs = testsupport::line_runs(400);
    records::Run again = runs[5]; // the same run sent again in another form
    again.verdict = again.verdict == records::PASS ? records::FAIL : records::PASS;
    again.started = records::stamp_of(again.started.ms + 86400000LL);
    again.measurements.at(0).value = 171.25;
    runs.push_back(again);
    auto by_run = open_db("by_run.db");
    for (const records::Run &r : runs) ASSERT_TRUE(by_run->finish_run(r)) << by_run->last_error();

    std::string err;
    std::FILE *f = std::fopen("runs.jsonl", "w");
    for (const records::Run &r : runs) std::fprintf(f, "%s\n", records::run_json(r).c_str());
    std::fclose(f);
    auto bulk = open_db("bulk.db");
    records::Importer in(*bulk);
    ASSERT_TRUE(in.start(err)) << err;
    f = std::fopen("runs.jsonl", "r");
    ASSERT_TRUE(in.from_jsonl(f, "runs.jsonl", err)) << err;
    std::fclose(f);
    ASSERT_TRUE(in.finish(err)) << err;
    EXPECT_EQ(in.counts().added, 400);
    EXPECT_EQ(in.counts().replaced, 1);

    EXPECT_EQ(runs_as_json(*bulk), runs_as_json(*by_run));
    const std::vector<std::string> want = testsupport::days_kept(*by_run);
    ASSERT_GT(want.size(), 30u);
    EXPECT_EQ(testsupport::days_kept(*bulk), want);
    expect_figures_are_the_rows(*bulk);
    EXPECT_EQ(schema_of(*bulk), schema_of(*by_run));
    // a reading's station and start, which the days group by, as the trigger fills them in
    EXPECT_EQ(rows(*bulk,
                   "SELECT run_uuid, seq, station, started_utc FROM measurements ORDER BY 1, 2", 4),
              rows(*by_run,
                   "SELECT run_uuid, seq, station, started_utc FROM measurements ORDER BY 1, 2",
                   4));
    EXPECT_EQ(rows(*bulk, "SELECT uuid FROM outbox ORDER BY 1", 1).size(), 400u);

    // the runs after: a new one of a board already tested, one written again
    records::Run late = testsupport::sample_run(900, 3, 4);
    late.board_id = "KVB-3";
    records::Run changed = runs[12];
    changed.verdict = records::FAIL;
    for (const records::Run &r : {late, changed}) {
        ASSERT_TRUE(bulk->finish_run(r)) << bulk->last_error();
        ASSERT_TRUE(by_run->finish_run(r)) << by_run->last_error();
    }
    EXPECT_EQ(testsupport::days_kept(*bulk), testsupport::days_kept(*by_run));
}

// A run the database refuses in the middle of an import into an empty one undoes the import
// whole: no run in, no figure, the triggers and indexes there as before, the command saying so.
TEST(BulkImport, ARunRefusedUndoesTheWholeImportAndLeavesTheDatabaseAsItWas) {
    TempCwd cwd;
    {
        auto source = open_db("old.db");
        for (const records::Run &r : testsupport::line_runs(50)) ASSERT_TRUE(source->finish_run(r));
    }
    const std::string refused = testsupport::line_runs(50)[20].uuid;
    open_db("records.db").reset();
    {
        // a rule of the line's own, which the import keeps: it refuses one run
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open("records.db", &db), SQLITE_OK);
        const std::string sql = "CREATE TRIGGER line_refuses BEFORE INSERT ON runs WHEN "
                                "NEW.uuid = '" +
                                refused + "' BEGIN SELECT RAISE(ABORT, 'refused by the line'); END";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    const std::vector<std::string> before = schema_of(*open_db("records.db"));
    ProcResult r =
        run_program(built_program("kvb-records"), {"--db", "records.db", "import", "old.db"}, 60);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("refused by the line"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("undone whole"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("0 runs added"), std::string::npos) << r.out;
    auto target = open_db("records.db");
    EXPECT_EQ(schema_of(*target), before);
    for (const char *table :
         {"runs", "steps", "measurements", "outbox", "run_days", "step_days", "measurement_days"})
        EXPECT_EQ(rows(*target, std::string("SELECT count(*) FROM ") + table, 1),
                  std::vector<std::string>{"0"})
            << table;
}

// The exchanges of a source are read beside its runs, in one pass: each run brings its own
// (every third run has one, of its own bytes), a run without one brings none, and the exchange
// of the run still running, which is not imported, is passed over.
TEST(BulkImport, EachRunBringsItsOwnExchange) {
    TempCwd cwd;
    auto source = open_db("old.db");
    std::map<std::string, records::Exchange> kept;
    for (uint64_t i = 0; i < 60; ++i) {
        records::Run r = testsupport::sample_run(i);
        if (i % 3 == 0) {
            r.exchange.trace = "0 serial tx 02 0f 01 01 " + std::to_string(i) + "\n";
            r.exchange.config = "config of run " + std::to_string(i);
            r.exchange.calfile = std::string("cal\0", 4) + std::to_string(i);
            r.exchange.day_record = "day " + std::to_string(i);
            kept[r.uuid] = r.exchange;
        }
        if (i == 30) {
            r.verdict = records::RUNNING;
            kept.erase(r.uuid);
        }
        ASSERT_TRUE(source->finish_run(r)) << source->last_error();
    }
    auto target = open_db("records.db");
    records::Importer in(*target);
    std::string err;
    ASSERT_TRUE(in.start(err)) << err;
    ASSERT_TRUE(in.from_source(*source, err)) << err;
    ASSERT_TRUE(in.finish(err)) << err;
    EXPECT_EQ(in.counts().added, 59);
    EXPECT_EQ(in.counts().running, 1);
    size_t with = 0;
    for (uint64_t i = 0; i < 60; ++i) {
        const std::string uuid = testsupport::sample_run(i).uuid;
        SCOPED_TRACE("run " + std::to_string(i));
        records::Exchange x;
        const bool has = records::load_exchange(*target, uuid, x, err);
        auto want = kept.find(uuid);
        ASSERT_EQ(has, want != kept.end()) << err;
        if (!has) continue;
        ++with;
        EXPECT_EQ(x.trace, want->second.trace);
        EXPECT_EQ(x.config, want->second.config);
        EXPECT_EQ(x.calfile, want->second.calfile);
        EXPECT_EQ(x.day_record, want->second.day_record);
    }
    EXPECT_EQ(with, 19u);
}
