// A PC's sockets in the records: each run keeps its station's PC and socket (version 13), a
// journal and a line's server of version 12 are migrated with their runs as they were (no PC, no
// socket), the line's tiles carry them from the station's row (or its last run), and the report
// sets a PC's sockets side by side with their runs and first-pass yield.
#include "../support/records_sample.h"
#include "records/export.h"
#include "records/import.h"
#include "records/line.h"
#include "records/pg_store.h"
#include "records/report.h"
#include "records/schema.h"
#include "records/sqlite_store.h"
#include "support/pg_exec.h"
#include "support/pg_server.h"
#include "support/temp_cwd.h"
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

constexpr int BEFORE = 12; // the version before runs kept their PC and socket

records::Run socket_run(uint64_t i, const std::string &pc, int socket, bool first_pass) {
    records::Run r = testsupport::sample_run(i);
    r.station = pc.empty() ? "old-station" : pc + "-S" + std::to_string(socket);
    r.pc = pc;
    r.socket = socket;
    r.board_id.clear();
    r.attempts = first_pass ? 1 : 2;
    r.verdict = first_pass ? "pass" : "fail";
    r.ended = records::stamp_of(1767225600000LL + (int64_t)i * 1000);
    r.started = records::stamp_of(1767225600000LL + (int64_t)i * 1000 - 500);
    r.duration_s = 0.5;
    return r;
}

// The sockets of one PC and how often each fails: socket 3's fixture fails one board in two,
// its neighbours' one in eight; and two runs of a station that says neither.
std::vector<records::Run> line_runs() {
    std::vector<records::Run> runs;
    uint64_t i = 1;
    for (int socket = 1; socket <= 4; ++socket)
        for (int k = 0; k < 8; ++k)
            runs.push_back(socket_run(i++, "LINE3-PC2", socket, socket == 3 ? k % 2 == 0 : k != 0));
    runs.push_back(socket_run(i++, "", 0, true));
    runs.push_back(socket_run(i++, "", 0, false));
    return runs;
}

void expect_sockets_compared(records::Source &src) {
    records::ReportRequest req;
    records::ReportData d;
    std::string err;
    ASSERT_TRUE(records::make_report_data(src, req, d, err)) << err;
    ASSERT_EQ(d.sockets.size(), 4u) << "the station that says no socket is no socket's";
    for (int k = 0; k < 4; ++k) {
        const records::SocketYield &s = d.sockets[(size_t)k];
        EXPECT_EQ(s.pc, "LINE3-PC2");
        EXPECT_EQ(s.socket, k + 1);
        EXPECT_EQ(s.yield.runs, 8);
        EXPECT_EQ(s.yield.boards, 8);
        EXPECT_EQ(s.yield.first_pass, k == 2 ? 4 : 7) << "socket " << k + 1;
    }
    EXPECT_EQ(d.total.runs, 34) << "the report's other figures still take every run";
    const std::string json = records::report_json(d, req, "test");
    EXPECT_NE(json.find("\"per_socket\":[{\"pc\":\"LINE3-PC2\",\"socket\":1,"), std::string::npos)
        << json;
}

TEST(Sockets, AJournalOfVersionTwelveIsMigratedAndItsRunsKeepTheirSockets) {
    TempCwd cwd;
    const std::vector<records::Run> runs = line_runs();
    {
        // a journal as a station of version 12 left it, with a run of its own
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open("records.db", &db), SQLITE_OK);
        char *msg = nullptr;
        for (int v = 1; v <= BEFORE; ++v) {
            const std::string sql = std::string("BEGIN;\n") +
                                    records::SQLITE_MIGRATIONS[v - 1].sql +
                                    "PRAGMA user_version=" + std::to_string(v) + ";\nCOMMIT;";
            ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << msg;
        }
        char *err = nullptr;
        EXPECT_NE(sqlite3_exec(db, "SELECT pc FROM runs", nullptr, nullptr, &err), SQLITE_OK);
        sqlite3_free(err);
        const std::string insert =
            "INSERT INTO runs (uuid, station, program_version, procedure, started_utc, "
            "started_local, jig_mode, attempts, hw_version, verdict) VALUES ('" +
            runs.back().uuid + "', 'old-station', '1.06', 'board test', '" +
            runs.back().started.utc + "', '" + runs.back().started.local +
            "', 0, 2, 'MVT1.100', 'fail')";
        ASSERT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << msg;
        sqlite3_close(db);
    }
    records::OpenFault fault;
    std::string err;
    auto s = records::SqliteStore::open("records.db", {}, fault, err);
    ASSERT_TRUE(s) << err;
    EXPECT_EQ(s->records_version(), records::journal_version());
    std::vector<records::Run> got;
    ASSERT_TRUE(records::list_runs(*s, {}, got, err)) << err;
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].pc, "");
    EXPECT_EQ(got[0].socket, 0);
    for (size_t k = 0; k + 1 < runs.size(); ++k) ASSERT_TRUE(s->finish_run(runs[k]));
    records::Run back;
    ASSERT_TRUE(records::load_run(*s, runs[17].uuid, back, err)) << err;
    EXPECT_EQ(back.pc, "LINE3-PC2");
    EXPECT_EQ(back.socket, 3);
    EXPECT_NE(records::run_json(back).find("\"pc\":\"LINE3-PC2\",\"socket\":3,"),
              std::string::npos);
    expect_sockets_compared(*s);
}

