// Test records from the outside: the station's --records and --station-id, what it does with
// a records.db it must not touch, and kvb-records on good, bad and damaged files.
#include "../support/records_sample.h"
#include "records/schema.h"
#include "records/sqlite_store.h"
#include "support/headless_station.h"
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// Stores sample_run(0) up to sample_run(runs - 1) in the journal at path, so a test names a stored
// run by calling sample_run with the same number again. The function is void because gtest's
// ASSERT_ macros leave with a plain return; a failure in here ends this helper and not the test
// that called it.
void make_db(const std::string &path, int runs) {
    records::OpenFault fault;
    std::string err;
    auto s = records::SqliteStore::open(path, {}, fault, err);
    ASSERT_TRUE(s) << err;
    for (int i = 0; i < runs; ++i) ASSERT_TRUE(s->finish_run(testsupport::sample_run((uint64_t)i)));
}

// The 60 is a time limit in seconds. Nothing is checked here: each caller looks at the exit code
// and both output streams itself.
ProcResult kvb_records(const std::vector<std::string> &args) {
    return run_program(built_program("kvb-records"), args, 60);
}

// One key name to a line. These keys start from the main menu, so a test that expects a box at
// start-up has to put its own Enter in front. A station ended this way is expected to exit with 1,
// while a refused command line gives 2.
const char *EXIT_KEYS = "Esc\nUp\nEnter\nEnter\n"; // no to the dialog; EXIT, YES

} // namespace

