// The station's sender and kvb-records against a line server that answers what no PostgreSQL
// server would (whatever answers on the server's port is outside input): a fake libpq.so.5
// (tests/helpers/fakepq) found through LD_LIBRARY_PATH answers from a file, in the format of
// the fuzz target's stand-in library.
#include "../support/records_sample.h"
#include "records/sqlite_store.h"
#include "support/headless_station.h"
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// The programs started while it lives load the fake library, answering what answers holds.
struct FakeServer {
    TempDir dir;
    explicit FakeServer(const std::string &answers) {
        write_file(dir.file("answers"), answers);
        setenv("LD_LIBRARY_PATH", KVB_FAKEPQ_DIR, 1);
        setenv("KVB_FAKEPQ_ANSWERS", dir.file("answers").c_str(), 1);
    }
    ~FakeServer() {
        unsetenv("LD_LIBRARY_PATH");
        unsetenv("KVB_FAKEPQ_ANSWERS");
    }
};

const char *CONNINFO = "host=line-server dbname=records";
// Connected; every statement done (one byte: the status, one: the count of rows it touched).
const std::string CONNECTED("\x00", 1);
const std::string DONE("\x00\x02", 2);

} // namespace

TEST(RecordsOddServer, ARowWithFewerColumnsThanAskedForReadsAsEmptyValues) {
    // kvb-records list: the session's setting, BEGIN, DECLARE, then a FETCH answered with one
    // row of no columns at all
    FakeServer server(CONNECTED + DONE + DONE + DONE + std::string("\x01\x01\x00", 3));
    ProcResult r = run_program(built_program("kvb-records"), {"--db", CONNINFO, "list"}, 30);
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(RecordsOddServer, ASchemaVersionAnsweredWithNoRowIsRefusedAndTheRecordsStayQueued) {
    // a server that answers every statement, and every SELECT with no rows at all
    FakeServer server("");
    HeadlessStation st;
    records::OpenFault fault;
    std::string err;
    {
        auto s = records::SqliteStore::open(st.dir.file("records.db"), {}, fault, err);
        ASSERT_TRUE(s) << err;
        ASSERT_TRUE(s->finish_run(testsupport::sample_run(1))); // queued for the server
    }
    ProcResult r = st.run("sleep:300\nEsc\nUp\nEnter\nEnter\n", {"--records", CONNINFO});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("PostgreSQL host=line-server dbname=records answered no schema version"),
              std::string::npos)
        << r.err;
    auto s = records::SqliteStore::open(st.dir.file("records.db"), {}, fault, err);
    ASSERT_TRUE(s) << err;
    EXPECT_EQ(s->pending_count(), 1);
}
