// The browser view's records: the station serves the runs of its own records.db as JSON and
// its yield report, made on request; with --records none it says it keeps none.
#include "../support/records_sample.h"
#include "../web/raw_client.h"
#include "records/sqlite_store.h"
#include "support/process.h"
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Binding to port 0 makes the kernel pick an unused loopback port, and getsockname reads the
// choice back into sa. Closing the socket gives the port up again, so that the station can bind it
// from its --http argument.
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

// A station serving on a free port while a key FIFO keeps it at its start-up question.
struct ServingStation {
    TempDir dir;
    // Chosen when the object is made, so the --http argument and every later request use the same
    // number.
    int port = free_port();
    pid_t pid = -1;
    // Made only in start(), inside dir. Members are destroyed in reverse order, so the FIFO object
    // goes before the directory that holds it.
    std::unique_ptr<KeyFifo> keys;

    long file_size_limit = 0; // started under prlimit: no file may grow past it

    // Whatever the station must find at its start, such as a records.db in dir or a
    // file_size_limit, has to be set up before this call. The options in extra follow the common
    // ones.
    void start(std::vector<std::string> extra) {
        keys = std::make_unique<KeyFifo>(dir.file("keys"));
        std::vector<std::string> args = {"--dir",     dir.path,
                                         "--handset", "sim",
                                         "--bus",     "sim",
                                         "--display", "headless",
                                         "--keys",    dir.file("keys"),
                                         "--http",    std::to_string(port)};
        args.insert(args.end(), extra.begin(), extra.end());
        if (file_size_limit > 0) {
            // Both inserts go to the front, so the later one ends up first: prlimit gets
            // --fsize=40960:unlimited, then the station's program, then the station's own
            // arguments. Only the soft limit is lowered.
            args.insert(args.begin(), built_program("kvbstation"));
            args.insert(args.begin(), "--fsize=" + std::to_string(file_size_limit) + ":unlimited");
            pid = spawn_program("/usr/bin/prlimit", args, dir.file("out"));
        } else {
            pid = spawn_program(built_program("kvbstation"), args, dir.file("out"));
        }
        keys->send("sleep:1\n");
        // Up to 100 tries with 50 ms between them, about 5 seconds plus the requests themselves.
        // Running out of tries fails nothing here; the caller's first checks would show it.
        for (int i = 0; i < 100 && http_status(get("/api/status")) != 200; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~ServingStation() {
        // pid is still -1 if start() was never called. The process is stopped before the members,
        // and with them its directory, are destroyed.
        if (pid > 0) stop_process(pid);
    }
    std::string get(const std::string &path) {
        return get_as("127.0.0.1:" + std::to_string(port), path);
    }
    // The connection goes to the station's port whatever host says; only the Host header changes.
    // That lets a test ask under a foreign name without any name lookup.
    std::string get_as(const std::string &host, const std::string &path) {
        RawClient c(port);
        return c.request("GET " + path + " HTTP/1.1\r\nHost: " + host +
                         "\r\nConnection: close\r\n\r\n");
    }
};

// Stores sample runs 0 to runs - 1, so a test can rebuild one by its number. The store goes out of
// scope on return, before the station is started on the file. A failed ASSERT leaves only this
// helper, not the calling test.
void make_db(const std::string &path, int runs) {
    records::OpenFault fault;
    std::string err;
    auto s = records::SqliteStore::open(path, {}, fault, err);
    ASSERT_TRUE(s) << err;
    for (int i = 0; i < runs; ++i) ASSERT_TRUE(s->finish_run(testsupport::sample_run((uint64_t)i)));
}

size_t count(const std::string &s, const std::string &what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

} // namespace

TEST(WebRecords, RunsAndReportComeFromTheStationsOwnRecords) {
    ServingStation st;
    make_db(st.dir.file("records.db"), 12);
    st.start({"--station-id", "line3-st7"});

    const std::string status = http_body(st.get("/api/status"));
    EXPECT_NE(status.find("\"station\":\"line3-st7\""), std::string::npos) << status;
    EXPECT_NE(status.find("\"records\":true"), std::string::npos) << status;

    std::string a = st.get("/api/runs");
    ASSERT_EQ(http_status(a), 200) << a;
    EXPECT_EQ(count(http_body(a), "\"uuid\""), 12u);
    a = st.get("/api/runs?limit=3");
    ASSERT_EQ(http_status(a), 200) << a;
    EXPECT_EQ(count(http_body(a), "\"uuid\""), 3u);
    // A limit of zero is a bad request, not an empty list.
    EXPECT_EQ(http_status(st.get("/api/runs?limit=0")), 400);

    // Run 4 is among the 12 stored above; the lookup relies on sample_run giving the same uuid for
    // the same number.
    const records::Run r = testsupport::sample_run(4);
    a = st.get("/api/runs/" + r.uuid);
    ASSERT_EQ(http_status(a), 200) << a;
    EXPECT_NE(http_body(a).find("\"uuid\":\"" + r.uuid + "\""), std::string::npos);
    EXPECT_NE(http_body(a).find("\"measurements\":[{"), std::string::npos);
    // A well-formed uuid that no run has is 404, while text that is no uuid is 400.
    EXPECT_EQ(http_status(st.get("/api/runs/00000000-0000-4000-8000-000000000000")), 404);
    EXPECT_EQ(http_status(st.get("/api/runs/'%20OR%201=1--")), 400);

    a = st.get("/report");
    ASSERT_EQ(http_status(a), 200) << a.substr(0, 300);
    EXPECT_NE(a.find("content-type: text/html"), std::string::npos);
    EXPECT_NE(http_body(a).find("<script src=\"chart.min.js\">"), std::string::npos);
    // The report names its script relatively, so from /report a browser asks for this path.
    a = st.get("/chart.min.js");
    ASSERT_EQ(http_status(a), 200);
    EXPECT_GT(http_body(a).size(), 10000u);
}

TEST(WebRecords, BeforeTheFirstRunTheListIsEmptyAndWithoutRecordsItSaysSo) {
    {
        ServingStation st;
        st.start({});
        const std::string a = st.get("/api/runs");
        EXPECT_EQ(http_status(a), 200) << a;
        EXPECT_EQ(http_body(a), "[]");
    }
    {
        ServingStation st;
        // With two runs on disk, the 404s below can only come from the option, not from a lack of
        // records.
        make_db(st.dir.file("records.db"), 2);
        st.start({"--records", "none"});
        for (const char *path : {"/api/runs", "/report", "/chart.min.js"}) {
            const std::string a = st.get(path);
            EXPECT_EQ(http_status(a), 404) << path;
            EXPECT_NE(http_body(a).find("no records"), std::string::npos) << path << a;
        }
        EXPECT_NE(http_body(st.get("/api/status")).find("\"records\":false"), std::string::npos);
    }
    {
        // A records.db whose tables are not made yet (here a file-size limit leaves no room
        // for them, as in the moment before the station makes them): no runs yet, not an error.
        ServingStation st;
        st.file_size_limit = 40960; // the WAL index fits, the tables do not
        st.start({});
        // The state under test exists once the station has reported the failed write, so wait for
        // that message, for about 20 seconds at most.
        for (int i = 0; i < 400 && read_file(st.dir.file("out")).find("not being written") ==
                                       std::string::npos;
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_NE(read_file(st.dir.file("out")).find("not being written"), std::string::npos)
            << read_file(st.dir.file("out"));
        // Shows that the empty list below is answered with the file present, unlike the first
        // case, which starts without one.
        ASSERT_TRUE(std::filesystem::exists(st.dir.file("records.db")));
        const std::string a = st.get("/api/runs");
        EXPECT_EQ(http_status(a), 200) << a;
        EXPECT_EQ(http_body(a), "[]");
        EXPECT_EQ(http_status(st.get("/report")), 404);
    }
}

// The station answers for its own names and those given with --http-host; a page of another
// name gets 421 and none of the records.
TEST(WebRecords, OnlyRequestsForTheStationsNamesAreAnswered) {
    ServingStation st;
    make_db(st.dir.file("records.db"), 3);
    // One name is given without a port and is expected with the station's own; the other carries
    // port 80, HTTP's default, so it matches a Host header with no port.
    st.start({"--http-host", "station3.line", "--http-host", "proxy.line:80"});
    const std::string port = std::to_string(st.port);
    char name[256] = {};
    // The last byte stays 0, so the name is terminated even if it was cut short.
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    // A bare localhost means port 80 and is refused. The last entry puts a 1 before the port, for
    // example 18080 for 8080, so a known name with the wrong port is refused too.
    for (const auto &[host, status] : std::vector<std::pair<std::string, int>>{
             {"127.0.0.1:" + port, 200},
             {"localhost:" + port, 200},
             {std::string(name) + ":" + port, 200},
             {"station3.line:" + port, 200},
             {"proxy.line", 200},
             {"evil.example:" + port, 421},
             {"localhost", 421},
             {"station3.line:1" + port, 421},
         }) {
        const std::string a = st.get_as(host, "/api/runs");
        EXPECT_EQ(http_status(a), status) << host << "\n" << a;
        if (status == 421) {
            EXPECT_EQ(a.find("uuid"), std::string::npos) << a;
        }
    }
}
