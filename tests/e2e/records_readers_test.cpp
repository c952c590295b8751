// Readers beside a running station: while the station sends its records to a line server and
// serves the browser view, kvb-records and the page read its records.db. Each run that ended is
// there for every reader as soon as it ended, the station keeps writing into the journal the
// readers see, and after a kill -9 every ended run is in records.db with its verdict.
#include "../web/raw_client.h"
#include "records/source.h"
#include "records/sqlite_store.h"
#include "support/pg_server.h"
#include "support/process.h"
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace {

int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ::bind(fd, (sockaddr *)&sa, sizeof sa);
    ::getsockname(fd, (sockaddr *)&sa, &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

std::string http_get(int port, const std::string &path) {
    RawClient c(port);
    return c.request("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nConnection: close\r\n\r\n");
}

// uuid -> verdict of the runs kvb-records lists.
std::map<std::string, std::string> listed(const std::string &db) {
    ProcResult r = run_program(built_program("kvb-records"), {"--db", db, "list", "-n", "100"}, 30);
    std::map<std::string, std::string> out;
    std::istringstream in(r.out);
    std::string line;
    std::getline(in, line); // heading
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string uuid, started, verdict, word;
        f >> uuid >> started;
        std::vector<std::string> rest;
        while (f >> word) rest.push_back(word);
        if (rest.size() >= 2) out[uuid] = rest[rest.size() - 2]; // ... verdict attempts
    }
    return out;
}

size_t ended(const std::map<std::string, std::string> &runs) {
    size_t n = 0;
    for (const auto &[uuid, verdict] : runs) n += verdict != "running";
    return n;
}

// Descriptors of the process that name a file no longer in the file system.
std::vector<std::string> deleted_files(pid_t pid) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        if (target.find("(deleted)") != std::string::npos) out.push_back(target);
    }
    return out;
}

// The start-up dialog answered No, then the Battery drop-down down to Manual Battery Cal. Each
// run on the simulated equipment takes four seconds and fails its OFF window: its start, the
// three voltage prompts and the failure box take a key each.
const char *TO_MANUAL_CAL = "Esc\nRight\nDown\nDown\nDown\nDown\nDown\nDown\nDown\n";
const char *ONE_MANUAL_RUN = "Enter\nEnter\nEnter\nEnter\nEnter\n";

} // namespace

TEST(RecordsReaders, ReadersBesideTheStationNeverTakeItsJournalAway) {
    PgServer pg;
    ASSERT_FALSE(pg.conninfo.empty());
    TempDir dir;
    const int port = free_port();
    KeyFifo keys(dir.file("keys"));
    const std::string db = dir.file("records.db");
    pid_t pid = spawn_program(built_program("kvbstation"),
                              {"--dir", dir.path, "--handset", "sim", "--bus", "sim", "--display",
                               "headless", "--keys", dir.file("keys"), "--http",
                               std::to_string(port), "--records", pg.conninfo},
                              dir.file("out"));
    keys.send(TO_MANUAL_CAL);

    std::map<std::string, std::string> seen; // as the readers saw each run end
    const size_t RUNS = 4;
    for (size_t run = 1; run <= RUNS; ++run) {
        keys.send(ONE_MANUAL_RUN);
        std::map<std::string, std::string> now;
        for (int i = 0; i < 150 && ended(now = listed(db)) < run; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(ended(now), run) << "kvb-records did not see run " << run << " end\n"
                                   << read_file(dir.file("out"));
        // the page's reader, in the station's own process, sees the same runs
        const std::string page = http_get(port, "/api/runs?limit=100");
        for (const auto &[uuid, verdict] : now) {
            EXPECT_NE(page.find(uuid), std::string::npos) << "run " << run << ": " << page;
            if (verdict != "running") seen[uuid] = verdict;
        }
        EXPECT_EQ(page.find("damaged"), std::string::npos) << page;
        EXPECT_EQ(deleted_files(pid), std::vector<std::string>{}) << "after run " << run;
    }
    ASSERT_EQ(seen.size(), RUNS);

    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Read in this process, from the file alone, as the next start would find it.
    records::OpenFault fault;
    std::string err;
    records::OpenOptions o;
    o.create = false;
    o.read_only = true;
    auto store = records::SqliteStore::open(db, o, fault, err);
    ASSERT_TRUE(store) << err;
    std::vector<records::Run> runs;
    ASSERT_TRUE(records::list_runs(*store, records::Filter{}, runs, err)) << err;
    std::map<std::string, std::string> after;
    for (const records::Run &r : runs) after[r.uuid] = r.verdict;
    EXPECT_EQ(after, seen);
    for (const auto &[uuid, verdict] : seen) EXPECT_EQ(verdict, "fail") << uuid;
}
