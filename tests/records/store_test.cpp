// The SQLite journal: what goes in comes back value for value, the schema is migrated, a run
// that never ended is marked aborted at the next open, and files that are not records
// databases are refused, left exactly as they were and with nothing of them left open.
#include "../support/records_sample.h"
#include "records/export.h"
#include "records/open_source.h"
#include "records/schema.h"
#include "records/sqlite_store.h"
#include "support/process.h"
#include "support/temp_cwd.h"
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <sqlite3.h>

using records::OpenFault;
using records::SqliteStore;

namespace {

// Creating is tied to writing: a writing open makes a file that is missing, a read-only open
// refuses it. That is why missing.db further down is tried read-only alone. On a refusal the
// result is null, fault holds the kind and err the text.
std::unique_ptr<SqliteStore> open_store(const std::string &path, OpenFault &fault, std::string &err,
                                        bool read_only = false) {
    records::OpenOptions o;
    o.read_only = read_only;
    o.create = !read_only;
    return SqliteStore::open(path, o, fault, err);
}

// The EXPECT records a failed open, but null still goes back to the caller: gtest's ASSERT macros
// return without a value, so a helper that returns something cannot use them.
std::unique_ptr<SqliteStore> must_open(const std::string &path) {
    OpenFault fault;
    std::string err;
    auto s = open_store(path, fault, err);
    EXPECT_TRUE(s) << err;
    return s;
}

// A new field of Run needs a line here, or a store that drops it passes unnoticed. The operator's
// waits are not compared here; their test compares the two runs as JSON instead. The ASSERTs on
// the sizes keep the loops from indexing past the shorter list, but they end this helper only, and
// the calling test goes on.
void expect_same(const records::Run &a, const records::Run &b) {
    EXPECT_EQ(a.uuid, b.uuid);
    EXPECT_EQ(a.station, b.station);
    EXPECT_EQ(a.procedure, b.procedure);
    EXPECT_EQ(a.started.utc, b.started.utc);
    EXPECT_EQ(a.started.local, b.started.local);
    EXPECT_EQ(a.ended.utc, b.ended.utc);
    EXPECT_EQ(a.ended.local, b.ended.local);
    // This allows the few last bits of difference that gtest's DOUBLE_EQ does; the measured values
    // below have to be exactly equal.
    EXPECT_DOUBLE_EQ(a.duration_s, b.duration_s);
    EXPECT_EQ(a.jig_mode, b.jig_mode);
    EXPECT_EQ(a.attempts, b.attempts);
    EXPECT_EQ(a.hw_version, b.hw_version);
    EXPECT_EQ(a.verdict, b.verdict);
    ASSERT_EQ(a.steps.size(), b.steps.size());
    for (size_t i = 0; i < a.steps.size(); ++i) {
        EXPECT_EQ(a.steps[i].name, b.steps[i].name);
        EXPECT_EQ(a.steps[i].verdict, b.steps[i].verdict);
        EXPECT_EQ(a.steps[i].at_utc, b.steps[i].at_utc);
        EXPECT_EQ(a.steps[i].attempt, b.steps[i].attempt);
        EXPECT_EQ(a.steps[i].started_utc, b.steps[i].started_utc);
        // An optional without a value equals only another without one, so a missing duration that
        // came back as 0 would fail here. The same goes for value, low and high of the
        // measurements.
        EXPECT_EQ(a.steps[i].duration_s, b.steps[i].duration_s);
        EXPECT_EQ(a.steps[i].failure, b.steps[i].failure);
    }
    ASSERT_EQ(a.result_lines.size(), b.result_lines.size());
    for (size_t i = 0; i < a.result_lines.size(); ++i) {
        EXPECT_EQ(a.result_lines[i].text, b.result_lines[i].text);
        EXPECT_EQ(a.result_lines[i].verdict, b.result_lines[i].verdict);
    }
    EXPECT_EQ(a.result_file, b.result_file);
    ASSERT_EQ(a.measurements.size(), b.measurements.size());
    for (size_t i = 0; i < a.measurements.size(); ++i) {
        const auto &x = a.measurements[i], &y = b.measurements[i];
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.value, y.value) << x.name; // bit for bit
        EXPECT_EQ(x.unit, y.unit);
        EXPECT_EQ(x.low, y.low);
        EXPECT_EQ(x.high, y.high);
        EXPECT_EQ(x.verdict, y.verdict);
        EXPECT_EQ(x.attempt, y.attempt);
        EXPECT_EQ(x.single, y.single);
        EXPECT_EQ(x.reply, y.reply);
    }
}

