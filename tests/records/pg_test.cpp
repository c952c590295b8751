// Against a real PostgreSQL server, started by the test itself (initdb into a temporary
// directory, a Unix socket only, stopped at the end): records reach the line's database with
// their measurements; with the server stopped in the middle of a series of runs the runs go on
// at their pace, and once it is back every record is there exactly once.
#include "../support/records_sample.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "records/exchange.h"
#include "records/export.h"
#include "records/import.h"
#include "records/local_journal.h"
#include "records/pg_store.h"
#include "records/recorder.h"
#include "records/schema.h"
#include "support/pg_exec.h"
#include "support/process.h"
#include "support/temp_cwd.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <map>
#include <regex>
#include <sqlite3.h>
#include <thread>

namespace {

// Both are set in SetUpTestSuite and shared by the suite: g_dir holds the server's files and is
// what the helper script gets to find them, g_conninfo is where count() and the senders connect.
std::string g_dir, g_conninfo;

// The journal of these tests lives in memory-backed storage where the machine has it
// (/dev/shm): what the timing shows is then what the sender and the server add, not how long
// a busy disk takes to sync.
struct MemoryCwd {
    std::filesystem::path old = std::filesystem::current_path(), dir;
    MemoryCwd() {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "kvb-records-XXXXXX").string();
        if (mkdtemp(pattern.data())) dir = pattern;
        std::filesystem::current_path(dir, ec);
    }
    // The process steps out of the directory before it is removed. The error_code forms are used
    // since an exception must not leave a destructor.
    ~MemoryCwd() {
        std::error_code ec;
        std::filesystem::current_path(old, ec);
        std::filesystem::remove_all(dir, ec);
    }
};

// Runs the helper script with one command on g_dir and gives back what it printed. Trailing
// newlines are taken off because the answer to "start" is the connection string, to which tests
// append further settings and a UUID. A failed command is reported but does not end the test: the
// function returns a value, so it cannot use ASSERT.
std::string server(const char *cmd) {
    const std::string script = std::string(KVB_SOURCE_DIR) + "/tests/helpers/pg/pg_server.sh";
    ProcResult r = run_program(script, {cmd, g_dir}, 90);
    EXPECT_EQ(r.exit_code, 0) << cmd << ": " << r.err;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Opens a connection of its own for each query, so it sees what has been committed and not a state
// inside the sender's transaction. sql must give a row whose first column is a number. A refused
// query gives -1, which no count can be, so an error is not taken for 0 rows.
long count(const std::string &sql) {
    PGconn *c = PQconnectdb(g_conninfo.c_str());
    PGresult *r = PQexec(c, sql.c_str());
    long n = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atol(PQgetvalue(r, 0, 0)) : -1;
    PQclear(r);
    PQfinish(c);
    return n;
}

// One server serves the whole suite, but each test gets its own directory, records.db, sender and
// journal. Rows on the server therefore outlive the test that sent them when several run in one
// process, and the tests pick out their own by UUID, station or board, or count from a figure
// taken before.
struct PgRecords : ::testing::Test {
    static void SetUpTestSuite() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvb-pg-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        g_dir = pattern;
        server("init");
        g_conninfo = server("start");
        // An empty connection string is valid to libpq, which would then go by its defaults and
        // could reach another server; the suite stops first.
        ASSERT_FALSE(g_conninfo.empty());
    }
    static void TearDownTestSuite() {
        server("stop");
        std::error_code ec;
        std::filesystem::remove_all(g_dir, ec);
    }

    // Declared first, so it is made before the store opens records.db by its relative name and
    // goes last, when the members that use the file are gone.
    MemoryCwd cwd;
    std::unique_ptr<records::SqliteStore> store;
    std::unique_ptr<records::Outbox> outbox;
    std::unique_ptr<records::LocalJournal> journal;
    // Order matters: the store is opened first and so makes records.db before the sender opens the
    // same file by name; the journal is built on both; and it is installed before a run begins, as
    // the recorder writes through the installed journal.
    void SetUp() override {
        records::OpenFault fault;
        std::string err;
        store = records::SqliteStore::open("records.db", {}, fault, err);
        ASSERT_TRUE(store) << err;
        outbox = std::make_unique<records::Outbox>("records.db", g_conninfo);
        outbox->start();
        journal = std::make_unique<records::LocalJournal>(*store, outbox.get());
        records::install_journal(journal.get());
        records::set_station("pg-test", "1.06");
    }
    // The recorder lets go of the journal before the sender is destroyed, since the journal was
    // given a bare pointer to it.
    void TearDown() override {
        records::install_journal(nullptr);
        outbox.reset();
    }

    // One board-test-like run through the recorder; returns the longest single call (ms).
    double one_run(int i) {
        using clk = std::chrono::steady_clock;
        double longest = 0;
        auto timed = [&](auto &&fn) {
            auto t0 = clk::now();
            fn();
            longest = std::max(longest,
                               std::chrono::duration<double, std::milli>(clk::now() - t0).count());
        };
        timed([&] { records::begin_run(records::BOARD_TEST, false); });
        // Step 3 fails in each run whose number divides by 4: for i = 4 the condition is false ||
        // 0, for i = 5 it is false || 1. end_run below uses the same rule, so a run's verdict
        // agrees with its steps.
        for (int s = 0; s < 16; ++s)
            timed([&] { records::record_step("step " + std::to_string(s), s != 3 || i % 4); });
        // The six readings are counted by RecordsArriveWithTheirMeasurementsAndSettingsChanges, so
        // the number cannot change alone. Values move with the run: i = 0 gives 150 to 155, the
        // first two under the low bound of 152, and i = 2 gives 152 to 157.
        for (int m = 0; m < 6; ++m)
            timed([&] {
                records::record_measurement("Battery ADC OFF (3.3 V)", 150 + i + m, "ADC", 152,
                                            210);
            });
        timed([&] { records::end_run(i % 4 != 0); });
        return longest;
    }
};

} // namespace