TEST(Sockets, ALineServerOfVersionTwelveTakesThePcAndSocketOfRunsAndStations) {
    PgServer server;
    ASSERT_FALSE(server.conninfo.empty());
    std::string err;
    ASSERT_TRUE(pg_exec(server.conninfo,
                        "CREATE TABLE kvb_schema (version INTEGER NOT NULL);\n" +
                            records::create_sql(records::Dialect::PG, BEFORE) +
                            "INSERT INTO kvb_schema (version) VALUES (" + std::to_string(BEFORE) +
                            ")",
                        err))
        << err;
    auto pg = records::PgStore::connect(server.conninfo, err);
    ASSERT_TRUE(pg && pg->ensure_schema(err)) << err;
    EXPECT_EQ(pg->records_version(), records::schema_version());
    const std::vector<records::Run> runs = line_runs();
    for (const records::Run &r : runs) ASSERT_TRUE(pg->push_run(r, err)) << err;

    // Socket 1 says where it is in its row; socket 2 has no row yet (its last run says); the
    // old station's row says neither.
    const int64_t now = 1767225600000LL + 60000;
    records::StationRow row;
    row.id = "LINE3-PC2-S1";
    row.program_version = "1.06";
    row.host = "pc2";
    row.pc = "LINE3-PC2";
    row.socket = 1;
    row.last_seen_utc = records::stamp_of(now).utc;
    ASSERT_TRUE(pg->push_station(row, err)) << err;
    row.id = "old-station";
    row.pc.clear();
    row.socket = 0;
    ASSERT_TRUE(pg->push_station(row, err)) << err;
    struct Case {
        const char *station, *pc_and_socket;
    };
    const Case cases[] = {
        {"LINE3-PC2-S1", "\"pc\":\"LINE3-PC2\",\"socket\":1,"},
        {"LINE3-PC2-S2", "\"pc\":\"LINE3-PC2\",\"socket\":2,"},
        {"old-station", "\"pc\":null,\"socket\":null,"},
    };
    for (const Case &c : cases) {
        std::string json;
        ASSERT_TRUE(records::line_json(*pg, now, c.station, json, err)) << err;
        EXPECT_NE(json.find(c.pc_and_socket), std::string::npos) << c.station << ": " << json;
    }
    auto rows = pg->query("SELECT pc, socket FROM stations WHERE id = 'LINE3-PC2-S1'", {});
    ASSERT_TRUE(rows->next());
    EXPECT_EQ(rows->text(0), "LINE3-PC2");
    EXPECT_EQ(rows->integer(1), 1);
    rows.reset();
    pg->end_read();
    expect_sockets_compared(*pg);
}

// The export's JSON keeps the PC and socket and the import takes them back; a file of before
// (neither field) still imports, and a socket that is no socket number is refused by name.
TEST(Sockets, ExportAndImportKeepThePcAndSocket) {
    const records::Run r = socket_run(5, "LINE3-PC2", 4, true);
    const std::string json = records::run_json(r);
    records::Run back;
    std::string err;
    ASSERT_TRUE(records::run_from_json(json, back, err)) << err;
    EXPECT_EQ(back.pc, "LINE3-PC2");
    EXPECT_EQ(back.socket, 4);
    auto with = [&](const std::string &field) {
        std::string j = json;
        const size_t at = j.find("\"pc\":");
        const size_t end = j.find("\"verdict\":");
        return j.replace(at, end - at, field);
    };
    ASSERT_TRUE(records::run_from_json(with(""), back, err)) << err;
    EXPECT_EQ(back.pc, "");
    EXPECT_EQ(back.socket, 0);
    for (const char *bad : {"\"socket\":0,", "\"socket\":100,", "\"socket\":2.5,",
                            "\"socket\":\"3\",", "\"pc\":7,"}) {
        err.clear();
        EXPECT_FALSE(records::run_from_json(with(bad), back, err)) << bad;
        EXPECT_NE(err.find(std::string(bad).find("pc") != std::string::npos ? "'pc'" : "'socket'"),
                  std::string::npos)
            << bad << ": " << err;
    }
}

} // namespace