// Descriptors this process has open.
int open_descriptors() {
    // The directory iterator holds a descriptor of its own while it counts, so the number is one
    // too high each time. Only the difference between two calls means something. Reading /proc
    // ties this to Linux.
    int n = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

// An empty string leaves that criterion out and a limit of -1 sets no bound, so a case names only
// what it tests.
records::Filter filter(std::string procedure, std::string verdict, std::string station,
                       std::string since, std::string until, long limit = -1) {
    records::Filter f;
    f.procedure = procedure;
    f.verdict = verdict;
    f.station = station;
    f.since = since;
    f.until = until;
    f.limit = limit;
    return f;
}

} // namespace

TEST(RecordsStore, RunsComeBackValueForValueIncludingOpenLimits) {
    // The database names in these tests are relative, so they depend on this directory being
    // current. It is declared before the store, and locals are destroyed in reverse order, so the
    // store closes its file first.
    TempCwd cwd;
    auto s = must_open("records.db");
    ASSERT_TRUE(s);
    for (uint64_t i : {1u, 7u, 42u}) { // a board test, a sleep test (open baseline window), ...
        records::Run r = testsupport::sample_run(i);
        // Quotes, a comma and letters outside ASCII: the text has to survive as bytes, with
        // nothing escaped, cut or converted on the way.
        r.hw_version = "MVT1.100 \"quoted\", ünïcode";
        ASSERT_TRUE(s->finish_run(r)) << s->last_error();
        records::Run back;
        std::string err;
        ASSERT_TRUE(records::load_run(*s, r.uuid, back, err)) << err;
        expect_same(r, back);
    }
    records::Run r = testsupport::sample_run(5);
    records::Measurement m;
    m.name = "baseline";
    // In doubles this sum is 0.30000000000000004, not 0.3, so a store that rounded the value when
    // writing it would be caught.
    m.value = 0.1 + 0.2;
    m.unit = "A";
    m.verdict = "pass";
    r.measurements.push_back(m); // no window
    // The same object is used again, so the name and the unit stay: the run ends up with two
    // measurements called baseline, and both have to come back, in this order. The second has no
    // value, and its reply text tells why.
    m.value.reset();
    m.reply = "nan";
    m.single = true;
    m.verdict = "fail";
    r.measurements.push_back(m); // a reply that was no reading
    // The trailing spaces belong to the line and must not be trimmed.
    r.result_lines = {{"Battery1 Icon OFF    [160]  ", "pass"}, {"Save Battery code", "fail"}};
    r.result_file = "written";
    ASSERT_TRUE(s->finish_run(r));
    ASSERT_TRUE(s->finish_run(r)); // written again: still one run, its rows not doubled
    records::Run back;
    std::string err;
    ASSERT_TRUE(records::load_run(*s, r.uuid, back, err));
    expect_same(r, back);
    EXPECT_FALSE(back.measurements.back().value.has_value());
    EXPECT_FALSE(back.measurements.back().low.has_value());
    // Three runs from the loop and this one make 4; the second finish_run of the same uuid adds no
    // second entry to the queue.
    EXPECT_EQ(s->pending_count(), 4);
}