TEST_F(PgRecords, RecordsArriveWithTheirMeasurementsAndSettingsChanges) {
    std::vector<std::string> uuids;
    for (int i = 0; i < 3; ++i) {
        one_run(i);
        uuids.push_back(records::current_run().uuid);
    }
    records::record_setting_change("CHANGE CFG", "hardver", "MVT1.100", "MVT1.200");
    ASSERT_TRUE(outbox->wait_drained(20000)) << outbox->status().error;
    std::string err;
    auto pg = records::PgStore::connect(g_conninfo, err);
    ASSERT_TRUE(pg) << err;
    for (const std::string &u : uuids) {
        records::Run local, remote;
        ASSERT_TRUE(records::load_run(*store, u, local, err)) << err;
        ASSERT_TRUE(records::load_run(*pg, u, remote, err)) << err;
        EXPECT_EQ(records::run_json(remote), records::run_json(local));
        EXPECT_EQ(remote.measurements.size(), 6u);
    }
    std::vector<records::SettingChange> changes;
    ASSERT_TRUE(records::list_setting_changes(*pg, -1, changes, err)) << err;
    ASSERT_GE(changes.size(), 1u);
    bool found = false;
    for (auto &c : changes) found = found || (c.new_value == "MVT1.200" && c.station == "pg-test");
    EXPECT_TRUE(found);
}

// What records.db holds the line server holds the same: a reading whose reply was empty keeps
// its empty reply (not NULL), a value that is missing is NULL in both, and a settings field's
// bytes above 0x7F arrive as the printable text records.db keeps them as.
TEST_F(PgRecords, EmptyRepliesMissingValuesAndAnyBytesOfASettingAreTheSameOnTheServer) {
    // One run with one of each kind of gap: a reading without a value whose reply is the empty
    // text, a reading with a value and no reply at all, and a step without failure text. The cases
    // below count on exactly one of each.
    records::begin_run(records::SLEEP_CURRENT, false);
    records::Measurement empty_reply; // the supply answered nothing: no value, reply ""
    empty_reply.name = "sleep current";
    empty_reply.unit = "A";
    empty_reply.low = 0.0057;
    empty_reply.high = 0.0135;
    empty_reply.verdict = records::FAIL;
    empty_reply.single = true;
    records::record_measurement(empty_reply);
    records::record_measurement("Battery ADC OFF (3.3 V)", 180, "ADC", 152, 210); // no reply
    records::record_step("presence", true);                                       // no failure text
    const std::string uuid = records::current_run().uuid;
    records::end_run(false);
    // The length is given since the text is raw bytes: 3 letters, 0x80, 0xFF and a backslash make
    // 6. The journal keeps them as MVT\x80\xFF\x5C; the backslash is escaped too, or a real one
    // could not be told from the start of an escape when bytes_of_text reads it back.
    const std::string raw("MVT\x80\xff\\", 6);
    records::record_setting_change("CHANGE CFG", "hardver", "MVT1.100", raw);
    ASSERT_TRUE(outbox->wait_drained(20000)) << outbox->status().error;

    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open("records.db", &db), SQLITE_OK);
    // The counterpart of count() for records.db, with the same -1 for a query that fails, so that
    // each text in the table can be run unchanged on both sides.
    auto local = [&](const std::string &sql) {
        sqlite3_stmt *st = nullptr;
        long n = -1;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return n;
    };
    const std::string of_run = " WHERE run_uuid = '" + uuid + "'";
    struct Case {
        std::string sql;
        long want;
    } cases[] = {
        {"SELECT count(*) FROM measurements" + of_run + " AND reply = ''", 1},
        {"SELECT count(*) FROM measurements" + of_run + " AND reply IS NULL", 1},
        {"SELECT count(*) FROM measurements" + of_run + " AND value IS NULL", 1},
        {"SELECT count(*) FROM steps" + of_run + " AND failure IS NULL", 1},
        {"SELECT count(*) FROM steps" + of_run + " AND failure = ''", 0},
        {"SELECT count(*) FROM runs WHERE uuid = '" + uuid + "' AND hw_version = ''", 1},
        {"SELECT count(*) FROM setting_changes WHERE new_value = 'MVT\\x80\\xFF\\x5C'", 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(local(c.sql), c.want) << "records.db: " << c.sql;
        EXPECT_EQ(count(c.sql), c.want) << "line server: " << c.sql;
    }
    sqlite3_close(db);
    std::string err;
    auto pg = records::PgStore::connect(g_conninfo, err);
    ASSERT_TRUE(pg) << err;
    std::vector<records::SettingChange> changes;
    ASSERT_TRUE(records::list_setting_changes(*pg, -1, changes, err)) << err;
    bool found = false;
    for (const auto &c : changes)
        found = found || (c.field == "hardver" && records::bytes_of_text(c.new_value) == raw);
    EXPECT_TRUE(found) << "the bytes read back";
    // wait_drained also returns true when records are parked, as the test of refused records
    // further down shows, so the queue itself is read to prove that nothing was held back.
    std::vector<records::SqliteStore::Queued> queue;
    ASSERT_TRUE(store->outbox(queue, err)) << err;
    EXPECT_TRUE(queue.empty()) << "nothing parked";
}