// Each case adds one unusable option to a command line that is otherwise simulated equipment, and
// the message must name the option or the text that was wrong. A bare file name is refused as a
// target too. The control character in the station id is joined from two strings because a hex
// escape takes every hex digit after it: written in one piece, "\x01b" would be the single
// character 0x1b.
TEST(RecordsCommandLine, ARecordsTargetThatCannotBeParsedEndsWithCodeTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--records", "postgresql://[::1"}, "--records"},
        {{"--records", "host=x dbname='open"}, "--records"},
        {{"--records", "records.db"}, "records.db"},
        {{"--records", "nosuchkey=1"}, "nosuchkey"},
        {{"--station-id", std::string("a\x01") + "b"}, "--station-id"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"--handset", "sim", "--bus", "sim"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // No keys are given, so the station has to end by itself on the refusal, well within the
        // 20 seconds.
        ProcResult r = run_program(built_program("kvbstation"), args, 20);
        EXPECT_EQ(r.exit_code, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

// The three bad ids are different breaches of UTF-8: bytes that never occur in it, a lead byte
// without its continuation byte, and an encoded surrogate. The --jig case names no bus and so
// meets the default one; in the last case a valid --records comes before the faulty option.
TEST(RecordsCommandLine, ARefusedStartSaysOneLineAndLeavesNothingInItsStartDirectory) {
    // The default bus (linux-gpib) is absent here: its warning must not come before the error
    // of an option checked after it.
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--bus", "sim", "--station-id", "bad\xff\xfeid"}, "'--station-id' wants UTF-8 text"},
        {{"--bus", "sim", "--station-id", "\xc3\x28"}, "'--station-id' wants UTF-8 text"},
        {{"--bus", "sim", "--station-id", "\xed\xa0\x80"}, "'--station-id' wants UTF-8 text"},
        {{"--bus", "replay:/nonexistent"}, "/nonexistent"},
        {{"--bus", "sim", "--http", "99999"}, "--http"},
        {{"--jig", "ioport:zz"}, "ioport:zz"},
        {{"--bus", "sim", "--records", "none", "--http", "99999"}, "--http"},
    };
    for (const Case &c : cases) {
        // A new directory for each case, so a file left by one cannot be counted against the next.
        TempDir dir;
        std::vector<std::string> args = {"--dir", dir.path,    "--handset",
                                         "sim",   "--display", "headless"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProcResult r = run_program(built_program("kvbstation"), args, 20);
        EXPECT_EQ(r.exit_code, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // One newline is one line: a warning printed before the error would make it two.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        std::vector<std::string> left;
        // The names are collected, not just counted, so that a failure shows what was left behind.
        for (const auto &e : std::filesystem::directory_iterator(dir.path))
            left.push_back(e.path().filename().string());
        EXPECT_TRUE(left.empty()) << c.says << ": " << testing::PrintToString(left);
    }
    // A good id of more than ASCII is taken.
    HeadlessStation st;
    // The id holds a two-byte and a three-byte character. Exit code 1 is the ordinary end through
    // the menu, so the id was not refused.
    ProcResult ok = st.run(EXIT_KEYS, {"--station-id", "st\xc3\xa9-\xe2\x82\xac"});
    EXPECT_EQ(ok.exit_code, 1) << ok.err;
}

// A run begun but never finished stands in for a crash. The next station start on the same file
// has to find it, say so on stderr and store the new verdict.
TEST(RecordsStation, MakesItsJournalAndMarksWhatAnEarlierStartLeftUnfinished) {
    HeadlessStation st;
    {
        // The block ends the store's life before the station opens the same file.
        records::OpenFault fault;
        std::string err;
        auto s = records::SqliteStore::open(st.dir.file("records.db"), {}, fault, err);
        ASSERT_TRUE(s) << err;
        ASSERT_TRUE(s->begin_run(testsupport::sample_run(9))); // a crash left it running
    }
    ProcResult r = st.run(EXIT_KEYS, {"--station-id", "line3-st7"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("1 unfinished run marked aborted"), std::string::npos) << r.err;
    // The filter makes this a check of the stored verdict: a station that printed its message
    // without changing the run would fail here.
    ProcResult l = kvb_records({"--db", st.dir.file("records.db"), "list", "--verdict", "aborted"});
    EXPECT_EQ(l.exit_code, 0) << l.err;
    EXPECT_NE(l.out.find(testsupport::sample_run(9).uuid), std::string::npos) << l.out;
}

// Three files that are not this station's journal, each for another reason. For all of them the
// station must show a box, explain itself on stderr, go on without records and leave the file as
// it was, byte for byte.
TEST(RecordsStation, AFileItMustNotTouchIsRefusedWithABoxAndTheStationRunsOn) {
    struct Case {
        const char *what;
        // Called with the path of records.db before the station starts, to put the unsuitable file
        // there.
        std::function<void(const std::string &)> make;
        const char *box, *err;
    } cases[] = {
        {"text", [](const std::string &p) { write_file(p, "line 3 notes\n"); },
         " records.db refused: no test records ! ", "not an SQLite database"},
        {"newer",
         [](const std::string &p) {
             // A proper journal first, then its version number is raised to one above this
             // program's, so the number alone makes it newer.
             make_db(p, 1);
             records::OpenFault f;
             std::string e;
             records::SqliteStore::open(p, {}, f, e)
                 ->query("PRAGMA user_version=" + std::to_string(records::schema_version() + 1), {})
                 ->next();
         },
         " records.db is from a newer station: no test records ! ", "newer than this program's"},
        {"another program's, numbered as this station's journal is",
         [](const std::string &p) {
             // SQLite is used directly here, because opening through SqliteStore would not give a
             // file of another program.
             sqlite3 *db = nullptr;
             ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
             // The version number is the one a journal of this station carries, so a check of the
             // number alone would accept the file. The foreign table is what has to give it away.
             const std::string sql =
                 "CREATE TABLE parts (id INTEGER); INSERT INTO parts VALUES (7); "
                 "PRAGMA user_version=" +
                 std::to_string(records::journal_version());
             EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
             sqlite3_close(db);
         },
         " records.db refused: no test records ! ", "of another program"},
    };
    for (const Case &c : cases) {
        HeadlessStation st;
        c.make(st.dir.file("records.db"));
        // Read after the file is made and before the station starts; the comparison after the run
        // rests on these bytes.
        const std::string before = read_file(st.dir.file("records.db"));
        // the first Enter closes the box
        ProcResult r = st.run(std::string("Enter\n") + EXIT_KEYS);
        EXPECT_EQ(r.exit_code, 1) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("runs without test records"), std::string::npos) << r.err;
        EXPECT_NE(last_with(st.log(), c.box), nullptr) << c.what;
        // The exit question comes from the menu behind the box, so seeing it shows that the
        // station went on working after the refusal.
        EXPECT_NE(last_with(st.log(), " Are you sure Test Program exit ? "), nullptr) << c.what;
        EXPECT_EQ(read_file(st.dir.file("records.db")), before) << c.what;
        // SQLite keeps a write-ahead log beside the database under this name. Finding none shows
        // that the refused file was not left in use as a journal.
        EXPECT_FALSE(std::filesystem::exists(st.dir.file("records.db-wal"))) << c.what;
    }
}

TEST(RecordsTool, ListShowExportAndReportAJournal) {
    TempDir d;
    make_db(d.file("records.db"), 50);
    // Built anew, not read back: sample_run gives the same run for the same number, so its uuid
    // and names can be looked for in the output.
    const records::Run r7 = testsupport::sample_run(7);
    ProcResult l = kvb_records({"--db", d.file("records.db"), "list", "-n", "5"});
    EXPECT_EQ(l.exit_code, 0) << l.err;
    EXPECT_EQ(std::count(l.out.begin(), l.out.end(), '\n'), 6); // heading and 5 runs
    ProcResult s = kvb_records({"--db", d.file("records.db"), "show", r7.uuid});
    EXPECT_EQ(s.exit_code, 0) << s.err;
    for (const auto &m : r7.measurements) EXPECT_NE(s.out.find(m.name), std::string::npos);
    for (const auto &st : r7.steps) EXPECT_NE(s.out.find(st.name), std::string::npos);
    ProcResult e = kvb_records({"--db", d.file("records.db"), "export", "--format", "jsonl",
                                "--procedure", "sleep current"});
    EXPECT_EQ(e.exit_code, 0) << e.err;
    // The filter is checked from both sides: the wanted procedure is there and the other one is
    // not.
    EXPECT_NE(e.out.find("\"procedure\":\"sleep current\""), std::string::npos);
    EXPECT_EQ(e.out.find("\"procedure\":\"board test\""), std::string::npos);
    ProcResult rep = kvb_records({"--db", d.file("records.db"), "report", "--out", d.file("rep")});
    EXPECT_EQ(rep.exit_code, 0) << rep.err;
    // The report's data stands in the page itself, as a script constant.
    EXPECT_NE(read_file(d.file("rep/index.html")).find("const DATA = {"), std::string::npos);
}

// show's columns stay apart whatever a name's length: each verdict and each value stands in
// one column, at least two blanks after the longest name.
TEST(RecordsTool, ShowKeepsItsColumnsApartWhateverANamesLength) {
    TempDir d;
    // Only the frame of the sample run is kept. Its steps and measurements are replaced below by
    // names chosen for their lengths and for their leading and trailing blanks.
    records::Run run = testsupport::sample_run(3);
    run.procedure = "board test";
    const struct {
        const char *name, *verdict;
    } steps[] = {
        {"WAP RESET                   ", "pass"},
        {"Full reset command... [2767]    ", "pass"}, // 32 characters
        {" FAIL..  E2prom Full reset to handset ", "fail"},
        {"FAIL.. initialize analog command to handset ", "fail"},
        {"Battery1 Icon OFF    [160]  ", "pass"},
    };
    run.steps.clear();
    for (const auto &s : steps) {
        records::Step step;
        step.name = s.name, step.verdict = s.verdict, step.at_utc = run.started.utc;
        run.steps.push_back(step);
    }
    // The verdict is given by the caller and not worked out from the limits: 160 lies within 152
    // to 210 and is passed as pass, 1234567 lies outside and is passed as fail.
    const auto reading = [](const char *name, double value, const char *verdict) {
        records::Measurement m;
        m.name = name, m.value = value, m.unit = "ADC", m.low = 152, m.high = 210;
        m.verdict = verdict;
        return m;
    };
    run.measurements = {
        reading("Battery ADC OFF (3.3 V)", 160, "pass"),
        reading("Battery ADC OFF (3.3 V) of the second battery in the jig", 1234567, "fail"),
    };
    {
        records::OpenFault fault;
        std::string err;
        auto st = records::SqliteStore::open(d.file("records.db"), {}, fault, err);
        ASSERT_TRUE(st) << err;
        ASSERT_TRUE(st->finish_run(run));
    }
    ProcResult r = kvb_records({"--db", d.file("records.db"), "show", run.uuid});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // What follows each name on its line, and where it starts.
    const auto after_name = [&](const std::string &name, size_t &column) {
        const size_t at = r.out.find("  1  " + name);
        if (at == std::string::npos) return std::string("(no line)");
        // On the first line of the output rfind finds no newline and gives npos; adding 1 wraps
        // that to 0, the start of the text.
        const size_t start = r.out.rfind('\n', at) + 1, end = r.out.find('\n', at);
        const std::string line = r.out.substr(start, end - start);
        // The 5 is the length of "  1  " before the name. For a match at the start of a line and
        // the name of 32 characters, from is 0 + 5 + 32 = 37, so its verdict may start at column
        // 39 at the earliest.
        const size_t from = at - start + 5 + name.size();
        column = line.find_first_not_of(' ', from);
        EXPECT_GE(column, from + 2) << line;
        return column == std::string::npos ? std::string() : line.substr(column);
    };
    std::vector<size_t> verdict_columns;
    for (const auto &s : steps) {
        size_t column = 0;
        // Six characters are the four letters of the verdict and two blanks, so whatever follows
        // the verdict must keep its distance as well.
        EXPECT_EQ(after_name(s.name, column).substr(0, 6), std::string(s.verdict) + "  ")
            << s.name << "\n"
            << r.out;
        verdict_columns.push_back(column);
    }
    // All columns are equal when as many of them match the first as there are. The cast is there
    // because std::count returns a signed number and size() an unsigned one.
    EXPECT_EQ(std::count(verdict_columns.begin(), verdict_columns.end(), verdict_columns[0]),
              (long)verdict_columns.size())
        << r.out;
    size_t short_column = 0, long_column = 0;
    EXPECT_EQ(after_name(run.measurements[0].name, short_column).substr(0, 3), "160");
    EXPECT_EQ(after_name(run.measurements[1].name, long_column).substr(0, 7), "1234567");
    // Right-aligned values end in the same column, so the one with three digits starts 7 - 3 = 4
    // columns further right than the one with seven.
    EXPECT_EQ(short_column, long_column + 4) << "the values are right-aligned in one column\n"
                                             << r.out;
}

TEST(RecordsTool, BadFilesAndBadCommandLinesAreToldAndEndNonZero) {
    TempDir d;
    make_db(d.file("good.db"), 200);
    make_db(d.file("damaged.db"), 200);
    {
        // The checkpoint moves everything from the write-ahead log into the main file and empties
        // the log. Without it the bytes read below could lack pages, and good copies in the log
        // could hide the damage.
        records::OpenFault f;
        std::string e;
        records::SqliteStore::open(d.file("damaged.db"), {}, f, e)
            ->query("PRAGMA wal_checkpoint(TRUNCATE)", {})
            ->next();
    }
    std::string bytes = read_file(d.file("damaged.db"));
    // Overwrites the first two bytes at 8192, 12288, 16384 and so on, which with SQLite's default
    // page size of 4096 is the start of every page from the third. The file header stays whole, so
    // the file still passes for SQLite and must be reported as damaged, not as some other kind of
    // file.
    for (size_t i = 8192; i < bytes.size(); i += 4096) bytes[i] = bytes[i + 1] = (char)0xFF;
    write_file(d.file("damaged.db"), bytes);
    write_file(d.file("text.db"), "hello\n");
    struct Case {
        // A host that begins with a slash is a socket directory to libpq, and this one does not
        // exist, so those cases need no server.
        std::vector<std::string> args;
        // In this table 2 is for a command line that is wrong in itself, and 1 for a sound one
        // whose file, server or run cannot serve it. So a malformed UUID gives 2, but a
        // well-formed one that no run has gives 1.
        int code;
        // Text that stderr must contain. The limits of the chart counts are tried just outside
        // their ranges: 1 where 2 to 1000 is wanted, 1001 where 1 to 1000 is. "5x" shows that a
        // number with something after it is not read as 5.
        std::string says;
    } cases[] = {
        {{"--db", d.file("damaged.db"), "list"}, 1, "damaged"},
        {{"--db", d.file("damaged.db"), "report", "--out", d.file("r")}, 1, "damaged"},
        {{"--db", d.file("text.db"), "list"}, 1, "not an SQLite database"},
        {{"--db", d.file("missing.db"), "list"}, 1, "missing.db"},
        {{"--db", "host=/nonexistent-kvb dbname=x connect_timeout=2", "list"}, 1, "cannot reach"},
        {{"--db", d.file("good.db"), "show", "not-a-uuid"}, 2, "UUID"},
        {{"--db", d.file("good.db"), "replay", "not-a-uuid"}, 2, "UUID"},
        {{"--db", d.file("good.db"), "trace", testsupport::sample_run(3).uuid}, 1, "no exchange"},
        {{"--db", d.file("good.db"), "replay", testsupport::sample_run(3).uuid}, 1, "no exchange"},
        {{"--db", d.file("good.db"), "show", "11111111-2222-4333-8444-555555555555"}, 1, "no run"},
        {{"--db", d.file("good.db"), "export", "--format", "xml"}, 2, "csv"},
        {{"--db", d.file("good.db"), "list", "--since", "1.1.2026"}, 2, "1.1.2026"},
        {{"--db", d.file("good.db"), "frobnicate"}, 2, "frobnicate"},
        {{"--db", d.file("good.db"), "report"}, 2, "--out"},
        {{"--db", "host=/nonexistent-kvb dbname=x", "outbox"}, 2, "a line server keeps no queue"},
        {{"--db", d.file("missing.db"), "outbox"}, 1, "missing.db"},
        // the control charts' counts: serve's only, and whole numbers in their range
        {{"--db", d.file("good.db"), "list", "--spc-points", "10"}, 2, "are for serve"},
        {{"--db", d.file("good.db"), "serve", "--http", "1", "--spc-baseline", "1"},
         2,
         "'--spc-baseline' wants 2 to 1000, not '1'"},
        {{"--db", d.file("good.db"), "serve", "--http", "1", "--spc-points", "1001"},
         2,
         "'--spc-points' wants 1 to 1000"},
        {{"--db", d.file("good.db"), "serve", "--http", "1", "--spc-points", "5x"}, 2, "'5x'"},
    };
    for (const Case &c : cases) {
        ProcResult r = kvb_records(c.args);
        EXPECT_EQ(r.exit_code, c.code) << c.says << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // Refusing the text file must not have turned it into a database.
    EXPECT_EQ(read_file(d.file("text.db")), "hello\n");
}

// Both programs get each string, since both print an error about it. The password is one fixed
// word, so a search of stderr finds any leak.
TEST(RecordsCommandLine, AConnectionStringThatCannotBeUsedEndsWithCodeTwoAndNeverShowsItsPassword) {
    struct Case {
        // The password stands in turn in the user part of a URL, in a keyword string, behind a
        // quote that is never closed, and in a URL's query. In the first and the unclosed case the
        // string cannot even be split into its parts, yet the password must still come out as ***.
        std::string conninfo, says;
    } cases[] = {
        {"postgresql://kvb:SECRETPW@[bad", "postgresql://kvb:***@[bad"},
        {"postgresql://kvb:SECRETPW@db:abc/records", "port is 'abc'"},
        {"host=/tmp port=abc password=SECRETPW", "port is 'abc'"},
        {"host=/tmp password='SECRETPW dbname=r", "password=***"},
        {"postgresql://kvb@db/r?password=SECRETPW&sslmode=nope", "sslmode is 'nope'"},
    };
    for (const Case &c : cases) {
        ProcResult st =
            run_program(built_program("kvbstation"),
                        {"--handset", "sim", "--bus", "sim", "--records", c.conninfo}, 20);
        EXPECT_EQ(st.exit_code, 2) << c.conninfo;
        EXPECT_NE(st.err.find("option '--records': "), std::string::npos) << st.err;
        EXPECT_NE(st.err.find(c.says), std::string::npos) << st.err;
        EXPECT_EQ(st.err.find("SECRETPW"), std::string::npos) << st.err;
        ProcResult kr = kvb_records({"--db", c.conninfo, "list"});
        EXPECT_EQ(kr.exit_code, 2) << c.conninfo;
        EXPECT_NE(kr.err.find(c.says), std::string::npos) << kr.err;
        EXPECT_EQ(kr.err.find("SECRETPW"), std::string::npos) << kr.err;
    }
    // Not a connection string at all, but one typed wrong: shown without its password too.
    ProcResult typo = run_program(built_program("kvbstation"),
                                  {"--records", "postgresq://kvb:SECRETPW@db/r"}, 20);
    // The misspelt scheme ends the station with 2, as a bad option does, but kvb-records with 1,
    // the code it also gives for a missing file.
    EXPECT_EQ(typo.exit_code, 2);
    EXPECT_NE(typo.err.find("postgresq://kvb:***@db/r"), std::string::npos) << typo.err;
    ProcResult file = kvb_records({"--db", "postgresq://kvb:SECRETPW@db/r", "list"});
    EXPECT_EQ(file.exit_code, 1);
    EXPECT_EQ(file.err.find("SECRETPW"), std::string::npos) << file.err;
}

// A board test stopped by SIGTERM in its third reading is an aborted run that keeps the steps
// it had done, each with its verdict and time, and the readings it had taken.
TEST(RecordsStation, ARunStoppedByASignalKeepsItsStepsAndMeasurements) {
    TempDir dir;
    std::filesystem::copy_file(std::string(KVB_SOURCE_DIR) + "/data/def.cal", dir.file("def.cal"));
    // the start-up dialog of a fresh configuration (supply in use), then B'D & BATT
    write_file(dir.file("keys"), "Left\nEnter\nEnter\nEnter\nLeft\nEnter\nEnter\nEnter\nEnter\n"
                                 "Down\nDown\nEnter\n");
    // Started without waiting for its end, because the test needs the process id to send the
    // signal while the board test is running.
    const pid_t pid =
        spawn_program(built_program("kvbstation"),
                      {"--dir", dir.path, "--display", "headless", "--keys", dir.file("keys"),
                       "--screen-log", dir.file("screen.log"), "--handset", "sim", "--bus", "sim"},
                      dir.file("err.log"));
    ASSERT_GT(pid, 0);
    // The result is kept and asserted only after the kill and the wait. Asserting here would leave
    // the station running whenever the text does not appear within 90 seconds.
    const bool reached = wait_for_text(dir.file("screen.log"), " FULL 570mAh adjust...", 90);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid, 20), 1) << read_file(dir.file("err.log"));
    ASSERT_TRUE(reached) << read_file(dir.file("err.log"));
    records::OpenFault fault;
    std::string err;
    records::OpenOptions ro;
    ro.read_only = true;
    // With create off, a journal the station never made shows as a failed open and not as a new,
    // empty one.
    ro.create = false;
    auto s = records::SqliteStore::open(dir.file("records.db"), ro, fault, err);
    ASSERT_TRUE(s) << err;
    std::vector<records::Run> runs;
    ASSERT_TRUE(records::list_runs(*s, {}, runs, err)) << err;
    // An assertion and not an expectation, because runs[0] is used next.
    ASSERT_EQ(runs.size(), 1u);
    records::Run r;
    ASSERT_TRUE(records::load_run(*s, runs[0].uuid, r, err)) << err;
    EXPECT_EQ(r.verdict, "aborted");
    std::vector<std::string> steps;
    for (const records::Step &st : r.steps) {
        // Name and verdict are joined so that one comparison of the whole list checks names,
        // verdicts and order together.
        steps.push_back(st.name + ":" + st.verdict);
        EXPECT_FALSE(st.started_utc.empty()) << st.name;
    }
    // The list ends with the second reading: the third was under way when the signal came and must
    // not appear. A skipped step is recorded like any other.
    const std::vector<std::string> done = {"presence:pass",
                                           "EEPROM full reset:pass",
                                           "WAP reset:pass",
                                           "LCD contrast:skipped",
                                           "hardware-version write:pass",
                                           "hardware-version read:pass",
                                           "default calibration upload:pass",
                                           "clock write:pass",
                                           "clock read:pass",
                                           "clock comparison:pass",
                                           "analog initialisation:pass",
                                           "OFF reading:pass",
                                           "TALK reading:pass"};
    EXPECT_EQ(steps, done);
    // Two readings were completed before the signal, OFF and TALK, so there are two measurements,
    // although the run was never finished in the usual way.
    ASSERT_EQ(r.measurements.size(), 2u);
    EXPECT_EQ(r.measurements[0].name, "Battery ADC OFF (3.3 V)");
    EXPECT_EQ(r.measurements[0].value, 160);
    EXPECT_EQ(r.measurements[1].name, "Battery ADC TALK (3.5 V)");
    EXPECT_EQ(r.measurements[1].value, 200);
}

TEST(RecordsServe, ADatabaseItCannotOpenEndsItWithCodeOneAndOneLine) {
    TempDir dir;
    write_file(dir.file("notes.db"), "not a database\n");
    struct Case {
        // Text the one error line must contain: the path for a file, the kind of server for a
        // connection string.
        std::string db, says;
    } cases[] = {
        {dir.file("missing.db"), dir.file("missing.db")},
        {dir.file("notes.db"), dir.file("notes.db")},
        // nothing listens on port 1 of the loopback: refused at once
        {"host=127.0.0.1 port=1 dbname=line connect_timeout=5", "cannot reach PostgreSQL"},
    };
    for (const Case &c : cases) {
        // the port is never listened on: the database is opened first
        ProcResult r = run_program(built_program("kvb-records"),
                                   {"--db", c.db, "serve", "--http", "127.0.0.1:9"}, 20);
        EXPECT_EQ(r.exit_code, 1) << c.db << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // Nothing may be announced on stdout when there is nothing to serve.
        EXPECT_EQ(r.out, "") << r.out;
    }
}