// With a write-ahead log and synchronous at FULL, SQLite syncs the log at each commit, so a run
// reported as written is still there after a power cut. A lower setting would pass the other tests
// and lose that.
TEST(RecordsStore, WalJournalFullSyncAndTheCurrentSchemaVersion) {
    TempCwd cwd;
    auto s = must_open("records.db");
    ASSERT_TRUE(s);
    // The question has to go through the store's own connection: synchronous is a setting of the
    // connection and is not kept in the file, so a second handle would answer with its own
    // default.
    auto q = [&](const char *sql) {
        auto c = s->query(sql, {});
        return c->next() ? c->text(0) : std::string("?");
    };
    EXPECT_EQ(q("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(q("PRAGMA synchronous"), "2"); // FULL
    EXPECT_EQ(s->user_version(), records::journal_version());
    EXPECT_EQ(s->integrity_check(), "ok");
}

TEST(RecordsStore, AnUnfinishedRunIsMarkedAbortedAtTheNextOpenAndQueued) {
    TempCwd cwd;
    records::Run open_run = testsupport::sample_run(3), done = testsupport::sample_run(4);
    {
        auto s = must_open("records.db");
        // The run is begun and then left: the store closes at the end of the block with no
        // finish_run, which leaves the journal as a station cut off in the middle would.
        ASSERT_TRUE(s->begin_run(open_run));
        ASSERT_TRUE(s->finish_run(done));
        EXPECT_EQ(s->pending_count(), 1); // a running run is not sent
    }
    auto s = must_open("records.db");
    // Marking is a call of its own, made after the open, and returns how many runs it changed. The
    // second call finds none still running and returns 0, so repeating it does no harm and
    // finished runs are not touched.
    EXPECT_EQ(s->mark_aborted(), 1);
    EXPECT_EQ(s->mark_aborted(), 0);
    records::Run back;
    std::string err;
    ASSERT_TRUE(records::load_run(*s, open_run.uuid, back, err));
    EXPECT_EQ(back.verdict, "aborted");
    // Only begin_run wrote this run and nothing recorded its progress, so there are no steps to
    // bring back.
    EXPECT_TRUE(back.steps.empty());
    ASSERT_TRUE(records::load_run(*s, done.uuid, back, err));
    EXPECT_EQ(back.verdict, done.verdict);
    // The finished run was queued before; marking the other one aborted queued it too, which makes
    // 1 + 1 = 2.
    EXPECT_EQ(s->pending_count(), 2);
}

// records.db as a station of version 12 left it, with a run: opened by this one it is migrated
// (the operator's waits added, the run kept), and a run's waits - one ended, one the run was
// cut short in - come back as written, in its JSON and in kvb-records show.
TEST(RecordsStore, AJournalOfVersionTwelveIsMigratedAndKeepsTheOperatorsWaits) {
    TempCwd cwd;
    const records::Run old_run = testsupport::sample_run(12);
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open("records.db", &db), SQLITE_OK);
        // The file is built from the migrations themselves, stopping one short of the version that
        // added the waits. The step to version v is at index v - 1, so with a since of 13 the loop
        // runs v from 1 to 12 and uses entries 0 to 11.
        for (int v = 1; v <= records::OPERATOR_WAITS.since - 1; ++v) {
            // The version number is set inside the same transaction as its step, so the tables and
            // the number change together or not at all.
            const std::string sql = std::string("BEGIN;\n") +
                                    records::SQLITE_MIGRATIONS[v - 1].sql +
                                    "PRAGMA user_version=" + std::to_string(v) + ";\nCOMMIT;";
            char *msg = nullptr;
            ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << msg;
        }
        sqlite3_close(db);
    }
    {
        records::OpenFault fault;
        std::string err;
        records::OpenOptions keep_version;
        // A writing open would migrate the file here and leave the open further down nothing to
        // prove. Reading only, the old version can be checked first.
        keep_version.read_only = true;
        auto old = records::SqliteStore::open("records.db", keep_version, fault, err);
        ASSERT_TRUE(old) << err;
        EXPECT_EQ(old->records_version(), records::OPERATOR_WAITS.since - 1);
    }
    auto s = must_open("records.db");
    // Two pairs of numbers are in use: records_version goes with schema_version, and user_version
    // with journal_version. Keep each with its partner when changing these checks.
    EXPECT_EQ(s->records_version(), records::schema_version());
    // This is the run without waits, for the checks at the end: its list has to load empty and its
    // JSON has to lack the key.
    ASSERT_TRUE(s->finish_run(old_run)) << s->last_error();
    records::Run r = testsupport::sample_run(13);
    // Two kinds of wait: the first ended, 10:00:01 to 10:00:41, which is its 40 s; the second has
    // an empty end and no duration, which is how a wait the run was cut short in is kept.
    r.waits = {{.box = "insert set",
                .attempt = 1,
                .started_utc = "2026-01-05T10:00:01.000Z",
                .ended_utc = "2026-01-05T10:00:41.000Z",
                .duration_s = 40.0,
                .started_ms = 0,
                .ended_ms = 0},
               {.box = "FAIL.. Write RTC setting to handset",
                .attempt = 2,
                .started_utc = "2026-01-05T10:01:00.000Z",
                .ended_utc = "",
                .duration_s = std::nullopt,
                .started_ms = 0,
                .ended_ms = 0}};
    // The same r goes first to progress_run and later to finish_run. The first keeps it in the
    // journal as running, with its steps, but out of the queue, so the 1 pending is old_run. The
    // second writes it over with its own verdict.
    ASSERT_TRUE(s->progress_run(r)) << s->last_error();
    EXPECT_EQ(s->pending_count(), 1) << "the open run is not queued";
    records::Run back;
    std::string err;
    ASSERT_TRUE(records::load_run(*s, r.uuid, back, err)) << err;
    EXPECT_EQ(back.verdict, "running");
    EXPECT_EQ(back.steps.size(), r.steps.size()) << "its steps so far";
    ASSERT_TRUE(s->finish_run(r)) << s->last_error();
    ASSERT_TRUE(records::load_run(*s, r.uuid, back, err)) << err;
    ASSERT_EQ(back.waits.size(), 2u);
    // The JSON takes in the waits, which expect_same leaves out, so equal text shows that both
    // came back with their times, attempts and durations.
    EXPECT_EQ(records::run_json(back), records::run_json(r));
    EXPECT_NE(records::run_json(back).find("\"operator_waits\":[{\"box\":\"insert set\""),
              std::string::npos);
    // No duration has to stay none; a 0 here would read as a wait that ended at once.
    EXPECT_FALSE(back.waits[1].duration_s.has_value());
    ASSERT_TRUE(records::load_run(*s, old_run.uuid, back, err)) << err;
    EXPECT_TRUE(back.waits.empty());
    // A run without waits has no operator_waits key at all, not one with an empty list.
    EXPECT_EQ(records::run_json(back).find("operator_waits"), std::string::npos);
    // The store is closed before the other program runs, so that program opens the file with no
    // handle of this test still on it.
    s.reset();
    ProcResult show =
        run_program(built_program("kvb-records"), {"--db", "records.db", "show", r.uuid}, 30);
    EXPECT_EQ(show.exit_code, 0) << show.err;
    EXPECT_NE(show.out.find("waiting for the operator:\n  1  2026-01-05T10:00:01.000Z .. "
                            "2026-01-05T10:00:41.000Z   40.000 s  insert set\n"),
              std::string::npos)
        << show.out;
    // The second wait has neither end nor duration, and show prints (cut short) in the place of
    // both.
    EXPECT_NE(show.out.find("  2  2026-01-05T10:01:00.000Z .. (cut short)   FAIL.. Write RTC"),
              std::string::npos)
        << show.out;
}