// The boxes that waited for the operator reach the line server with their run: the running
// run's writes stay in records.db (only the ended run is queued), and the server's copy is the
// journal's, waits and all.
TEST_F(PgRecords, TheOperatorsWaitsReachTheServerWithTheEndedRunOnly) {
    records::begin_run(records::SLEEP_CURRENT, false);
    records::record_step("baseline", true);
    records::operator_wait_begun(" insert set ");
    records::operator_wait_ended();
    records::record_step("sleep wait", true);
    const std::string uuid = records::current_run().uuid;
    std::vector<records::SqliteStore::Queued> queue;
    std::string err;
    ASSERT_TRUE(store->outbox(queue, err)) << err;
    for (const auto &q : queue) EXPECT_NE(q.uuid, uuid) << "the running run is not queued";
    records::end_run(true);
    ASSERT_TRUE(outbox->wait_drained(20000)) << outbox->status().error;
    auto pg = records::PgStore::connect(g_conninfo, err);
    ASSERT_TRUE(pg) << err;
    records::Run local, remote;
    ASSERT_TRUE(records::load_run(*store, uuid, local, err)) << err;
    ASSERT_TRUE(records::load_run(*pg, uuid, remote, err)) << err;
    ASSERT_EQ(remote.waits.size(), 1u);
    EXPECT_EQ(remote.waits[0].box, "insert set");
    EXPECT_EQ(records::run_json(remote), records::run_json(local));
    EXPECT_EQ(count("SELECT count(*) FROM operator_waits WHERE run_uuid = '" + uuid + "'"), 1);
}

// The sender sleeps until a commit wakes it: on a clock that never moves the run still reaches
// the server, and with nothing queued the sender's only timer is the station row's heartbeat
// (none before there is a row), never a look at the queue.
TEST_F(PgRecords, ACommittedRunWakesTheSenderWhoseOnlyTimerIsTheHeartbeat) {
    // The journal goes first because it points at the old sender. The new one gets its clock
    // before start(), so that none of its deadlines is reckoned from the real time.
    records::install_journal(nullptr);
    journal.reset();
    outbox = std::make_unique<records::Outbox>("records.db", g_conninfo);
    std::atomic<int64_t> now{1000};
    outbox->use_clock([&] { return now.load(); });
    outbox->start();
    journal = std::make_unique<records::LocalJournal>(*store, outbox.get());
    records::install_journal(journal.get());

    // wait_asleep takes the number of the last sleep seen and waits for a later one, so 0 asks for
    // the first. Handing on s.count each time is what makes the answer describe a new sleep and
    // not the one that was already looked at.
    records::Outbox::Sleep s = outbox->wait_asleep(0, 60000);
    ASSERT_TRUE(outbox->status().connected) << outbox->status().error;
    EXPECT_EQ(s.until, records::Outbox::NO_DEADLINE) << "nothing to send, yet a timer";

    records::StationRow row;
    row.id = "pg-wake";
    row.program_version = "1.06";
    row.host = "host";
    outbox->announce(row);
    s = outbox->wait_asleep(s.count, 60000);
    EXPECT_EQ(count("SELECT count(*) FROM stations WHERE id = 'pg-wake'"), 1);
    // The clock stands at 1000, so the next heartbeat is due one period after that, and the same
    // value must still stand at the end of the test: sending a run adds no timer.
    EXPECT_EQ(s.until, 1000 + records::Outbox::ANNOUNCE_EVERY_MS);

    one_run(1);
    const std::string uuid = records::current_run().uuid;
    long on_server = 0;
    // The sender may wake and sleep more than once before the run has arrived, so the server is
    // asked after each sleep. A refused query gives -1, which also ends the loop and fails the
    // check below.
    for (long seen = s.count; on_server == 0; seen = s.count) {
        s = outbox->wait_asleep(seen, 60000);
        on_server = count("SELECT count(*) FROM runs WHERE uuid = '" + uuid + "'");
        if (s.count == seen) break; // no more sleeps within a minute: the way out
    }
    EXPECT_EQ(on_server, 1) << outbox->status().error;
    EXPECT_EQ(now.load(), 1000); // the sender's clock never moved: the commit woke it
    EXPECT_EQ(s.until, 1000 + records::Outbox::ANNOUNCE_EVERY_MS);
}

// kvb-records import into a line server: each run once (the same skipped, a changed one
// replaced, as a resend replaces it), the server's days' figures agreeing with its rows.
TEST_F(PgRecords, ImportIntoTheLineServerTakesEachRunOnceWithItsDaysFigures) {
    records::OpenFault fault;
    std::string err;
    auto old = records::SqliteStore::open("old.db", {}, fault, err);
    ASSERT_TRUE(old) << err;
    // The same i gives the same run each time, UUID included; later steps count on it when they
    // build run 7 anew to change it or to look it up. The station prefix keeps these runs apart
    // from others on the shared server.
    auto made_up = [](uint64_t i) {
        records::Run r = testsupport::sample_run(500 + i);
        r.station = "import-" + r.station; // runs of this test's own stations
        return r;
    };
    for (uint64_t i = 0; i < 40; ++i) ASSERT_TRUE(old->finish_run(made_up(i)));
    auto pg = records::PgStore::connect(g_conninfo, err);
    ASSERT_TRUE(pg && pg->ensure_schema(err)) << err;
    auto server_rows = [&](const std::string &sql) {
        std::vector<std::string> out;
        auto c = pg->query(sql, {});
        while (c->next())
            out.push_back(c->text(0) + "|" + c->text(1) + "|" + c->text(2) + "|" + c->text(3));
        EXPECT_FALSE(c->failed()) << c->error;
        pg->end_read();
        return out;
    };
    // The steps build on one another and cannot be reordered: 40 runs go in, the second import
    // finds them all there, and the third finds 39 unchanged and 1 with a new verdict. The three
    // counts add up to 40 each time.
    const struct {
        const char *what;
        int change; // the run changed in old.db before this import; -1: none
        long added, replaced, skipped;
    } imports[] = {{"into a server without them", -1, 40, 0, 0},
                   {"the same again", -1, 0, 0, 40},
                   {"one of them changed", 7, 0, 1, 39}};
    for (const auto &step : imports) {
        SCOPED_TRACE(step.what);
        if (step.change >= 0) {
            records::Run r = made_up(step.change);
            r.verdict = r.verdict == records::PASS ? records::FAIL : records::PASS;
            ASSERT_TRUE(old->finish_run(r));
        }
        records::Importer in(*pg);
        ASSERT_TRUE(in.start(err)) << err;
        ASSERT_TRUE(in.from_source(*old, err)) << err;
        ASSERT_TRUE(in.finish(err)) << err;
        EXPECT_EQ(in.counts().added, step.added);
        EXPECT_EQ(in.counts().replaced, step.replaced);
        EXPECT_EQ(in.counts().skipped, step.skipped);
        EXPECT_EQ(count("SELECT count(*) FROM runs WHERE station LIKE 'import-%'"), 40);
        records::Run remote;
        ASSERT_TRUE(records::load_run(*pg, made_up(7).uuid, remote, err)) << err;
        pg->end_read();
        records::Run local;
        ASSERT_TRUE(records::load_run(*old, made_up(7).uuid, local, err)) << err;
        EXPECT_EQ(records::run_json(remote), records::run_json(local));
        // The kept figures are checked against ones counted afresh from the rows. Rows of run_days
        // with runs at 0 are left out, as GROUP BY gives no row for a day without runs.
        EXPECT_EQ(server_rows("SELECT day, station, procedure, runs FROM run_days WHERE station "
                              "LIKE 'import-%' AND runs > 0 ORDER BY 1, 2, 3"),
                  server_rows("SELECT substr(started_utc, 1, 10), station, procedure, count(*) "
                              "FROM runs WHERE station LIKE 'import-%' GROUP BY 1, 2, 3 "
                              "ORDER BY 1, 2, 3"));
    }
}

