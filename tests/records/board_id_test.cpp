// Board ids in the records: kept as printable text only, for the run they were given for; stored,
// read back and exported; runs found by their board (also in a file of the schema before board
// ids, which has none); and the report's first-pass yield, which counts a board retested after
// a failure once.
#include "../support/records_sample.h"
#include "platform/clock.h"
#include "records/export.h"
#include "records/recorder.h"
#include "records/report.h"
#include "records/schema.h"
#include "records/sqlite_store.h"
#include "support/temp_cwd.h"
#include <algorithm>
#include <gtest/gtest.h>
#include <set>

namespace {

struct Capture final : records::Journal {
    std::vector<records::Run> ended;
    void run_begun(const records::Run &) override {}
    void run_ended(const records::Run &r) override { ended.push_back(r); }
    void setting_changed(const records::SettingChange &) override {}
};

std::unique_ptr<records::SqliteStore> open_db(const std::string &path = "records.db") {
    records::OpenFault fault;
    std::string err;
    auto s = records::SqliteStore::open(path, {}, fault, err);
    EXPECT_TRUE(s) << err;
    return s;
}

// A run of board `board` (empty: none) of a procedure, started `minute` minutes into
// 2026-01-05 UTC, with its verdict and attempts.
records::Run board_run(uint64_t i, const std::string &board, const char *procedure, int minute,
                       const char *verdict, int attempts, const char *station = "station-1") {
    records::Run r = testsupport::sample_run(i);
    r.board_id = board;
    r.procedure = procedure;
    r.station = station;
    r.started = records::stamp_of(1767571200000LL + minute * 60000LL);
    r.ended = records::stamp_of(r.started.ms + 30000);
    r.duration_s = 30;
    r.verdict = verdict;
    r.attempts = attempts;
    return r;
}

} // namespace

TEST(BoardIds, AreKeptAsPrintableTextForTheRunTheyWereGivenFor) {
    struct Case {
        std::string scanned, kept;
    } cases[] = {
        {"KVB-0001234", "KVB-0001234"},
        {"  SN 12  ", "SN 12"}, // blanks at the ends
        {"]C1\x1d"
         "0104012345\x1d"
         "21AB",
         "]C1010401234521AB"},      // GS1 separators
        {"\x1b[2JX7\r\n", "[2JX7"}, // an escape, a line end
        {"\x7f\xc3\xa9"
         "A",
         "A"}, // DEL and bytes past ASCII
        {"\t\x01", ""},
        {std::string(100, 'Z'), std::string(records::BOARD_ID_MAX, 'Z')},
    };
    for (const Case &c : cases) EXPECT_EQ(records::board_id_text(c.scanned), c.kept) << c.scanned;

    plat::VirtualClock clock{1767268800000LL};
    plat::install_clock(&clock);
    Capture cap;
    records::install_journal(&cap);
    records::set_next_board_id("\x02KVB-7\x03");
    records::begin_run(records::BOARD_TEST, false);
    records::end_run(true);
    records::begin_run(records::SLEEP_CURRENT, false); // asked for nothing: no id
    records::end_run(true);
    records::install_journal(nullptr);
    plat::install_clock(nullptr);
    ASSERT_EQ(cap.ended.size(), 2u);
    EXPECT_EQ(cap.ended[0].board_id, "KVB-7");
    EXPECT_EQ(cap.ended[1].board_id, "");
}