// records.db as a station of schema version 1 left it, with one run.
static void make_version_one_file() {
    // The helper is void so that it can use ASSERT. Such a failure returns from the helper alone,
    // so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop on it as well.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open("records.db", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, records::SQLITE_MIGRATIONS[0].sql, nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Plain SQL, because the store would migrate the file before writing. The INSERT names no
    // columns, so its values must follow the column order of the first migration. Setting
    // user_version is part of making the file: a new SQLite file says 0.
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO runs VALUES ('11111111-2222-4333-8444-555555555555','st',"
                           "'1.06','board test','2026-01-01T00:00:00.000Z','x',"
                           "'2026-01-01T00:00:30.000Z','y',30,0,1,'MVT1','pass');"
                           "PRAGMA user_version=1;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

TEST(RecordsStore, AVersionOneDatabaseIsMigratedKeepingItsRuns) {
    TempCwd cwd;
    ASSERT_NO_FATAL_FAILURE(make_version_one_file());
    auto s = must_open("records.db");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->user_version(), records::journal_version());
    records::Run back;
    std::string err;
    ASSERT_TRUE(records::load_run(*s, "11111111-2222-4333-8444-555555555555", back, err)) << err;
    EXPECT_EQ(back.hw_version, "MVT1");
    EXPECT_EQ(s->pending_count(), 1); // the runs of before are queued for a line server
    // Version 1 had no table for settings changes, so this write succeeds only if the migration
    // made one.
    records::SettingChange c{records::new_uuid(), "st",      "1.06", records::stamp_of(0),
                             "CHANGE CFG",        "hardver", "A",    "B"};
    EXPECT_TRUE(s->add_setting_change(c)) << s->last_error();
}

// kvb-records reads a version 1 file as it is (it never migrates): its runs, and no setting
// changes, which that version did not keep - not an error about a missing table.
TEST(RecordsStore, AVersionOneDatabaseIsReadWithoutSettingChanges) {
    TempCwd cwd;
    ASSERT_NO_FATAL_FAILURE(make_version_one_file());
    sqlite3 *db = nullptr;
    std::string err;
    std::unique_ptr<records::Source> src = records::open_source("records.db", err);
    ASSERT_TRUE(src) << err;
    std::vector<records::SettingChange> changes;
    EXPECT_TRUE(records::list_setting_changes(*src, 20, changes, err)) << err;
    EXPECT_TRUE(changes.empty());
    records::SettingChange one;
    // Asking for one change by its uuid is a failure when there is none, with the uuid and the
    // file in the message. The listing above counts the same absence as success with an empty
    // list.
    EXPECT_FALSE(
        records::load_setting_change(*src, "11111111-2222-4333-8444-555555555555", one, err));
    EXPECT_EQ(err, "no settings change 11111111-2222-4333-8444-555555555555 in 'records.db'");
    std::vector<records::Run> runs;
    EXPECT_TRUE(records::list_runs(*src, records::Filter{}, runs, err)) << err;
    ASSERT_EQ(runs.size(), 1u);
    // The source is let go before the file is looked at again. The version is then read with plain
    // SQLite calls, since a writing open by the store would migrate the file and change the
    // answer.
    src.reset();
    sqlite3_open("records.db", &db); // and the file is left at version 1
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 1);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST(RecordsStore, FilesThatAreNotRecordsDatabasesAreRefusedAndLeftAsTheyWere) {
    TempCwd cwd;
    // a plain text file; another program's SQLite database; a newer schema; a damaged file
    TempCwd::write("text.db", "these are not the records you are looking for\n");
    sqlite3 *db = nullptr;
    sqlite3_open("other.db", &db);
    sqlite3_exec(db, "CREATE TABLE parts (id INTEGER)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // Other programs number their own files too: a user_version of ours does not make a file ours.
    for (int v : {1, 4, 8, 9}) {
        sqlite3_open(("other" + std::to_string(v) + ".db").c_str(), &db);
        const std::string sql = "CREATE TABLE parts (id INTEGER); CREATE TABLE runs_of_parts "
                                "(n INTEGER); INSERT INTO parts VALUES (1); PRAGMA user_version=" +
                                std::to_string(v);
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    {
        // The file is a real records database in all but its number, so the refusal can rest on
        // the version alone. The block closes the store before the file is tried.
        auto s = must_open("newer.db");
        s->query("PRAGMA user_version=99", {})->next();
    }
    {
        auto s = must_open("damaged.db");
        // Enough runs to fill many pages, so that there is something past the first page to
        // damage.
        for (uint64_t i = 0; i < 200; ++i) s->finish_run(testsupport::sample_run(i));
        // Recent pages may still be in the write-ahead log. The checkpoint moves them into the
        // main file and empties the log, so the bytes read next are the whole database and no good
        // copy is left beside the damaged one.
        s->query("PRAGMA wal_checkpoint(TRUNCATE)", {})->next();
    }
    std::string bytes = TempCwd::read("damaged.db");
    // The first offset is 4196, 100 bytes into the second page, then 8292 and so on, with up to 64
    // bytes overwritten at each. The first page stays whole, so the file still passes as SQLite
    // and is refused as damaged, not as something else.
    for (size_t i = 4096 + 100; i < bytes.size(); i += 4096) // every page after the first
        for (size_t k = 0; k < 64 && i + k < bytes.size(); ++k) bytes[i + k] = (char)0xA5;
    TempCwd::write("damaged.db", bytes);
    // For each file: the kind of fault, and words the message has to contain. The message must
    // name the file too, which the loop checks for all of them.
    struct Case {
        const char *file;
        OpenFault fault;
        const char *says;
    } cases[] = {
        {"text.db", OpenFault::NOT_RECORDS, "not an SQLite database"},
        {"other.db", OpenFault::NOT_RECORDS, "another program"},
        {"other1.db", OpenFault::NOT_RECORDS, "another program"},
        {"other4.db", OpenFault::NOT_RECORDS, "another program"},
        {"other8.db", OpenFault::NOT_RECORDS, "another program"},
        {"other9.db", OpenFault::NOT_RECORDS, "another program"},
        {"newer.db", OpenFault::NEWER_SCHEMA, "newer"},
        {"damaged.db", OpenFault::DAMAGED, "damaged"},
        {"missing.db", OpenFault::CANNOT_OPEN, "missing.db"},
    };
    // Counted after the blocks and handles that made the files are closed, so a higher number in
    // the loop can only come from a refused open.
    const int descriptors = open_descriptors();
    for (const Case &c : cases) {
        // Both ways of opening are tried on the same file, one after the other, so a writing open
        // that changed it before refusing would show at once and also spoil the read-only try.
        for (bool read_only : {false, true}) {
            if (c.fault == OpenFault::CANNOT_OPEN && !read_only) continue; // writing makes it
            const std::string before = TempCwd::read(c.file);
            OpenFault fault;
            std::string err;
            auto s = open_store(c.file, fault, err, read_only);
            EXPECT_FALSE(s) << c.file;
            EXPECT_EQ(fault, c.fault) << c.file << ": " << err;
            EXPECT_NE(err.find(c.says), std::string::npos) << err;
            EXPECT_NE(err.find(c.file), std::string::npos) << err;
            EXPECT_EQ(TempCwd::read(c.file), before) << c.file;
            // SQLite keeps its write-ahead log next to the database under this name; one left
            // behind would be a trace of the refused open.
            EXPECT_FALSE(std::filesystem::exists(std::string(c.file) + "-wal")) << c.file;
            // a refused file keeps nothing open (a reader may be refused any number of times)
            EXPECT_EQ(open_descriptors(), descriptors) << c.file;
        }
    }
}

TEST(RecordsStore, FiltersPickRunsByProcedureVerdictStationAndDay) {
    TempCwd cwd;
    auto s = must_open("records.db");
    std::vector<records::Run> all;
    for (uint64_t i = 0; i < 300; ++i) {
        all.push_back(testsupport::sample_run(i, 3, 10));
        ASSERT_TRUE(s->finish_run(all.back()));
    }
    // Each filter is paired with the same condition in plain C++, so what the database picks is
    // checked against a second, independent answer.
    struct Case {
        records::Filter f;
        std::function<bool(const records::Run &)> takes;
    } cases[] = {
        {filter("sleep current", "", "", "", ""),
         [](auto &r) { return r.procedure == "sleep current"; }},
        {filter("", "fail", "", "", ""), [](auto &r) { return r.verdict == "fail"; }},
        {filter("", "", "station-2", "", ""), [](auto &r) { return r.station == "station-2"; }},
        {filter("", "", "", "2026-01-03", "2026-01-04"),
         [](auto &r) { return r.started.utc >= "2026-01-03" && r.started.utc < "2026-01-05"; }},
        {filter("", "pass", "station-1", "", "2026-01-02"),
         [](auto &r) {
             // The until day is included: until 2026-01-02 takes runs up to the start of
             // 2026-01-03. The comparison is on text, which works because these times are written
             // year first and padded with zeros.
             return r.verdict == "pass" && r.station == "station-1" && r.started.utc < "2026-01-03";
         }},
    };
    for (const Case &c : cases) {
        size_t expected = 0;
        for (const auto &r : all) expected += c.takes(r);
        // A filter that matched nothing would pass all the checks below without testing anything.
        ASSERT_GT(expected, 0u);
        std::vector<records::Run> got;
        std::string err;
        ASSERT_TRUE(records::list_runs(*s, c.f, got, err)) << err;
        EXPECT_EQ(got.size(), expected);
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_TRUE(c.takes(got[i])) << got[i].uuid;
            // The first run has none before it to compare with. Equal start times are allowed, so
            // the order among those is left open.
            if (i) {
                EXPECT_GE(got[i - 1].started.utc, got[i].started.utc); // newest first
            }
        }
        // The streaming reader has to pick the same runs as the list; its order is not checked
        // here.
        size_t streamed = 0;
        ASSERT_TRUE(records::for_each_run(
            *s, c.f,
            [&](const records::Run &r) {
                EXPECT_TRUE(c.takes(r));
                ++streamed;
            },
            err));
        EXPECT_EQ(streamed, expected);
    }
    records::Filter last5 = filter("", "", "", "", "", 5);
    std::vector<records::Run> got;
    std::string err;
    ASSERT_TRUE(records::list_runs(*s, last5, got, err));
    EXPECT_EQ(got.size(), 5u);
    size_t n = 0;
    ASSERT_TRUE(records::for_each_run(
        *s, last5,
        [&](const records::Run &r) {
            ++n;
            // The list is newest first, so got.back() is the oldest of the newest five. No
            // streamed run may be older than that, which shows that the limit takes the newest
            // five here as well, in whatever order they are streamed.
            EXPECT_GE(r.started.utc, got.back().started.utc);
        },
        err));
    EXPECT_EQ(n, 5u);
    // A month that does not exist, no date at all, and a date without padding. The last matters
    // because days are compared as text: "2026-1-1" sorts after "2026-01-31". The message has to
    // quote the value that was refused.
    for (const char *bad : {"2026-13-01", "yesterday", "2026-1-1"}) {
        records::Filter f = filter("", "", "", bad, "");
        EXPECT_FALSE(records::check_filter(f, err));
        EXPECT_NE(err.find(bad), std::string::npos);
    }
    records::Filter f = filter("", "maybe", "", "", "");
    EXPECT_FALSE(records::check_filter(f, err));
}

// records.db as a station of schema version 2 left it: a board test whose steps were its
// result lines (with the run's end as their time), its readings with their windows, a sleep
// test whose baseline had an open window (stored as ±inf), a settings change and a queued run.
static void make_version_two_file() {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open("records.db", &db), SQLITE_OK);
    // The order counts: the second step builds on the tables the first one made.
    for (int i : {0, 1})
        ASSERT_EQ(sqlite3_exec(db, records::SQLITE_MIGRATIONS[i].sql, nullptr, nullptr, nullptr),
                  SQLITE_OK);
    // Again the values follow the column order of the old tables. 9e999 is too large for a double,
    // so SQLite stores it as infinity. The reading 151 is below its window of 152 to 210, hence
    // its fail. Only the sleep run is put in the outbox; the board test must not become queued by
    // the migration.
    ASSERT_EQ(
        sqlite3_exec(db,
                     "INSERT INTO runs VALUES ('11111111-2222-4333-8444-555555555555','st',"
                     "'1.06','board test','2026-01-01T00:00:00.000Z','x',"
                     "'2026-01-01T00:00:30.000Z','y',30,0,2,'MVT1','fail');"
                     "INSERT INTO steps VALUES ('11111111-2222-4333-8444-555555555555',0,"
                     "'Battery1 Icon OFF    [151]  ','fail','2026-01-01T00:00:30.000Z',2);"
                     "INSERT INTO steps VALUES ('11111111-2222-4333-8444-555555555555',1,"
                     "'Save Battery code           ','fail','2026-01-01T00:00:30.000Z',2);"
                     "INSERT INTO measurements VALUES ('11111111-2222-4333-8444-555555555555',"
                     "0,'Battery ADC OFF (3.3 V)',151,'ADC',152,210,'fail',2);"
                     "INSERT INTO runs VALUES ('21111111-2222-4333-8444-555555555555','st',"
                     "'1.06','sleep current','2026-01-02T00:00:00.000Z','x',"
                     "'2026-01-02T00:00:40.000Z','y',40,0,1,'','pass');"
                     "INSERT INTO measurements VALUES ('21111111-2222-4333-8444-555555555555',"
                     "0,'sleep current baseline',0.0015,'A',-9e999,9e999,'pass',1);"
                     "INSERT INTO measurements VALUES ('21111111-2222-4333-8444-555555555555',"
                     "1,'sleep current',0.011399999260902405,'A',0.0057,0.0135,'pass',1);"
                     "INSERT INTO setting_changes VALUES ('31111111-2222-4333-8444-555555555555',"
                     "'st','1.06','2026-01-01T00:00:00.000Z','x','CHANGE CFG','hardver','A','B');"
                     "INSERT INTO outbox VALUES ('21111111-2222-4333-8444-555555555555','run');"
                     "PRAGMA user_version=2;",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
}

// What the version 2 file held, as a reader of either version sees it.
static void expect_version_two_records(records::Source &src) {
    // It takes any Source, so the same checks run on the file read as version 2 and on the store
    // after the migration. A change here has to hold for both.
    std::string err;
    records::Run board, sleep;
    ASSERT_TRUE(records::load_run(src, "11111111-2222-4333-8444-555555555555", board, err)) << err;
    EXPECT_EQ(board.verdict, "fail");
    EXPECT_EQ(board.attempts, 2);
    ASSERT_EQ(board.steps.size(), 2u);
    EXPECT_EQ(board.steps[0].name, "Battery1 Icon OFF    [151]  ");
    EXPECT_EQ(board.steps[0].verdict, "fail");
    EXPECT_EQ(board.steps[0].at_utc, "2026-01-01T00:00:30.000Z");
    EXPECT_EQ(board.steps[0].attempt, 2);
    EXPECT_EQ(board.steps[0].started_utc, "") << "version 2 kept no start";
    EXPECT_FALSE(board.steps[0].duration_s.has_value());
    EXPECT_EQ(board.steps[1].name, "Save Battery code           ");
    ASSERT_EQ(board.measurements.size(), 1u);
    EXPECT_EQ(board.measurements[0].value, 151);
    EXPECT_EQ(board.measurements[0].low, 152);
    EXPECT_EQ(board.measurements[0].high, 210);
    EXPECT_TRUE(board.result_lines.empty());
    EXPECT_EQ(board.result_file, "");
    ASSERT_TRUE(records::load_run(src, "21111111-2222-4333-8444-555555555555", sleep, err)) << err;
    ASSERT_EQ(sleep.measurements.size(), 2u);
    EXPECT_EQ(sleep.measurements[0].value, 0.0015);
    EXPECT_FALSE(sleep.measurements[0].low.has_value()) << "an open limit is none, not -inf";
    EXPECT_FALSE(sleep.measurements[0].high.has_value());
    EXPECT_EQ(sleep.measurements[1].value, 0.011399999260902405); // bit for bit
    EXPECT_EQ(sleep.measurements[1].low, 0.0057);
    records::SettingChange c;
    ASSERT_TRUE(records::load_setting_change(src, "31111111-2222-4333-8444-555555555555", c, err))
        << err;
    EXPECT_EQ(c.new_value, "B");
    std::vector<records::Run> all;
    // An empty filter takes both runs. The sums, 2 steps and 1 + 2 = 3 measurements, do not depend
    // on which run comes first, and they show rows that are lost, doubled or given to the wrong
    // run when streaming.
    ASSERT_TRUE(records::for_each_run(
        src, {}, [&](const records::Run &r) { all.push_back(r); }, err))
        << err;
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].steps.size() + all[1].steps.size(), 2u);
    EXPECT_EQ(all[0].measurements.size() + all[1].measurements.size(), 3u);
}

TEST(RecordsStore, AVersionTwoDatabaseIsReadAsItIsAndMigratedLosingNothing) {
    TempCwd cwd;
    ASSERT_NO_FATAL_FAILURE(make_version_two_file());
    {
        std::string err;
        std::unique_ptr<records::Source> src = records::open_source("records.db", err);
        ASSERT_TRUE(src) << err;
        expect_version_two_records(*src); // kvb-records: read, never migrated
    }
    {
        OpenFault fault;
        std::string err;
        // The version is read after the reader above has been through the file: still 2, so
        // reading did not migrate it. Both readers are closed before the writing open below does.
        auto ro = open_store("records.db", fault, err, true);
        ASSERT_TRUE(ro) << err;
        EXPECT_EQ(ro->user_version(), 2);
    }
    auto s = must_open("records.db"); // the station: migrated
    ASSERT_TRUE(s);
    EXPECT_EQ(s->user_version(), records::journal_version());
    EXPECT_EQ(s->integrity_check(), "ok");
    expect_version_two_records(*s);
    EXPECT_EQ(s->pending_count(), 1); // the queued run stays queued
    {
        // as one waiting in the queue, which can now hold what the server refused
        std::vector<SqliteStore::Queued> q;
        std::string err;
        ASSERT_TRUE(s->outbox(q, err)) << err;
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].uuid, "21111111-2222-4333-8444-555555555555");
        EXPECT_EQ(q[0].parked, "");
        // Parking takes the run out of what pending() and pending_count() see, but outbox() still
        // lists it, with the reason and the time. unpark() puts it back in line and returns how
        // many it released.
        ASSERT_TRUE(s->park(q[0].uuid, -1, "ERROR: refused", "2026-01-02T00:00:00.000Z"));
        EXPECT_EQ(s->pending_count(), 0);
        EXPECT_TRUE(s->pending(10).empty());
        ASSERT_TRUE(s->outbox(q, err)) << err;
        EXPECT_EQ(q[0].parked, "ERROR: refused");
        EXPECT_EQ(q[0].parked_utc, "2026-01-02T00:00:00.000Z");
        EXPECT_EQ(s->unpark(), 1);
        EXPECT_EQ(s->pending_count(), 1);
    }
    // and a run of today's shape goes in beside them
    records::Run r = testsupport::sample_run(3);
    // Version 2 had no separate place for result lines and the result file's outcome, so this run
    // fills what the migration added.
    r.result_lines = {{"Save Battery code", "pass"}};
    r.result_file = "written";
    ASSERT_TRUE(s->finish_run(r)) << s->last_error();
    records::Run back;
    std::string err;
    ASSERT_TRUE(records::load_run(*s, r.uuid, back, err)) << err;
    expect_same(r, back);
    // The run queued in the old file and the one just written; the old board test is still not
    // queued.
    EXPECT_EQ(s->pending_count(), 2);
}