TEST_F(PgRecords, TheLineServerGetsEachRunsExchangeWithTheRun) {
    std::string config(129, '\0');
    config[0] = 1;
    config[128] = (char)0xFF; // every byte, a zero and a high one included
    records::set_config_record(config);
    records::begin_run(records::BOARD_TEST, false);
    const uint8_t request[] = {0x02, 0x0F, 0x01, 0x01, 0xEC};
    plat::trace_bytes("serial", "tx", request, sizeof request);
    plat::trace_text("bus", "tx", "VSET 3.5");
    records::record_default_calfile("Radio Name\n\x01\xfe\n");
    records::record_day_record(" Finish : Tue Mar 15 10:20:30 1999\r\n");
    records::end_run(true);
    const std::string uuid = records::current_run().uuid;
    ASSERT_TRUE(outbox->wait_drained(20000)) << outbox->status().error;
    std::string err;
    auto pg = records::PgStore::connect(g_conninfo, err);
    ASSERT_TRUE(pg) << err;
    records::Exchange local, remote;
    ASSERT_TRUE(records::load_exchange(*store, uuid, local, err)) << err;
    ASSERT_TRUE(records::load_exchange(*pg, uuid, remote, err)) << err;
    // The number that opens each line is left open, as it differs from run to run; the rest is
    // fixed, the order of the two lines included, with the bytes as lower-case hex pairs and the
    // text as it was given. The server's trace is then compared with the local one exactly.
    EXPECT_TRUE(std::regex_match(
        local.trace, std::regex("[0-9]+ serial tx 02 0f 01 01 ec\n[0-9]+ bus tx VSET 3\\.5\n")))
        << local.trace;
    EXPECT_EQ(remote.trace, local.trace);
    EXPECT_EQ(remote.config, config);
    EXPECT_EQ(remote.calfile, "Radio Name\n\x01\xfe\n");
    EXPECT_EQ(remote.day_record, " Finish : Tue Mar 15 10:20:30 1999\r\n");
    EXPECT_EQ(count("SELECT max(version) FROM kvb_schema"), records::schema_version());
    // a replay's SOURCE: the connection string and the UUID
    std::string trace;
    ASSERT_TRUE(records::read_exchange_source(g_conninfo + " " + uuid, trace, err)) << err;
    EXPECT_EQ(trace, local.trace);
}

TEST_F(PgRecords, ServerStoppedMidSeriesRunsKeepTheirPaceAndEveryRecordArrivesOnce) {
    std::string err;
    auto pg = records::PgStore::connect(g_conninfo, err);
    // The tables have to exist before the first count: the sender makes them in its own time, and
    // a query on a missing table would give -1 and spoil the difference taken at the end.
    ASSERT_TRUE(pg && pg->ensure_schema(err)) << err;
    const long before = count("SELECT count(*) FROM runs");
    ASSERT_GE(before, 0);
    double longest = 0;
    for (int i = 0; i < 30; ++i) {
        // Runs 0 to 9 are made with the server up, 10 to 19 with it down and 20 to 29 with it
        // back. The start comes after the pending count, which would otherwise be falling already.
        if (i == 10) server("stop");
        if (i == 20) {
            EXPECT_GE(store->pending_count(), 10); // runs 10-19 wait in records.db
            server("start");
        }
        longest = std::max(longest, one_run(i));
    }
    // A call that waited for the stopped server would take at least libpq's 5 s connect
    // time-out; the bound only tells that apart from a loaded machine's slowest commit. The
    // figure itself (a few ms) is printed for the README's measurements.
    EXPECT_LT(longest, 4000.0) << "a recording call waited " << longest << " ms";
    std::printf("longest recording call: %.2f ms\n", longest);
    ASSERT_TRUE(outbox->wait_drained(30000)) << outbox->status().error;
    EXPECT_EQ(count("SELECT count(*) FROM runs") - before, 30);
    EXPECT_EQ(count("SELECT count(*) - count(DISTINCT uuid) FROM runs"), 0);

    // Sent, but the confirmation was lost (a crash between the server's commit and the local
    // one): sending everything again doubles nothing.
    store->query("INSERT OR IGNORE INTO outbox (uuid, kind) SELECT uuid, 'run' FROM runs", {})
        ->next();
    ASSERT_EQ(store->pending_count(), 30);
    ASSERT_TRUE(outbox->wait_drained(30000)) << outbox->status().error;
    EXPECT_EQ(count("SELECT count(*) FROM runs") - before, 30);
    EXPECT_EQ(count("SELECT count(*) FROM measurements m JOIN runs r ON r.uuid = m.run_uuid "
                    "WHERE r.station = 'pg-test'") %
                  6,
              0);
}