TEST(BoardIds, AreStoredExportedAndFindTheRunsOfOneBoard) {
    TempCwd cwd;
    auto s = open_db();
    const records::Run a1 = board_run(1, "KVB-1", records::BOARD_TEST, 0, "fail", 2);
    const records::Run b = board_run(2, "KVB-2", records::BOARD_TEST, 1, "pass", 1);
    const records::Run a2 = board_run(3, "KVB-1", records::BOARD_TEST, 2, "pass", 1);
    const records::Run none = board_run(4, "", records::BOARD_TEST, 3, "pass", 1);
    for (const auto *r : {&a1, &b, &a2, &none}) ASSERT_TRUE(s->finish_run(*r));

    std::string err;
    records::Filter f;
    f.board = "KVB-1";
    std::vector<records::Run> got;
    ASSERT_TRUE(records::list_runs(*s, f, got, err)) << err;
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].uuid, a2.uuid); // newest first
    EXPECT_EQ(got[1].uuid, a1.uuid);
    for (const auto &r : got) EXPECT_EQ(r.board_id, "KVB-1");
    f.board = "KVB-9";
    got.clear();
    ASSERT_TRUE(records::list_runs(*s, f, got, err)) << err;
    EXPECT_TRUE(got.empty());

    records::Run back;
    ASSERT_TRUE(records::load_run(*s, none.uuid, back, err)) << err;
    EXPECT_EQ(back.board_id, "");
    auto c = s->query("SELECT count(*) FROM runs WHERE board_id IS NULL", {});
    ASSERT_TRUE(c->next());
    EXPECT_EQ(c->integer(0), 1); // no id is NULL, not an empty text

    // JSON Lines name it in each run; CSV in each row, after the hardware version
    FILE *out = std::fopen("out.jsonl", "w");
    ASSERT_TRUE(records::export_jsonl(*s, {}, out, err)) << err;
    std::fclose(out);
    const std::string jsonl = TempCwd::read("out.jsonl");
    EXPECT_EQ(std::count(jsonl.begin(), jsonl.end(), '\n'), 4);
    EXPECT_NE(jsonl.find("\"uuid\":\"" + a1.uuid + "\""), std::string::npos);
    EXPECT_NE(jsonl.find("\"board_id\":\"KVB-2\""), std::string::npos) << jsonl;
    EXPECT_NE(jsonl.find("\"board_id\":null"), std::string::npos) << jsonl;
    f.board = "KVB-2";
    out = std::fopen("out.csv", "w");
    ASSERT_TRUE(records::export_csv(*s, f, out, err)) << err;
    std::fclose(out);
    const std::string csv = TempCwd::read("out.csv");
    EXPECT_EQ(csv.rfind("run_uuid,station,program_version,procedure,started_utc,ended_utc,"
                        "run_verdict,hw_version,board_id,measurement,",
                        0),
              0u)
        << csv;
    ASSERT_FALSE(b.measurements.empty());
    EXPECT_NE(csv.find(",pass,MVT1.100,KVB-2," + b.measurements[0].name + ","), std::string::npos)
        << csv;
    EXPECT_EQ(csv.find("KVB-1"), std::string::npos) << csv;
}

// A records.db of schema 7 (before board ids and the days' figures): read as it is, it has no run
// of any board and no retests; the station's next open migrates it and its runs are kept.
TEST(BoardIds, AFileOfTheSchemaBeforeBoardIdsHasNoneAndIsMigrated) {
    TempCwd cwd;
    const records::Run r = board_run(1, "", records::BOARD_TEST, 0, "pass", 1);
    {
        auto s = open_db();
        ASSERT_TRUE(s->finish_run(r));
        // what versions 8, 9 and 13 added taken away: the days' figures and the boards' final
        // outcomes, then the board ids (and 13's chart index, stop column, PCs and sockets, and
        // limit sets, operator's waits)
        for (const char *sql : {"DROP TABLE operator_waits",
                                "DROP INDEX measurements_spc",
                                "ALTER TABLE stations DROP COLUMN stopped_utc",
                                "DROP INDEX runs_socket",
                                "ALTER TABLE runs DROP COLUMN socket",
                                "ALTER TABLE runs DROP COLUMN pc",
                                "ALTER TABLE stations DROP COLUMN socket",
                                "ALTER TABLE stations DROP COLUMN pc",
                                "DROP TABLE limit_sets",
                                "ALTER TABLE runs DROP COLUMN limit_set",
                                "ALTER TABLE measurements DROP COLUMN marginal",
                                "ALTER TABLE stations DROP COLUMN limit_set",
                                "DROP TRIGGER run_days_insert",
                                "DROP TRIGGER run_days_delete",
                                "DROP TRIGGER run_days_update",
                                "DROP TRIGGER step_days_insert",
                                "DROP TRIGGER step_days_delete",
                                "DROP TRIGGER measurement_days_insert",
                                "DROP TRIGGER measurement_days_delete",
                                "DROP TABLE board_finals",
                                "DROP TABLE run_days",
                                "DROP TABLE step_days",
                                "DROP TABLE measurement_days",
                                "DROP INDEX measurements_bins",
                                "DROP INDEX runs_durations",
                                "DROP INDEX runs_board",
                                "ALTER TABLE runs DROP COLUMN board_id",
                                "PRAGMA user_version=7"})
            s->query(sql, {})->next();
    }
    records::OpenFault fault;
    std::string err;
    records::OpenOptions ro;
    ro.read_only = true;
    auto old = records::SqliteStore::open("records.db", ro, fault, err);
    ASSERT_TRUE(old) << err;
    ASSERT_EQ(old->records_version(), 7);
    std::vector<records::Run> got;
    ASSERT_TRUE(records::list_runs(*old, {}, got, err)) << err;
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].board_id, "");
    records::Filter f;
    f.board = "KVB-1";
    got.clear();
    ASSERT_TRUE(records::list_runs(*old, f, got, err)) << err;
    EXPECT_TRUE(got.empty());
    std::vector<std::string> retests;
    ASSERT_TRUE(records::list_retests(*old, {}, retests, err)) << err;
    EXPECT_TRUE(retests.empty());
    old.reset();

    auto s = open_db();
    EXPECT_EQ(s->records_version(), records::journal_version());
    ASSERT_TRUE(s->finish_run(board_run(2, "KVB-1", records::BOARD_TEST, 5, "pass", 1)));
    got.clear();
    ASSERT_TRUE(records::list_runs(*s, {}, got, err)) << err;
    EXPECT_EQ(got.size(), 2u);
}