// A run written again (its result file's outcome came after its end) is queued again, at the
// end of the queue: a sender that took the queue before takes off only the place it saw.
TEST(RecordsStore, ARunWrittenAgainIsQueuedAgainPastWhatASenderHolds) {
    TempCwd cwd;
    auto s = must_open("records.db");
    records::Run r = testsupport::sample_run(8);
    ASSERT_TRUE(s->finish_run(r));
    // What the sender holds is a copy of the entry with its uuid and seq, the place in the queue.
    // It does not change when the run is queued again.
    const auto held = s->pending(10); // a sender takes the queue ...
    ASSERT_EQ(held.size(), 1u);
    r.result_file = "written";
    ASSERT_TRUE(s->finish_run(r));                   // ... the run is written again ...
    // The uuid still matches but the seq is the old one, so the call succeeds and leaves the new
    // entry alone. If sent() went by the uuid only, the run as written now would leave the queue
    // without having been sent.
    ASSERT_TRUE(s->sent(held[0].uuid, held[0].seq)); // ... and the old copy confirmed
    const auto left = s->pending(10);
    ASSERT_EQ(left.size(), 1u) << "the run as written now is still to be sent";
    EXPECT_EQ(left[0].uuid, r.uuid);
    // With the seq of the new entry the same call does take it off.
    ASSERT_TRUE(s->sent(left[0].uuid, left[0].seq));
    EXPECT_EQ(s->pending_count(), 0);
}