TEST_F(PgRecords, ReaderStreamsRunsFromTheServerLikeFromTheFile) {
    for (int i = 0; i < 5; ++i) one_run(i);
    ASSERT_TRUE(outbox->wait_drained(20000)) << outbox->status().error;
    std::string err;
    auto pg = records::PgStore::connect(g_conninfo, err);
    ASSERT_TRUE(pg) << err;
    std::map<std::string, std::string> local, remote;
    records::Filter f;
    ASSERT_TRUE(records::for_each_run(
        *store, f, [&](const records::Run &r) { local[r.uuid] = records::run_json(r); }, err));
    ASSERT_TRUE(records::for_each_run(
        *pg, f, [&](const records::Run &r) { remote[r.uuid] = records::run_json(r); }, err))
        << err;
    // The walk goes over the local runs because the server may hold more, from other tests. A run
    // missing there gives an empty text from remote[u], which no run's JSON equals.
    for (const auto &[u, j] : local) EXPECT_EQ(remote[u], j);
}

// A line database made by stations of schema version 2: read as it is, then migrated by the
// first station of today's version, every row kept, an open limit (stored as ±Infinity) made
// none; runs of today's shape go in beside them, and a run sent again replaces its copy.
TEST_F(PgRecords, AVersionTwoSchemaIsReadAndMigratedKeepingEveryRecord) {
    std::string err;
    // Dropping and creating are two calls: several statements sent at once run as one transaction,
    // in which PostgreSQL refuses CREATE DATABASE. The raised message level keeps the notice about
    // a database that does not exist quiet.
    ASSERT_TRUE(pg_exec(g_conninfo + " options='-c client_min_messages=warning'",
                        "DROP DATABASE IF EXISTS kvb_v2", err))
        << err;
    ASSERT_TRUE(pg_exec(g_conninfo, "CREATE DATABASE kvb_v2", err)) << err;
    const std::string v2 = g_conninfo + " dbname=kvb_v2";
    ASSERT_TRUE(pg_exec(v2, records::PG_SCHEMA, err)) << err; // as version 2 made it
    ASSERT_TRUE(
        pg_exec(v2,
                "INSERT INTO runs VALUES ('11111111-2222-4333-8444-555555555555','st',"
                "'1.06','sleep current','2026-01-02T00:00:00.000Z','x',"
                "'2026-01-02T00:00:40.000Z','y',40,0,1,'','pass');"
                "INSERT INTO steps VALUES ('11111111-2222-4333-8444-555555555555',0,"
                "'Sleep current   [0.0114]','pass','2026-01-02T00:00:40.000Z',1);"
                "INSERT INTO measurements VALUES ('11111111-2222-4333-8444-555555555555',"
                "0,'sleep current baseline',0.0015,'A','-Infinity','Infinity','pass',1);"
                "INSERT INTO measurements VALUES ('11111111-2222-4333-8444-555555555555',"
                "1,'sleep current',0.011399999260902405,'A',0.0057,0.0135,'pass',1);"
                "INSERT INTO setting_changes VALUES ('31111111-2222-4333-8444-555555555555',"
                "'st','1.06','2026-01-01T00:00:00.000Z','x','CHANGE CFG','hardver','A','B')",
                err))
        << err;
    // Run before and after the migration with the same expectations, so it shows both that an old
    // database can be read as it is and that migrating changes nothing a reader sees here. The
    // baseline's limits are the case that differs underneath: ±Infinity before, NULL after, and no
    // limit to the reader in both.
    auto expect_old_rows = [&](records::Source &src) {
        records::Run r;
        std::string e;
        ASSERT_TRUE(records::load_run(src, "11111111-2222-4333-8444-555555555555", r, e)) << e;
        ASSERT_EQ(r.steps.size(), 1u);
        EXPECT_EQ(r.steps[0].name, "Sleep current   [0.0114]");
        EXPECT_EQ(r.steps[0].at_utc, "2026-01-02T00:00:40.000Z");
        ASSERT_EQ(r.measurements.size(), 2u);
        EXPECT_EQ(r.measurements[0].value, 0.0015);
        EXPECT_FALSE(r.measurements[0].low.has_value());
        EXPECT_FALSE(r.measurements[0].high.has_value());
        EXPECT_EQ(r.measurements[1].value, 0.011399999260902405);
        EXPECT_EQ(r.measurements[1].high, 0.0135);
        std::vector<records::SettingChange> changes;
        ASSERT_TRUE(records::list_setting_changes(src, -1, changes, e)) << e;
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].new_value, "B");
    };
    {
        auto reader = records::PgStore::connect(v2, err); // kvb-records: never migrates
        ASSERT_TRUE(reader) << err;
        EXPECT_EQ(reader->records_version(), 2);
        expect_old_rows(*reader);
    }
    auto pg = records::PgStore::connect(v2, err);
    ASSERT_TRUE(pg) << err;
    ASSERT_TRUE(pg->ensure_schema(err)) << err;
    ASSERT_TRUE(pg->ensure_schema(err)) << err; // a second station: nothing more to do
    {
        auto reader = records::PgStore::connect(v2, err);
        ASSERT_TRUE(reader) << err;
        EXPECT_EQ(reader->records_version(), records::schema_version());
        expect_old_rows(*reader);
    }
    // count() connects by g_conninfo, so it is pointed at the other database for these checks and
    // put back afterwards. They are all EXPECTs: an ASSERT that failed would leave the test before
    // the old value is restored.
    const std::string kept = g_conninfo;
    g_conninfo = v2;
    EXPECT_EQ(count("SELECT count(*) FROM measurements"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM measurements WHERE low IS NULL AND high IS NULL"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM steps"), 1);
    EXPECT_EQ(count("SELECT version FROM kvb_schema"), records::schema_version());
    g_conninfo = kept;
    records::Run r = testsupport::sample_run(21);
    // One struct serves for two readings: first a failed one with no value and the reply "nan",
    // then, changed in place, a pass with a value and an empty reply. push_back copies, so the
    // later changes do not reach the first.
    records::Measurement none;
    none.name = "sleep current";
    none.unit = "A";
    none.low = 0.0057;
    none.high = 0.0135;
    none.verdict = "fail";
    none.single = true;
    none.reply = "nan";
    r.measurements.push_back(none);
    // 0.0114 as a float widens to 0.011399999260902405. As single is set, run_json has to write it
    // back as the short 0.0114, which the search in the JSON below checks.
    none.value = (double)0.0114f;
    none.reply = "";
    none.verdict = "pass";
    r.measurements.push_back(none);
    r.result_lines = {{"Sleep current   [nan]", "fail"}};
    ASSERT_TRUE(pg->push_run(r, err)) << err;
    r.result_file = "written";
    ASSERT_TRUE(pg->push_run(r, err)) << err; // sent again, with more said of it
    auto reader = records::PgStore::connect(v2, err);
    ASSERT_TRUE(reader) << err;
    records::Run back;
    ASSERT_TRUE(records::load_run(*reader, r.uuid, back, err)) << err;
    EXPECT_EQ(records::run_json(back), records::run_json(r));
    EXPECT_NE(records::run_json(back).find("\"value\":0.0114,"), std::string::npos);
    EXPECT_EQ(back.result_file, "written");
    EXPECT_EQ(back.measurements.size(), r.measurements.size()) << "not doubled";
}