// Board KVB-1 fails its board test in two attempts and passes its retest in one: it is one
// board, not first-pass, and its retest is no first pass either. Its battery calibration is
// another procedure (a board of its own there); a run without an id is always a board; an
// aborted run never makes the next one a retest. The rule is the same on any day and station:
// a retest on the next day, at another station, is still a retest.
TEST(BoardIds, FirstPassYieldCountsABoardRetestedAfterAFailureOnce) {
    TempCwd cwd;
    auto s = open_db();
    const records::Run runs[] = {
        board_run(1, "KVB-1", records::BOARD_TEST, 0, "fail", 2),
        board_run(2, "KVB-1", records::BOARD_TEST, 10, "pass", 1), // the retest
        board_run(3, "KVB-2", records::BOARD_TEST, 20, "pass", 1),
        board_run(4, "", records::BOARD_TEST, 30, "pass", 1),
        board_run(5, "", records::BOARD_TEST, 40, "pass", 2),
        board_run(6, "KVB-1", records::BATTERY_CAL_ONLY, 50, "pass", 1),
        board_run(7, "KVB-3", records::BOARD_TEST, 60, "aborted", 1),
        board_run(8, "KVB-3", records::BOARD_TEST, 70, "pass", 1),
        // the next day, another station: KVB-2 again, and a fresh board
        board_run(9, "KVB-2", records::BOARD_TEST, 1440 + 10, "pass", 1, "station-2"),
        board_run(10, "KVB-4", records::BOARD_TEST, 1440 + 20, "fail", 1, "station-2"),
    };
    for (const records::Run &r : runs) ASSERT_TRUE(s->finish_run(r));

    std::string err;
    std::vector<std::string> retests;
    ASSERT_TRUE(records::list_retests(*s, {}, retests, err)) << err;
    EXPECT_EQ(std::set<std::string>(retests.begin(), retests.end()),
              (std::set<std::string>{runs[1].uuid, runs[8].uuid}));

    // Each row as "day station runs aborted | first passes / boards | final passes".
    auto rows = [](const std::vector<records::YieldRow> &v) {
        std::vector<std::string> out;
        for (const records::YieldRow &y : v)
            out.push_back(y.key + " " + y.station + " " + std::to_string(y.runs) + " " +
                          std::to_string(y.aborted) + " | " + std::to_string(y.first_pass) + "/" +
                          std::to_string(y.boards) + " | " + std::to_string(y.final_pass));
        return out;
    };
    records::ReportData d;
    ASSERT_TRUE(records::make_report_data(*s, {}, d, err)) << err;
    // day 1: 8 runs, 1 aborted, 7 ended, 6 boards (the retest is none); first pass: KVB-2, the
    // run without an id in one attempt, KVB-1's calibration, KVB-3: 4 of 6; final 6 of 7.
    // Day 2: KVB-2's retest is no board; KVB-4 failed: 0 of 1 first pass, 1 of 2 final.
    EXPECT_EQ(rows(d.table), (std::vector<std::string>{"2026-01-05 station-1 8 1 | 4/6 | 6",
                                                       "2026-01-06 station-2 2 0 | 0/1 | 1"}));
    EXPECT_EQ(rows(d.per_station),
              (std::vector<std::string>{" station-1 8 1 | 4/6 | 6", " station-2 2 0 | 0/1 | 1"}));
    EXPECT_EQ(d.total.first_pass, 4);
    EXPECT_EQ(d.total.boards, 7);
    // final yield is a share of the same boards: day 1's six all passed at their last run
    // (KVB-1 at its retest, KVB-2 the next day); day 2's one board, KVB-4, failed (by the runs it
    // was 1 of 2: KVB-2's retest, a board of day 1)
    ASSERT_EQ(d.table.size(), 2u);
    EXPECT_EQ(d.table[0].final_boards, 6);
    EXPECT_EQ(d.table[1].final_boards, 0);
    EXPECT_EQ(d.total.final_boards, 6);
    // the page's yields are shares of the boards
    std::string page;
    records::ReportSummary sum;
    ASSERT_TRUE(records::make_report_page(*s, {}, page, sum, err)) << err;
    EXPECT_NE(page.find("\"first_pass\":4,\"final_pass\":6,\"boards\":6}"), std::string::npos);

    // a period that holds only the retests still knows them by the runs before it
    records::ReportRequest day2;
    day2.since = "2026-01-06";
    ASSERT_TRUE(records::check_report_request(day2, err)) << err;
    d = {};
    ASSERT_TRUE(records::make_report_data(*s, day2, d, err)) << err;
    EXPECT_EQ(rows(d.table), (std::vector<std::string>{"2026-01-06 station-2 2 0 | 0/1 | 1"}));
}