// A plain TEST without the fixture: the strings are parsed and not connected to, so no server is
// needed. The failing ones are an unclosed bracket, an unclosed quote and an unknown keyword.
TEST(PgConnInfo, ConnectionStringsAreParsedAsLibpqWouldAndPasswordsNeverShown) {
    std::string err;
    EXPECT_TRUE(records::check_conninfo("postgresql://line@db.example/records", err));
    EXPECT_TRUE(records::check_conninfo("host=/tmp dbname=records", err));
    EXPECT_FALSE(records::check_conninfo("postgresql://[::1", err));
    EXPECT_NE(err.find("cannot parse"), std::string::npos);
    EXPECT_FALSE(records::check_conninfo("host=/tmp dbname='open", err));
    EXPECT_FALSE(records::check_conninfo("nokey=1", err));
    const std::string shown = records::redacted_conninfo("host=db password=s3cret dbname=r");
    EXPECT_EQ(shown.find("s3cret"), std::string::npos);
    EXPECT_NE(shown.find("password=***"), std::string::npos);
    EXPECT_TRUE(records::looks_like_conninfo("postgres://x"));
    EXPECT_FALSE(records::looks_like_conninfo("records.db"));
}

// Board ids reach the line's database with their runs; the runs of a board are found there by
// it, and the line's retests are the same runs as in the station's own records.db.
TEST_F(PgRecords, BoardIdsArriveAndFindTheRunsOfOneBoardAndItsRetests) {
    const char *boards[] = {"PG-BOARD-1", "PG-BOARD-2", "PG-BOARD-1", "PG-BOARD-1"};
    std::vector<std::string> uuids;
    // Each run starts a minute after the one before, so the order by time that got[0] relies on is
    // fixed and does not hang on how fast the runs are recorded.
    plat::VirtualClock clock{1767268800000LL}; // one run a minute
    plat::install_clock(&clock);
    for (int i = 0; i < 4; ++i) {
        records::set_next_board_id(boards[i]);
        one_run(i);
        uuids.push_back(records::current_run().uuid);
        clock.advance(60000);
    }
    // clock is a local of this test, so it is taken out before the ASSERTs that could leave the
    // function early.
    plat::install_clock(nullptr);
    ASSERT_TRUE(outbox->wait_drained(20000)) << outbox->status().error;
    std::string err;
    auto pg = records::PgStore::connect(g_conninfo, err);
    ASSERT_TRUE(pg) << err;
    records::Filter f;
    f.board = "PG-BOARD-1";
    std::vector<records::Run> got;
    ASSERT_TRUE(records::list_runs(*pg, f, got, err)) << err;
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].uuid, uuids[3]); // newest first
    for (const records::Run &r : got) EXPECT_EQ(r.board_id, "PG-BOARD-1");
    std::vector<std::string> line, local;
    ASSERT_TRUE(records::list_retests(*pg, f, line, err)) << err;
    ASSERT_TRUE(records::list_retests(*store, f, local, err)) << err;
    std::sort(line.begin(), line.end());
    std::sort(local.begin(), local.end());
    EXPECT_EQ(line, local);
    // PG-BOARD-1 was run at 0, 2 and 3; the first of these is its first test, so the retests are 2
    // and 3. The lists are sorted before they are compared, as the order list_retests gives is not
    // what is tested.
    std::vector<std::string> expected = {uuids[2], uuids[3]}; // after PG-BOARD-1's first run
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(line, expected);
}

TEST(PgConnInfo, AStringLibpqParsesButCannotUseIsRefusedBeforeAnyConnection) {
    // These pass libpq's parser, which splits a string into keywords without judging such values,
    // so check_conninfo has to look at them itself. 99999 is over the highest port, 65535, and a
    // list of several ports must be as long as the list of hosts. Usable are an empty entry in a
    // port list, which means the default port, and blanks around a number.
    struct Case {
        const char *conninfo, *says; // says: empty when the string is usable
    } const cases[] = {
        {"host=/tmp port=abc", "port is 'abc'"},
        {"postgresql://kvb@db:99999/r", "port is '99999'"},
        {"host=/tmp port=0", "port is '0'"},
        {"host=a,b port=5432,5433,5434", "3 ports for 2 hosts"},
        {"host=/tmp connect_timeout=soon", "connect_timeout is 'soon'"},
        {"host=/tmp keepalives_idle=1x", "keepalives_idle is '1x'"},
        {"hostaddr=db.example", "hostaddr is 'db.example'"},
        {"host=/tmp sslmode=requir", "sslmode is 'requir'"},
        {"host=/tmp target_session_attrs=writable", "target_session_attrs is 'writable'"},
        {"host=a,b port=5432,5433 connect_timeout=3 sslmode=verify-full", ""},
        {"hostaddr=127.0.0.1,::1 port=,5433 keepalives_count= 3 ", ""},
        {"postgresql://kvb@db/r?target_session_attrs=read-write", ""},
    };
    for (const Case &c : cases) {
        std::string err;
        EXPECT_EQ(records::check_conninfo(c.conninfo, err), !*c.says) << c.conninfo << ": " << err;
        if (*c.says) {
            EXPECT_NE(err.find(c.says), std::string::npos) << err;
        }
    }
}

TEST(PgConnInfo, EveryFormOfAPasswordIsMaskedInMessages) {
    // conninfo is needed where a message quotes a piece of the string without its keyword: in the
    // percent-encoding case the password can be recognised only by looking it up there. Elsewhere
    // it is empty and the form of the text decides. A quoted value runs to its closing quote, past
    // an escaped one, or to the end if there is none; oldpassword is another keyword, so its value
    // stays.
    struct Case {
        const char *text, *conninfo, *shown;
    } const cases[] = {
        {"postgresql://kvb:SECRET@db/r", "", "postgresql://kvb:***@db/r"},
        {"in URI: \"postgresql://kvb:SE/CRET@[bad\"", "", "in URI: \"postgresql://kvb:***@[bad\""},
        {"postgresql://kvb@db/r?sslmode=require&password=SECRET&port=1", "",
         "postgresql://kvb@db/r?sslmode=require&password=***&port=1"},
        {"host=db password=SECRET dbname=r", "", "host=db password=*** dbname=r"},
        {"host=db password = 'SE \\' CRET' dbname=r", "", "host=db password = *** dbname=r"},
        {"host=db password='SE CRET", "", "host=db password=***"},
        {"invalid percent-encoded token: \"S%zzET\"", "postgresql://kvb:S%zzET@db",
         "invalid percent-encoded token: \"***\""},
        {"oldpassword=x records.db postgresql://db/r", "",
         "oldpassword=x records.db postgresql://db/r"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(records::masked_passwords(c.text, c.conninfo), c.shown) << c.text;
}

// A record the line server refuses for what it holds - a text its encoding cannot take, a CHECK
// the line added - is parked with the server's message while the records after it go on;
// kvb-records outbox lists what is parked and why, and the sender's next start tries the parked
// ones once more.
TEST_F(PgRecords, ARecordTheServerRefusesIsParkedWithItsMessageAndTheOthersGoOn) {
    std::string err;
    {
        auto pg = records::PgStore::connect(g_conninfo, err);
        ASSERT_TRUE(pg && pg->ensure_schema(err)) << err;
    }
    // Two constraints, since one is dropped later and the other stays: that tells a parked run
    // which gets through on the next try from one which is refused again.
    ASSERT_TRUE(pg_exec(g_conninfo,
                        "ALTER TABLE runs ADD CONSTRAINT kvb_test_no_rejects "
                        "CHECK (hw_version <> 'REJECTED'); ALTER TABLE runs ADD CONSTRAINT "
                        "kvb_test_kept CHECK (hw_version <> 'KEPT OUT')",
                        err))
        << err;
    auto run_with = [](const std::string &hw_version) {
        records::begin_run(records::BOARD_TEST, false);
        records::record_step("presence", true);
        records::set_hw_version(hw_version);
        const std::string uuid = records::current_run().uuid;
        records::end_run(true);
        return uuid;
    };
    const std::string first = run_with("MVT1.100");
    // The two refused runs stand between accepted records, so the arrival of the ones behind them
    // shows that a refusal does not hold up the queue.
    const std::string checked = run_with("REJECTED");
    const std::string kept_out = run_with("KEPT OUT");
    // A handset's bytes that are no UTF-8 reach the line as their escaped text.
    const std::string not_utf8 = run_with("MVT\xff\xfe\\");
    records::record_setting_change("CHANGE CFG", "hardver", "MVT1.100", "MVT9.PARK");
    const std::string last = run_with("MVT1.100");
    ASSERT_TRUE(outbox->wait_drained(20000)) << outbox->status().error;

    auto on_server = [](const std::string &uuid) {
        return count("SELECT count(*) FROM runs WHERE uuid = '" + uuid + "'") == 1;
    };
    EXPECT_TRUE(on_server(first));
    EXPECT_TRUE(on_server(last));
    EXPECT_FALSE(on_server(checked));
    EXPECT_FALSE(on_server(kept_out));
    ASSERT_TRUE(on_server(not_utf8));
    {
        auto pg = records::PgStore::connect(g_conninfo, err);
        ASSERT_TRUE(pg) << err;
        records::Run remote;
        ASSERT_TRUE(records::load_run(*pg, not_utf8, remote, err)) << err;
        EXPECT_EQ(remote.hw_version, "MVT\\xFF\\xFE\\x5C");
        EXPECT_EQ(records::bytes_of_text(remote.hw_version), "MVT\xff\xfe\\");
    }
    EXPECT_EQ(count("SELECT count(*) FROM setting_changes WHERE new_value = 'MVT9.PARK'"), 1);
    std::vector<records::SqliteStore::Queued> queue;
    ASSERT_TRUE(store->outbox(queue, err)) << err;
    std::map<std::string, std::string> parked;
    // A record that merely waited would be in this map too, with an empty text; the searches for
    // the constraints' names below tell that these two were refused, and by what.
    for (const auto &q : queue) parked[q.uuid] = q.parked;
    ASSERT_EQ(parked.size(), 2u);
    EXPECT_NE(parked[checked].find("kvb_test_no_rejects"), std::string::npos) << parked[checked];
    EXPECT_NE(parked[kept_out].find("kvb_test_kept"), std::string::npos) << parked[kept_out];
    ProcResult tool =
        run_program(built_program("kvb-records"), {"--db", "records.db", "outbox"}, 30);
    EXPECT_EQ(tool.exit_code, 0) << tool.err;
    EXPECT_NE(tool.out.find(checked + "  run      parked"), std::string::npos) << tool.out;
    EXPECT_NE(tool.out.find("violates check constraint"), std::string::npos) << tool.out;
    EXPECT_NE(tool.out.find("0 waiting, 2 parked"), std::string::npos) << tool.out;

    // The line drops its CHECK; at the sender's next start that run goes, the other is parked
    // again.
    ASSERT_TRUE(pg_exec(g_conninfo, "ALTER TABLE runs DROP CONSTRAINT kvb_test_no_rejects", err))
        << err;
    // A new sender on the same records.db stands for the next start of a station. The journal is
    // unhooked and destroyed first because it holds a pointer to the old one.
    records::install_journal(nullptr);
    journal.reset();
    outbox = std::make_unique<records::Outbox>("records.db", g_conninfo);
    outbox->start();
    journal = std::make_unique<records::LocalJournal>(*store, outbox.get());
    records::install_journal(journal.get());
    bool done = false;
    // Both conditions are needed: the first says the run whose constraint is gone has arrived, the
    // second that the other is no longer waiting but has been tried and parked again. There are at
    // most 200 rounds with 100 ms between them, about 20 s and the time of the queries.
    for (int i = 0; i < 200 && !done; ++i) {
        done = on_server(checked) && store->pending_count() == 0;
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(done) << outbox->status().error;
    ASSERT_TRUE(store->outbox(queue, err)) << err;
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].uuid, kept_out);
    EXPECT_FALSE(queue[0].parked.empty());
}

namespace {
// A database's schema as the server tells it: every column (place, type, NULL, default), every
// constraint, every index; each a line.
std::string pg_schema_of(const std::string &conninfo) {
    // Each list has a fixed order and gives names instead of object ids, which differ from one
    // database to the next, so the texts of two databases can be compared as strings. The column's
    // position is part of it: a migration that adds a column in another place than the fresh
    // schema has it shows as a difference.
    static const char *const QUERIES[] = {
        "SELECT table_name, ordinal_position, column_name, data_type, is_nullable, "
        "coalesce(column_default, '') FROM information_schema.columns WHERE table_schema = "
        "'public' ORDER BY table_name, ordinal_position",
        "SELECT conrelid::regclass::text, conname, pg_get_constraintdef(oid) FROM pg_constraint "
        "WHERE connamespace = 'public'::regnamespace ORDER BY 1, 2",
        "SELECT tablename, indexname, indexdef FROM pg_indexes WHERE schemaname = 'public' "
        "ORDER BY 1, 2",
        "SELECT version FROM kvb_schema",
    };
    PGconn *c = PQconnectdb(conninfo.c_str());
    std::string out;
    for (const char *q : QUERIES) {
        PGresult *r = PQexec(c, q);
        if (PQresultStatus(r) != PGRES_TUPLES_OK) out += std::string("failed: ") + q + "\n";
        for (int i = 0; i < PQntuples(r); ++i) {
            for (int k = 0; k < PQnfields(r); ++k)
                out += std::string(k ? "|" : "") + PQgetvalue(r, i, k);
            out += "\n";
        }
        PQclear(r);
    }
    PQfinish(c);
    return out;
}
} // namespace

// A line database made today is, column for column, what a line database of every older
// version is migrated to.
TEST_F(PgRecords, AFreshSchemaIsWhatEveryOlderVersionIsMigratedTo) {
    std::string err;
    // Makes a database of the given name, runs sql in it and lets ensure_schema bring it up to
    // today's version. With an empty sql ensure_schema starts from nothing, which is the fresh
    // case; otherwise it starts from the version that sql left.
    auto made = [&](const char *name, const std::string &sql) {
        EXPECT_TRUE(pg_exec(g_conninfo + " options='-c client_min_messages=warning'",
                            std::string("DROP DATABASE IF EXISTS ") + name, err))
            << err;
        EXPECT_TRUE(pg_exec(g_conninfo, std::string("CREATE DATABASE ") + name, err)) << err;
        const std::string conninfo = g_conninfo + " dbname=" + name;
        if (!sql.empty()) {
            EXPECT_TRUE(pg_exec(conninfo, sql, err)) << err << sql;
        }
        auto pg = records::PgStore::connect(conninfo, err);
        EXPECT_TRUE(pg && pg->ensure_schema(err)) << err;
        return pg_schema_of(conninfo);
    };
    const std::string fresh = made("kvb_fresh", "");
    // These facts are looked for in the text itself, since comparing two schemas would also pass
    // if both lacked the same thing.
    for (const char *fact :
         {"measurements|4|value|double precision|YES|\n",
          "measurements|10|single_precision|integer|NO|0\n", "exchanges|3|trace_size|bigint|NO|\n",
          "runs|runs_started|CREATE INDEX runs_started ON public.runs USING btree "
          "(started_utc)\n",
          "steps|steps_run_uuid_fkey|FOREIGN KEY (run_uuid) REFERENCES runs(uuid)\n"})
        EXPECT_NE(fresh.find(fact), std::string::npos) << fact << " not in\n" << fresh;
    EXPECT_EQ(fresh.find("outbox"), std::string::npos) << "the queue stays in records.db";
    // Grows by one version per round. The first uses PG_SCHEMA alone; each later one appends the
    // step that leads to version from and records that number, so that ensure_schema takes up just
    // the steps after it. The loop stops short of schema_version(), which the fresh database
    // already stands for.
    std::string older = records::PG_SCHEMA;
    for (int from = records::PG_FIRST_VERSION; from < records::schema_version(); ++from) {
        if (from > records::PG_FIRST_VERSION)
            older += records::migration_sql(records::Dialect::PG, from) +
                     "UPDATE kvb_schema SET version = " + std::to_string(from) + ";\n";
        EXPECT_EQ(made(("kvb_from" + std::to_string(from)).c_str(), older), fresh)
            << "migrated from version " << from;
    }
}
