// The line server against a real PostgreSQL server started here (initdb into a temporary
// directory, a Unix socket only): three stations' runs and rows, the tiles' figures against
// what this test counts from the same runs, a station that falls silent shown as gone after
// two minutes on the test's clock, a tile pushed when a station commits a run, the station's
// own announcements, foreign Hosts refused; and a records.db watched for its new runs.
#include "records/outbox.h"
#include "records/pg_store.h"
#include "records/sqlite_store.h"
#include "support/pg_server.h"
#include "support/process.h"
#include "web/line_view.h"
#include "web/raw_client.h"
#include <atomic>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <thread>

namespace {

std::string g_dir, g_conninfo;

std::string server(const char *cmd) {
    const std::string script = std::string(KVB_SOURCE_DIR) + "/tests/helpers/pg/pg_server.sh";
    ProcResult r = run_program(script, {cmd, g_dir}, 90);
    EXPECT_EQ(r.exit_code, 0) << cmd << ": " << r.err;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// 2027-03-10 10:00:00 local time: inside the 06:00-14:00 shift.
int64_t local_ms(int year, int mon, int day, int hour, int min) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_isdst = -1;
    return (int64_t)std::mktime(&t) * 1000;
}

// A run of a station: its verdict, attempts and, for a failure, the failing step of each
// attempt.
records::Run make_run(const std::string &station, int n, int64_t start_ms, const char *verdict,
                      int attempts) {
    records::Run r;
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "%08x-0000-4000-8000-%012d",
                  (unsigned)std::hash<std::string>{}(station), n);
    r.uuid = uuid;
    r.station = station;
    r.program_version = "1.06";
    r.procedure = "board test";
    r.started = records::stamp_of(start_ms);
    r.ended = records::stamp_of(start_ms + 30000);
    r.duration_s = 30;
    r.attempts = attempts;
    r.hw_version = "MVT1.100";
    r.verdict = verdict;
    for (int a = 1; a <= attempts; ++a) {
        const bool lost = a < attempts || std::string(verdict) == records::FAIL;
        for (const char *name : {"presence", "OFF reading", "TALK reading"}) {
            records::Step s;
            s.name = name;
            s.attempt = a;
            s.started_utc = r.started.utc;
            s.at_utc = r.started.utc;
            const bool fails =
                lost && std::string(name) == (n % 2 ? "OFF reading" : "TALK reading");
            s.verdict = fails ? records::FAIL : records::PASS;
            r.steps.push_back(s);
            if (fails) break;
        }
        records::Measurement m;
        m.name = "Battery ADC OFF (3.3 V)";
        m.value = 150 + n % 40;
        m.unit = "ADC";
        m.low = 152;
        m.high = 210;
        m.verdict = records::window_verdict(*m.value, 152, 210);
        m.attempt = a;
        r.measurements.push_back(m);
    }
    return r;
}

// What the test counts of one station's runs since the shift began.
struct Counted {
    long runs = 0, ended = 0, first_pass = 0, final_pass = 0, boards = 0, final_boards = 0;
    struct Lost {
        long first = 0, final = 0;
    };
    std::map<std::string, Lost> pareto;
    std::string last_verdict, last_at;
    static std::string percent(long part, long whole) {
        if (!whole) return "null";
        char b[32];
        std::snprintf(b, sizeof b, "%g", std::round(1000.0 * part / whole) / 10);
        return b;
    }
    std::string fpy() const { return percent(first_pass, boards); }
    std::string final_yield() const { return percent(final_boards, boards); }
};

// The tile of one station out of the line's JSON: from its id to the end of its figures.
std::string tile_of(const std::string &line, const std::string &id) {
    const size_t at = line.find("{\"id\":\"" + id + "\"");
    if (at == std::string::npos) return "";
    const size_t end = line.find("}}", at);
    return line.substr(at, end - at + 2);
}

bool wait_until(const std::function<bool()> &cond, int ms = 10000) {
    for (int i = 0; i < ms / 10; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

std::string get(int port, const std::string &host, const std::string &path,
                const std::string &extra = "") {
    RawClient c(port);
    return c.request("GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra +
                     "Connection: close\r\n\r\n");
}

struct LinePg : ::testing::Test {
    static void SetUpTestSuite() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvb-line-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        g_dir = pattern;
        server("init");
        g_conninfo = server("start");
        ASSERT_FALSE(g_conninfo.empty());
    }
    static void TearDownTestSuite() {
        server("stop");
        std::error_code ec;
        std::filesystem::remove_all(g_dir, ec);
    }

    std::atomic<int64_t> now{local_ms(2027, 3, 10, 10, 0)};
    std::unique_ptr<records::PgStore> pg;
    std::unique_ptr<web::LineView> view;

    void SetUp() override {
        std::string err;
        pg = records::PgStore::connect(g_conninfo, err);
        ASSERT_TRUE(pg && pg->ensure_schema(err)) << err;
        // Each test starts from an empty line.
        ASSERT_TRUE(psql("TRUNCATE runs, stations CASCADE"));
    }
    void TearDown() override { view.reset(); }

    static bool psql(const std::string &sql) {
        ProcResult r =
            run_program("/usr/bin/psql",
                        {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", g_conninfo, "-c", sql}, 30);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.exit_code == 0;
    }

    void start_view(int refresh_ms = 600000) {
        web::LineConfig cfg;
        cfg.db = g_conninfo;
        cfg.now_ms = [this] { return now.load(); };
        cfg.refresh_ms = refresh_ms; // long: what changes is pushed, not found by looking again
        std::string err;
        view = web::LineView::start(cfg, err);
        ASSERT_TRUE(view) << err;
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(view->port()); }
    // The tiles once `cond` holds of them.
    std::string tiles_when(const std::function<bool(const std::string &)> &cond) {
        std::string t;
        wait_until([&] { return cond(t = view->tiles()); });
        return t;
    }
    void push(const records::Run &r) {
        std::string err;
        ASSERT_TRUE(pg->push_run(r, err)) << err;
    }
    void announce(const std::string &id, const std::string &doing, int64_t seen_ms) {
        records::StationRow s;
        s.id = id;
        s.program_version = "1.06";
        s.host = "pc-" + id;
        s.http = "http://pc-" + id + ":8080/";
        s.doing = doing;
        s.last_seen_utc = records::stamp_of(seen_ms).utc;
        std::string err;
        ASSERT_TRUE(pg->push_station(s, err)) << err;
    }
};

} // namespace

TEST_F(LinePg, TilesShowWhatTheStationsRunsAdd) {
    const int64_t shift = local_ms(2027, 3, 10, 6, 0);
    const char *stations[] = {"line1-st1", "line1-st2", "line1-st3"};
    std::map<std::string, Counted> want;
    // Boards go from station to station: a board's first ended run (in the shift before or
    // this one, at any station) is its test, a later one a retest, which first-pass yield
    // does not count; an aborted run tests nothing; every third run has no board id.
    std::map<std::string, int64_t> tested_at; // board -> start of its first ended run
    std::vector<records::Run> all;
    int n = 0;
    for (int s = 0; s < 3; ++s)
        for (int i = 0; i < 12 + 7 * s; ++i, ++n) {
            const int64_t start = shift - 3600000LL + (int64_t)i * 9 * 60000LL + s * 1000;
            const char *verdict = i % 5 == 3   ? records::FAIL
                                  : i % 7 == 6 ? records::ABORTED
                                               : records::PASS;
            const int attempts = i % 4 == 1 ? 2 : 1;
            records::Run r = make_run(stations[s], n, start, verdict, attempts);
            if (n % 3) r.board_id = "KVB-" + std::to_string(n % 11);
            if (!r.board_id.empty() && r.verdict != records::ABORTED &&
                (!tested_at.count(r.board_id) || start < tested_at[r.board_id]))
                tested_at[r.board_id] = start;
            all.push_back(r);
        }
    // each board's last ended run: its verdict is the board's final outcome
    std::map<std::string, const records::Run *> last_of;
    for (const records::Run &r : all)
        if (!r.board_id.empty() && r.verdict != records::ABORTED &&
            (!last_of.count(r.board_id) ||
             std::tie(r.started.utc, r.uuid) >
                 std::tie(last_of[r.board_id]->started.utc, last_of[r.board_id]->uuid)))
            last_of[r.board_id] = &r;
    n = 0;
    for (int s = 0; s < 3; ++s) {
        for (int i = 0; i < 12 + 7 * s; ++i, ++n) {
            const records::Run &r = all[(size_t)n];
            const int64_t start = r.started.ms;
            const int attempts = r.attempts;
            push(r);
            Counted &c = want[stations[s]];
            const bool board = r.verdict != records::ABORTED &&
                               (r.board_id.empty() || tested_at[r.board_id] == start);
            if (start >= shift) {
                // the failing step of each lost attempt, as make_run fails them
                const std::string step = n % 2 ? "OFF reading" : "TALK reading";
                if (attempts > 1 || r.verdict == records::FAIL) ++c.pareto[step].first;
                if (r.verdict == records::FAIL) ++c.pareto[step].final;
                ++c.runs;
                if (r.verdict != records::ABORTED) ++c.ended;
                if (r.verdict == records::PASS) ++c.final_pass;
                if (board) ++c.boards;
                if (board && r.verdict == records::PASS && attempts == 1) ++c.first_pass;
                if (board && (r.board_id.empty() ? r.verdict : last_of[r.board_id]->verdict) ==
                                 records::PASS)
                    ++c.final_boards;
            }
            c.last_verdict = r.verdict;
            c.last_at = r.ended.utc;
        }
    }
    announce("line1-st1", "BOARD TEST", now - 5000);
    announce("line1-st2", "", now - 20000);
    start_view();
    const std::string line =
        tiles_when([](const std::string &t) { return t.find("line1-st3") != std::string::npos; });
    for (const char *id : stations) {
        const std::string tile = tile_of(line, id);
        const Counted &c = want[id];
        ASSERT_GT(c.runs, 3) << id;
        EXPECT_LT(c.boards, c.ended) << id << ": retests among this shift's runs";
        EXPECT_NE(tile.find("\"shift\":{\"runs\":" + std::to_string(c.runs) +
                            ",\"ended\":" + std::to_string(c.ended) +
                            ",\"first_pass\":" + std::to_string(c.first_pass) +
                            ",\"final_pass\":" + std::to_string(c.final_pass) +
                            ",\"boards\":" + std::to_string(c.boards) + ",\"final_boards\":" +
                            std::to_string(c.final_boards) + ",\"first_pass_yield\":" + c.fpy() +
                            ",\"final_yield\":" + c.final_yield() + "}"),
                  std::string::npos)
            << tile;
        EXPECT_NE(tile.find("\"verdict\":\"" + c.last_verdict + "\",\"at\":\"" + c.last_at + "\""),
                  std::string::npos)
            << tile;
    }
    // The report over the same shift counts the same boards: its yields (/api/report) and its
    // page's figures per station, as the tiles and the test count them.
    const std::string rep = http_body(get(view->port(), host(), "/api/report?period=shift"));
    const std::string page = http_body(get(view->port(), host(), "/report?period=shift"));
    for (const char *id : stations) {
        const Counted &c = want[id];
        auto n = [](long v) { return std::to_string(v); };
        EXPECT_NE(rep.find("{\"station\":\"" + std::string(id) + "\",\"runs\":" + n(c.runs) +
                           ",\"ended\":" + n(c.ended) + ",\"first_pass\":" + n(c.first_pass) +
                           ",\"final_pass\":" + n(c.final_pass) + ",\"boards\":" + n(c.boards) +
                           ",\"final_boards\":" + n(c.final_boards) + ",\"first_pass_yield\":" +
                           c.fpy() + ",\"final_yield\":" + c.final_yield() + "}"),
                  std::string::npos)
            << id << ": " << rep;
        EXPECT_NE(
            page.find(
                "{\"key\":\"\",\"station\":\"" + std::string(id) + "\",\"runs\":" + n(c.runs) +
                ",\"aborted\":" + n(c.runs - c.ended) + ",\"failed\":" + n(c.ended - c.final_pass) +
                ",\"final_boards\":" + n(c.final_boards) + ",\"first_pass\":" + n(c.first_pass) +
                ",\"final_pass\":" + n(c.final_pass) + ",\"boards\":" + n(c.boards) + "}"),
            std::string::npos)
            << id;
    }
    EXPECT_NE(tile_of(line, "line1-st1").find("\"doing\":\"BOARD TEST\""), std::string::npos);
    EXPECT_NE(tile_of(line, "line1-st1").find("\"http\":\"http://pc-line1-st1:8080/\""),
              std::string::npos);
    EXPECT_NE(tile_of(line, "line1-st2").find("\"doing\":null,"), std::string::npos);
    // a station with runs and no row of its own is told by its runs: its last one ended
    // long before now
    EXPECT_NE(tile_of(line, "line1-st3").find("\"gone\":true"), std::string::npos);
    EXPECT_NE(tile_of(line, "line1-st1").find("\"gone\":false"), std::string::npos);

    // The same over HTTP, and one station's page adds up to the same runs.
    const std::string api = get(view->port(), host(), "/api/line");
    EXPECT_EQ(http_status(api), 200);
    EXPECT_EQ(http_body(api), view->tiles());
    const std::string st =
        http_body(get(view->port(), host(), "/api/station/line1-st2?period=shift"));
    long per_hour = 0;
    for (size_t at = st.find("\"per_hour\":[");
         (at = st.find("\"runs\":", at + 1)) != std::string::npos && at < st.find("\"per_day\"");)
        per_hour += std::atol(st.c_str() + at + 7);
    EXPECT_EQ(per_hour, want["line1-st2"].runs) << st;
    // its failing steps: each lost attempt's failing step, counted by the test from the runs
    ASSERT_EQ(want["line1-st2"].pareto.size(), 2u);
    for (const auto &[step, lost] : want["line1-st2"].pareto)
        EXPECT_NE(st.find("{\"step\":\"" + step +
                          "\",\"first_attempt\":" + std::to_string(lost.first) +
                          ",\"final\":" + std::to_string(lost.final) + "}"),
                  std::string::npos)
            << step << ": " << st;
    // its readings: one per attempt of each of its runs this shift
    long readings = 0;
    for (const records::Run &r : all)
        if (r.station == "line1-st2" && r.started.ms >= shift) readings += r.attempts;
    EXPECT_NE(st.find("\"name\":\"Battery ADC OFF (3.3 V)\",\"unit\":\"ADC\",\"count\":" +
                      std::to_string(readings) + ","),
              std::string::npos)
        << st;
}

TEST_F(LinePg, AStationThatFallsSilentIsGoneAfterTwoMinutesAndARunIsPushed) {
    announce("st-a", "", now);
    announce("st-b", "BOARD TEST", now);
    start_view();
    tiles_when([](const std::string &t) { return t.find("st-b") != std::string::npos; });

    // A page on the live socket has the tiles at once.
    RawClient page(view->port());
    page.send("GET /live HTTP/1.1\r\nHost: " + host() +
              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: "
              "kvb-live\r\n\r\n");
    std::string answer = page.read(3000, "\r\n\r\n");
    ASSERT_EQ(http_status(answer), 101) << answer;
    page.pending = answer.substr(answer.find("\r\n\r\n") + 4);
    uint8_t op = 0;
    std::string msg;
    ASSERT_TRUE(page.read_message(3000, op, msg));
    EXPECT_EQ(op, 0x81);
    EXPECT_NE(tile_of(msg, "st-a").find("\"gone\":false"), std::string::npos) << msg;

    // st-b goes on announcing itself, st-a is silent: gone only after 2 minutes.
    now += 119000;
    announce("st-b", "BOARD TEST", now);
    ASSERT_TRUE(page.read_message(3000, op, msg)) << "the row's notice pushed no tiles";
    EXPECT_NE(tile_of(msg, "st-a").find("\"gone\":false"), std::string::npos) << msg;
    now += 2000;
    view->refresh();
    ASSERT_TRUE(page.read_message(3000, op, msg));
    EXPECT_NE(tile_of(msg, "st-a").find("\"gone\":true"), std::string::npos) << msg;
    EXPECT_NE(tile_of(msg, "st-b").find("\"gone\":false"), std::string::npos) << msg;

    // A run committed by st-b reaches the page without anyone asking (the refresh is minutes
    // away): its notice brings the tiles.
    push(make_run("st-b", 1, now - 30000, records::PASS, 1));
    ASSERT_TRUE(page.read_message(3000, op, msg)) << "the run's notice pushed no tiles";
    EXPECT_NE(tile_of(msg, "st-b").find("\"shift\":{\"runs\":1,"), std::string::npos) << msg;
    EXPECT_NE(tile_of(msg, "st-b").find("\"verdict\":\"pass\""), std::string::npos) << msg;
}

TEST_F(LinePg, ForeignHostsBodiesAndOtherMethodsAreRefused) {
    start_view();
    const std::string port = std::to_string(view->port());
    struct Case {
        const char *what;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"a foreign name", "GET / HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n", 421},
        {"another port", "GET /api/line HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", 421},
        {"no Host", "GET /api/line HTTP/1.0\r\n\r\n", 400},
        {"a body",
         "GET /api/runs HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nContent-Length: 5\r\n\r\nabcde",
         413},
        {"a POST",
         "POST /api/line HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nContent-Length: 0\r\n\r\n",
         405},
        {"a path that climbs",
         "GET /station/../etc/passwd HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", 404},
        {"a run id that is none",
         "GET /api/runs/abc HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", 400},
        {"a bad period",
         "GET /api/station/x?period=ever HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", 400},
        {"a report's period that ends before it begins (it was a 500, the records' fault)",
         "GET /report?since=2027-03-10&until=2027-03-01 HTTP/1.1\r\nHost: 127.0.0.1:" + port +
             "\r\n\r\n",
         400},
        // (these were 500s with the database's own words)
        {"a station that is not UTF-8",
         "GET /api/station/%FF%FE HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", 400},
        {"a filter that is not UTF-8",
         "GET /api/runs?station=%FF HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", 400},
        {"a HEAD (it was a 405)", "HEAD /api/line HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n",
         200},
    };
    for (const Case &c : cases) {
        RawClient cl(view->port());
        // (the connection is closed after the answer: one request each)
        std::string req = c.request;
        if (req.find("HTTP/1.1\r\n") != std::string::npos)
            req.insert(req.find("\r\n") + 2, "Connection: close\r\n");
        const std::string a = cl.request(req);
        EXPECT_EQ(http_status(a), c.status) << c.what << ": " << a;
        EXPECT_EQ(a.find("ERROR"), std::string::npos) << c.what << ": the database's words";
        if (c.status == 421) {
            EXPECT_EQ(a.find("KVB"), std::string::npos) << c.what;
            EXPECT_EQ(a.find("stations"), std::string::npos) << c.what;
        }
    }
    // The page's answers carry the security headers; the live socket is not for a foreign Host.
    const std::string page = get(view->port(), host(), "/");
    EXPECT_EQ(http_status(page), 200);
    for (const char *h : {"content-security-policy: default-src 'none'", "x-frame-options: deny",
                          "x-content-type-options: nosniff"})
        EXPECT_NE(page.find(h), std::string::npos) << h;
    RawClient ws(view->port());
    ws.send("GET /live HTTP/1.1\r\nHost: evil.example:" + port +
            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: "
            "kvb-live\r\n\r\n");
    EXPECT_NE(http_status(ws.read(3000, "\r\n\r\n")), 101);
}

// A value of the database reaches the pages as data: the JSON escapes it, and the report's
// period bar escapes the station it names.
TEST_F(LinePg, ValuesFromTheDatabaseAreEscaped) {
    const std::string evil = "<script>alert(\"x\")</script>";
    push(make_run(evil, 1, now - 60000, records::PASS, 1));
    start_view();
    const std::string t =
        tiles_when([](const std::string &t) { return t.find("alert") != std::string::npos; });
    EXPECT_EQ(t.find(evil), std::string::npos) << t;
    EXPECT_NE(t.find("\\u003cscript>alert(\\\"x\\\")\\u003c/script>"), std::string::npos) << t;
    const std::string rep =
        get(view->port(), host(),
            "/report?period=30d&station=%3Cscript%3Ealert(%22x%22)%3C%2Fscript%3E");
    EXPECT_EQ(http_status(rep), 200) << rep.substr(0, 300);
    const std::string nav = rep.substr(rep.find("<nav"), rep.find("</nav>") - rep.find("<nav"));
    EXPECT_EQ(nav.find("<script>"), std::string::npos) << nav;
    EXPECT_NE(nav.find("&lt;script&gt;"), std::string::npos) << nav;
}

// The station's sender keeps its row: at once when it starts, again when what it does changes.
TEST_F(LinePg, TheSenderAnnouncesItsStationAndWhatItDoes) {
    std::error_code ec;
    const auto dir = std::filesystem::path(g_dir) / "station";
    std::filesystem::create_directories(dir, ec);
    const std::string db = (dir / "records.db").string();
    records::OpenFault fault;
    std::string err;
    auto store = records::SqliteStore::open(db, {}, fault, err);
    ASSERT_TRUE(store) << err;
    records::Outbox out(db, g_conninfo);
    records::StationRow row;
    row.id = "st-sender";
    row.program_version = "1.06";
    row.host = "pc9";
    row.http = "http://pc9:8080/";
    out.announce(row);
    out.start();
    now = std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::system_clock::now().time_since_epoch())
              .count();
    start_view();
    std::string t =
        tiles_when([](const std::string &t) { return t.find("st-sender") != std::string::npos; });
    EXPECT_NE(tile_of(t, "st-sender").find("\"doing\":null"), std::string::npos) << t;
    EXPECT_NE(tile_of(t, "st-sender").find("\"gone\":false"), std::string::npos) << t;
    row.doing = "BATT CAL ONLY";
    out.announce(row);
    t = tiles_when(
        [](const std::string &t) { return t.find("BATT CAL ONLY") != std::string::npos; });
    EXPECT_NE(tile_of(t, "st-sender").find("\"doing\":\"BATT CAL ONLY\""), std::string::npos) << t;
    out.stop(1000);
}

// A database that does not answer: the pages get a plain error, without its socket's path or
// its own words (those go to stderr).
TEST(LineOutage, ThePagesSayTheDatabaseCannotBeReadAndNothingOfTheServer) {
    std::string dir = (std::filesystem::temp_directory_path() / "kvb-nopg-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(dir.data())); // no server listens in it
    web::LineConfig cfg;
    cfg.db = "host=" + dir + " dbname=line user=kvb connect_timeout=5";
    std::string err;
    auto view = web::LineView::start(cfg, err);
    ASSERT_TRUE(view) << err;
    const std::string host = "127.0.0.1:" + std::to_string(view->port());
    for (const char *path : {"/api/runs", "/api/station/line1-st1", "/api/report", "/report",
                             "/api/runs/00000000-0000-4000-8000-000000000001"}) {
        const std::string a = get(view->port(), host, path);
        EXPECT_TRUE(http_status(a) == 500 || http_status(a) == 404) << path << ": " << a;
        EXPECT_EQ(a.find(dir), std::string::npos) << path << ": " << a;
        EXPECT_EQ(a.find("PGSQL"), std::string::npos) << path << ": " << a;
        if (http_status(a) == 500) {
            EXPECT_NE(a.find("the line's database cannot be read now"), std::string::npos)
                << path << ": " << a;
        }
    }
    ASSERT_TRUE(wait_until([&] { return view->tiles().find("error") != std::string::npos; }));
    EXPECT_EQ(view->tiles().find(dir), std::string::npos) << view->tiles();
    EXPECT_NE(view->tiles().find("the line's database cannot be read now"), std::string::npos)
        << view->tiles();
    view.reset();
    std::filesystem::remove_all(dir);
}

// One station's records.db: its runs are the tiles, and a run it commits is seen at once (the
// file is watched).
TEST(LineFile, ARecordsDbIsWatchedForItsRuns) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvb-linef-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    const std::string db = pattern + "/records.db";
    records::OpenFault fault;
    std::string err;
    auto store = records::SqliteStore::open(db, {}, fault, err);
    ASSERT_TRUE(store) << err;
    const int64_t now = local_ms(2027, 3, 10, 15, 0);
    ASSERT_TRUE(store->finish_run(make_run("solo", 1, now - 120000, records::PASS, 1)));
    web::LineConfig cfg;
    cfg.db = db;
    cfg.now_ms = [now] { return now; };
    cfg.refresh_ms = 600000;
    auto view = web::LineView::start(cfg, err);
    ASSERT_TRUE(view) << err;
    ASSERT_TRUE(wait_until([&] { return view->tiles().find("\"runs\":1,") != std::string::npos; }))
        << view->tiles();
    ASSERT_TRUE(store->finish_run(make_run("solo", 2, now - 60000, records::FAIL, 2)));
    EXPECT_TRUE(wait_until([&] { return view->tiles().find("\"runs\":2,") != std::string::npos; }))
        << view->tiles();
    EXPECT_NE(tile_of(view->tiles(), "solo").find("\"first_pass_yield\":50"), std::string::npos)
        << view->tiles();
    view.reset();
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
}

// The runs of one board: /api/runs?board= takes them (with the other filters), a board id of no
// run takes none.
TEST(LineFile, TheRunsOfOneBoard) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvb-lineb-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    const std::string db = pattern + "/records.db";
    records::OpenFault fault;
    std::string err;
    auto store = records::SqliteStore::open(db, {}, fault, err);
    ASSERT_TRUE(store) << err;
    const int64_t now = local_ms(2027, 3, 10, 15, 0);
    for (int n = 1; n <= 4; ++n) {
        records::Run r =
            make_run("st-b", n, now - n * 60000, n == 4 ? records::FAIL : records::PASS, 1);
        r.board_id = n % 2 ? "SN 1001" : "SN-1002";
        ASSERT_TRUE(store->finish_run(r)) << store->last_error();
    }
    web::LineConfig cfg;
    cfg.db = db;
    cfg.now_ms = [now] { return now; };
    auto view = web::LineView::start(cfg, err);
    ASSERT_TRUE(view) << err;
    const std::string host = "127.0.0.1:" + std::to_string(view->port());
    const auto uuids_of = [&](const std::string &query) {
        const std::string a = get(view->port(), host, "/api/runs?" + query);
        EXPECT_EQ(http_status(a), 200) << query << ": " << a;
        int n = 0;
        for (size_t at = a.find("\"uuid\""); at != std::string::npos;
             at = a.find("\"uuid\"", at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(uuids_of("board=SN+1001"), 2);
    EXPECT_EQ(uuids_of("board=SN-1002"), 2);
    EXPECT_EQ(uuids_of("board=SN-1002&verdict=fail"), 1);
    EXPECT_EQ(uuids_of("board=SN-9999"), 0);
    EXPECT_EQ(uuids_of(""), 4);
    view.reset();
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
}

namespace {

// A run a minute from 10:05 local with one battery reading (window 152..210).
records::Run reading_run(const std::string &station, int n, double value) {
    records::Run r =
        make_run(station, 1000 + n, local_ms(2027, 3, 10, 10, 5) + n * 60000LL, records::PASS, 1);
    r.measurements.resize(1);
    r.measurements[0].value = value;
    r.measurements[0].verdict = records::window_verdict(value, 152, 210);
    return r;
}
// A station's whole tile, up to the next one's.
std::string whole_tile(const std::string &line, const std::string &id) {
    const size_t at = line.find("{\"id\":\"" + id + "\"");
    if (at == std::string::npos) return "";
    const size_t end = line.find("{\"id\":", at + 1);
    return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}
// About 180, never straying: -2, 0, 2, -1, 1 over again.
double steady(int i) {
    static const double NOISE[] = {-2, 0, 2, -1, 1};
    return 180 + NOISE[i % 5];
}

} // namespace

// The alarms of a station's control charts are on its tile, pushed as it commits its runs: a
// steady station has none; a drifting one gets the rules that fired, with the run since which,
// before any of its readings leaves its window.
TEST_F(LinePg, ADriftingReadingRaisesItsStationsAlarmsOnItsTile) {
    now = local_ms(2027, 3, 10, 11, 0);
    for (int i = 0; i < 40; ++i) push(reading_run("st-steady", i, steady(i)));
    for (int i = 0; i < 20; ++i) push(reading_run("st-drift", i, steady(i)));
    start_view();
    std::string t = tiles_when([](const std::string &x) {
        return x.find("st-drift") != std::string::npos && x.find("st-steady") != std::string::npos;
    });
    EXPECT_NE(t.find("\"alarms\":[]}"), std::string::npos) << t;
    EXPECT_EQ(t.find("\"rule\""), std::string::npos) << "steady readings raised an alarm: " << t;
    // the drift: half an ADC step further up each run, one run at a time as a station sends
    int first_alarm = -1;
    for (int i = 20; i < 40; ++i) {
        const double v = steady(i) + 0.5 * (i - 19);
        ASSERT_LT(v, 210);
        const uint64_t before = view->tiles_version();
        push(reading_run("st-drift", i, v));
        t = tiles_when([&](const std::string &) { return view->tiles_version() > before; });
        const std::string tile = whole_tile(t, "st-drift");
        if (tile.find("\"rule\":") != std::string::npos && first_alarm < 0) {
            first_alarm = i;
            EXPECT_NE(tile.find("\"measurement\":\"Battery ADC OFF (3.3 V)\""), std::string::npos)
                << tile;
            // since the run this reading came with
            EXPECT_NE(tile.find("\"run\":\"" + reading_run("st-drift", i, v).uuid + "\""),
                      std::string::npos)
                << tile;
        }
    }
    ASSERT_GE(first_alarm, 0) << "no rule fired: " << t;
    for (const char *rule : {"\"rule\":1,", "\"rule\":2,", "\"rule\":3,", "\"rule\":4,"})
        EXPECT_NE(t.find(rule), std::string::npos) << rule << ": " << t;
    EXPECT_NE(whole_tile(t, "st-steady").find("\"alarms\":[]"), std::string::npos) << t;
    // the station's page has the same alarms, with its chart
    const std::string page = get(view->port(), host(), "/api/spc/st-drift");
    EXPECT_EQ(http_status(page), 200) << page;
    EXPECT_NE(page.find("\"rule\":1,"), std::string::npos) << page;
    EXPECT_NE(page.find("\"baseline_n\":20,"), std::string::npos) << page;
}

// The line's server goes away: the tiles last made stay, marked stale with the error and the
// time of their figures (their "now"); when it is back the tiles catch up by themselves.
TEST(LineOutage, TheLastTilesStayStaleWhileTheServerIsDownAndCatchUpAfter) {
    PgServer server;
    std::string err;
    auto pg = records::PgStore::connect(server.conninfo, err);
    ASSERT_TRUE(pg && pg->ensure_schema(err)) << err;
    const int64_t now = local_ms(2027, 3, 10, 11, 0);
    ASSERT_TRUE(pg->push_run(make_run("st-a", 1, now - 600000, records::PASS, 1), err)) << err;
    ASSERT_TRUE(pg->push_run(make_run("st-b", 2, now - 500000, records::FAIL, 2), err)) << err;
    pg.reset();
    web::LineConfig cfg;
    cfg.db = server.conninfo;
    cfg.now_ms = [now] { return now; };
    cfg.refresh_ms = 1000;
    auto view = web::LineView::start(cfg, err);
    ASSERT_TRUE(view) << err;
    ASSERT_TRUE(wait_until([&] {
        const std::string t = view->tiles();
        return t.find("st-a") != std::string::npos && t.find("st-b") != std::string::npos;
    })) << view->tiles();
    const std::string before = view->tiles();
    server.run("stop");
    ASSERT_TRUE(wait_until(
        [&] { return view->tiles().find("\"stale\":true") != std::string::npos; }, 60000))
        << view->tiles();
    std::string t = view->tiles();
    EXPECT_NE(t.find("\"error\":\"the line's database cannot be read now\""), std::string::npos)
        << t;
    // the stations and their figures as they were, of the time they were made
    EXPECT_NE(t.find(before.substr(1)), std::string::npos) << t;
    EXPECT_NE(t.find("\"now\":\"" + records::stamp_of(now).utc + "\""), std::string::npos) << t;
    const std::string answer =
        get(view->port(), "127.0.0.1:" + std::to_string(view->port()), "/api/line");
    EXPECT_NE(answer.find("\"stale\":true"), std::string::npos) << answer;
    EXPECT_NE(answer.find("st-b"), std::string::npos) << answer;

    server.run("start");
    pg = records::PgStore::connect(server.conninfo, err);
    ASSERT_TRUE(pg) << err;
    ASSERT_TRUE(pg->push_run(make_run("st-c", 3, now - 400000, records::PASS, 1), err)) << err;
    ASSERT_TRUE(wait_until(
        [&] {
            const std::string x = view->tiles();
            return x.find("st-c") != std::string::npos && x.find("stale") == std::string::npos;
        },
        60000))
        << view->tiles();
    EXPECT_EQ(view->tiles().find("error"), std::string::npos) << view->tiles();
}

// The line's shifts: the starts given are checked as times of day that rise, and the shift of
// an instant begins at the latest start at or before its time of day (before the first start of
// a day, at the day before's last).
TEST(LineRules, ShiftsAreReadAndEachInstantHasItsShiftsStart) {
    struct Parse {
        const char *text;
        std::vector<int> starts; // empty: refused
        const char *error;
    };
    const Parse parses[] = {
        {"06:00,14:00,22:00", {360, 840, 1320}, ""},
        {"07:30,19:30", {450, 1170}, ""},
        {"00:00", {0}, ""},
        {"6:00,14:00", {}, "'6:00' is not a time of day of the form HH:MM"},
        {"06:00,24:00", {}, "'24:00' is not a time of day of the form HH:MM"},
        {"06:60", {}, "'06:60' is not a time of day of the form HH:MM"},
        {"06:00,", {}, "'' is not a time of day of the form HH:MM"},
        {"14:00,06:00",
         {},
         "the shifts' starts must rise through the day ('06:00' comes too late)"},
        {"06:00,06:00",
         {},
         "the shifts' starts must rise through the day ('06:00' comes too late)"},
    };
    for (const Parse &p : parses) {
        std::vector<int> got = {-1};
        std::string err;
        const bool ok = records::parse_shifts(p.text, got, err);
        EXPECT_EQ(ok, !p.starts.empty()) << p.text;
        if (ok)
            EXPECT_EQ(got, p.starts) << p.text;
        else
            EXPECT_EQ(err, p.error) << p.text;
    }
    struct At {
        std::vector<int> starts;
        int hour, min;                   // local time on 2027-03-10
        int start_day, start_h, start_m; // its shift's start
    };
    const At ats[] = {
        {{360, 840, 1320}, 10, 0, 10, 6, 0},  {{360, 840, 1320}, 5, 59, 9, 22, 0},
        {{360, 840, 1320}, 22, 0, 10, 22, 0}, {{360, 840, 1320}, 13, 59, 10, 6, 0},
        {{450, 1170}, 7, 29, 9, 19, 30},      {{450, 1170}, 7, 30, 10, 7, 30},
        {{450, 1170}, 23, 0, 10, 19, 30},     {{0}, 12, 0, 10, 0, 0},
    };
    for (const At &a : ats) {
        const int64_t now = local_ms(2027, 3, 10, a.hour, a.min) + 17000;
        EXPECT_EQ(records::shift_start_ms(now, a.starts),
                  local_ms(2027, 3, a.start_day, a.start_h, a.start_m))
            << a.hour << ":" << a.min;
    }
    // the default is the line's three shifts from 06:00
    for (int h : {0, 5, 6, 13, 14, 21, 22, 23}) {
        const int64_t now = local_ms(2027, 3, 10, h, 30);
        EXPECT_EQ(records::shift_start_ms(now), records::shift_start_ms(now, {360, 840, 1320}))
            << h;
    }
}

namespace {

// A records.db of one test, its line server on the test's clock, and requests to it.
struct LineDb : ::testing::Test {
    std::string dir, db;
    std::unique_ptr<records::SqliteStore> store;
    std::unique_ptr<web::LineView> view;
    int64_t now = local_ms(2027, 3, 10, 15, 0);

    void SetUp() override {
        dir = (std::filesystem::temp_directory_path() / "kvb-linedb-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(dir.data()));
        db = dir + "/records.db";
        records::OpenFault fault;
        std::string err;
        store = records::SqliteStore::open(db, {}, fault, err);
        ASSERT_TRUE(store) << err;
    }
    void TearDown() override {
        view.reset();
        store.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void start(const records::LineRules &rules = {}) {
        web::LineConfig cfg;
        cfg.db = db;
        const int64_t at = now;
        cfg.now_ms = [at] { return at; };
        cfg.refresh_ms = 600000;
        cfg.rules = rules;
        std::string err;
        view = web::LineView::start(cfg, err);
        ASSERT_TRUE(view) << err;
    }
    std::string answer(const std::string &path) {
        return get(view->port(), "127.0.0.1:" + std::to_string(view->port()), path);
    }
    // A run of a board at a station, `minutes_ago` before now; a failed one fails its step
    // "TALK reading" with the box's text "TALK out of window" in each attempt.
    records::Run put(int n, const std::string &station, const std::string &board, int minutes_ago,
                     const char *verdict, int attempts = 1, const char *procedure = "board test") {
        records::Run r = make_run(station, n, now - minutes_ago * 60000LL, verdict, attempts);
        r.procedure = procedure;
        r.board_id = board;
        for (records::Step &s : r.steps)
            if (s.verdict == records::FAIL) {
                s.name = "TALK reading";
                s.failure = "TALK out of window (attempt " + std::to_string(s.attempt) + ")";
            }
        EXPECT_TRUE(store->finish_run(r)) << store->last_error();
        return r;
    }
};

} // namespace

// A board's runs on every station and procedure, oldest first, each with its failing step and
// the box's text; the runs' list and the report's failed runs carry the board and the step too.
TEST_F(LineDb, ABoardsRunsEverywhereWithTheirFailingSteps) {
    const records::Run a = put(1, "st-1", "SN 1001", 50, records::FAIL, 2);
    const records::Run b = put(2, "st-2", "SN 1001", 40, records::PASS, 2);
    const records::Run c = put(3, "st-3", "SN 1001", 30, records::PASS, 1, "battery cal only");
    put(4, "st-1", "SN 1002", 20, records::FAIL, 1);
    start();
    const std::string board = answer("/api/board/SN%201001");
    ASSERT_EQ(http_status(board), 200) << board;
    const std::string body = http_body(board);
    EXPECT_EQ(body.rfind("{\"board\":\"SN 1001\",\"runs\":[", 0), 0u) << body;
    const size_t at_a = body.find(a.uuid), at_b = body.find(b.uuid), at_c = body.find(c.uuid);
    ASSERT_NE(at_a, std::string::npos);
    ASSERT_NE(at_b, std::string::npos);
    ASSERT_NE(at_c, std::string::npos);
    EXPECT_LT(at_a, at_b);
    EXPECT_LT(at_b, at_c);
    EXPECT_EQ(body.find("SN 1002"), std::string::npos);
    // the failed run: its last attempt's failing step; the passed retest lost its first attempt
    EXPECT_NE(body.find("\"failing_step\":{\"name\":\"TALK reading\",\"attempt\":2,\"failure\":"
                        "\"TALK out of window (attempt 2)\"}"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("\"failing_step\":{\"name\":\"TALK reading\",\"attempt\":1,\"failure\":"
                        "\"TALK out of window (attempt 1)\"}"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("\"failing_step\":null"), std::string::npos) << body;
    // the list of runs says the same of each
    const std::string runs = http_body(answer("/api/runs?station=st-1"));
    EXPECT_NE(runs.find("\"board_id\":\"SN 1002\""), std::string::npos) << runs;
    EXPECT_NE(runs.find("\"failing_step\":{\"name\":\"TALK reading\",\"attempt\":1,"),
              std::string::npos)
        << runs;
    // the report's failed runs: board (linked to its page), step and text
    const std::string rep = http_body(answer("/report?period=today"));
    EXPECT_NE(rep.find("\"board_id\":\"SN 1001\",\"board_link\":\"/board/SN%201001\",\"step\":"
                       "\"TALK reading\",\"failure\":\"TALK out of window (attempt 2)\""),
              std::string::npos)
        << rep.substr(0, 2000);
    // a board of no run has none; the page of a board is the line's page
    EXPECT_EQ(http_body(answer("/api/board/SN-9999")), "{\"board\":\"SN-9999\",\"runs\":[]}");
    EXPECT_EQ(http_status(answer("/board/SN%201001")), 200);
}

// The report's and the pages' periods: a bound left empty is no bound, a day is a day of the
// calendar (the one that is none is named), and the last day there is bounds nothing.
TEST_F(LineDb, PeriodsTakeEmptyBoundsAndRealDaysOnly) {
    put(1, "st-1", "SN-1", 60, records::PASS);
    put(2, "st-1", "SN-2", 30, records::FAIL);
    start();
    const std::string today = records::stamp_of(now).utc.substr(0, 10);
    struct Case {
        std::string path;
        int status;
        const char *has; // in the body
    };
    const Case cases[] = {
        // (it was a 400: '0000' is not a time)
        {"/report?since=&until=" + today, 200, "\"runs\":2,"},
        {"/report?since=" + today + "&until=", 200, "\"runs\":2,"},
        // (it was an empty report: the end 10000-01-01 sorted before every start)
        {"/report?until=9999-12-31", 200, "\"runs\":2,"},
        {"/api/report?since=2027-01-01&until=9999-12-31", 200, "\"runs\":2,"},
        {"/report?since=2027-03-11", 200, "\"runs\":0,"},
        // (these were taken, and gave nothing)
        {"/report?since=2027-02-30", 400, "since: '2027-02-30' is not a day of the calendar"},
        {"/api/station/st-1?until=2027-04-31", 400,
         "until: '2027-04-31' is not a day of the calendar"},
        {"/api/runs?since=2027-02-29", 400, "'2027-02-29' is not a day of the calendar"},
        {"/api/runs?since=2028-02-29", 200, "[]"},
        {"/report?since=2027-13-01", 400,
         "since: '2027-13-01' is not a day of the form YYYY-MM-DD"},
    };
    for (const Case &c : cases) {
        const std::string a = answer(c.path);
        EXPECT_EQ(http_status(a), c.status) << c.path << ": " << a.substr(0, 400);
        EXPECT_NE(http_body(a).find(c.has), std::string::npos)
            << c.path << ": " << a.substr(0, 400);
    }
    // the report's own form leaves an empty field out of the query
    const std::string page = http_body(answer("/report?period=today"));
    EXPECT_NE(page.find("if(!i.value)i.disabled=true"), std::string::npos);
}

// The whole line: its failing steps this shift and its yields per hour of the last 24 hours,
// from every station; the tiles carry the target they are coloured by, and the shift is the
// line's own.
TEST_F(LineDb, TheLinesOverviewAndItsOwnRules) {
    put(1, "st-1", "SN-1", 30, records::FAIL, 2);       // 14:30, this shift (from 14:00)
    put(2, "st-2", "SN-2", 20, records::PASS, 2);       // its first attempt lost
    put(3, "st-2", "SN-3", 20 + 60 * 9, records::FAIL); // 05:40, the shift before
    put(4, "st-3", "SN-4", 60 * 25, records::PASS);     // yesterday 14:00: over 24 hours ago
    records::LineRules rules;
    rules.yield_target = 87.5;
    rules.shift_starts_min = {7 * 60, 19 * 60};
    start(rules);
    const std::string o = http_body(answer("/api/overview"));
    // this shift (from 07:00): runs 1 and 2; each lost attempt's step, first attempt and final
    EXPECT_NE(o.find("\"pareto\":[{\"step\":\"TALK reading\",\"first_attempt\":2,\"final\":1}]"),
              std::string::npos)
        << o;
    EXPECT_NE(o.find("\"shift_start\":\"" + records::stamp_of(local_ms(2027, 3, 10, 7, 0)).utc),
              std::string::npos)
        << o;
    // per hour: the runs of the last 24 hours only
    long runs = 0;
    for (size_t at = o.find("\"per_hour\":[");
         (at = o.find("\"runs\":", at + 1)) != std::string::npos;)
        runs += std::atol(o.c_str() + at + 7);
    EXPECT_EQ(runs, 3) << o;
    // (the tiles are made on their own thread: waited for)
    ASSERT_TRUE(wait_until([&] { return view->tiles().find("st-3") != std::string::npos; }));
    EXPECT_NE(view->tiles().find("\"yield_target\":87.5,"), std::string::npos) << view->tiles();
    EXPECT_NE(view->tiles().find("\"shift_start\":\"" +
                                 records::stamp_of(local_ms(2027, 3, 10, 7, 0)).utc),
              std::string::npos)
        << view->tiles();
    EXPECT_NE(view->tiles().find("\"alarms\":[]"), std::string::npos);
    const std::string st = http_body(answer("/api/station/st-3?period=shift"));
    EXPECT_NE(st.find("\"yield_target\":87.5,"), std::string::npos) << st;
    EXPECT_NE(st.find("\"per_hour_24h\":[]"), std::string::npos) << st;
}

// The line's limit sets: each with the stations that ran it and since when; a station whose
// last run was judged by a set other than the line's newest (the one first used latest) is
// marked so.
TEST(LineFile, TheLimitSetsWithTheirStationsAndWhoRunsAnOlderOne) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvb-linel-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    const std::string db = pattern + "/records.db";
    records::OpenFault fault;
    std::string err;
    auto store = records::SqliteStore::open(db, {}, fault, err);
    ASSERT_TRUE(store) << err;
    const int64_t now = local_ms(2027, 3, 10, 15, 0);
    const records::LimitSetRecord a = {"aaaa", "line", "1", "name = \"line\"\n"};
    const records::LimitSetRecord b = {"bbbb", "line", "2", "name = \"line\"\nrevision = \"2\"\n"};
    struct Put {
        const char *station;
        int minutes_ago;
        const records::LimitSetRecord *set;
    } puts[] = {{"st-a", 50, &a},
                {"st-b", 40, &a},
                {"st-b", 20, &b},
                {"st-a", 10, &a},
                {"st-c", 5, nullptr}};
    int n = 0;
    for (const Put &p : puts) {
        records::Run r = make_run(p.station, ++n, now - p.minutes_ago * 60000LL, records::PASS, 1);
        if (p.set) r.limit_set = *p.set;
        ASSERT_TRUE(store->finish_run(r)) << store->last_error();
    }
    web::LineConfig cfg;
    cfg.db = db;
    cfg.now_ms = [now] { return now; };
    auto view = web::LineView::start(cfg, err);
    ASSERT_TRUE(view) << err;
    const std::string host = "127.0.0.1:" + std::to_string(view->port());
    const std::string answer = get(view->port(), host, "/api/limits");
    EXPECT_EQ(http_status(answer), 200) << answer;
    const std::string body = http_body(answer);
    EXPECT_EQ(body.find("{\"newest\":\"bbbb\",\"sets\":[{\"id\":\"aaaa\""), 0u) << body;
    const auto since = [&](int minutes_ago) {
        return records::stamp_of(now - minutes_ago * 60000LL).utc;
    };
    EXPECT_NE(body.find("{\"station\":\"st-a\",\"since\":\"" + since(50) + "\",\"last\":\"" +
                        since(10) + "\",\"runs\":2}"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("{\"station\":\"st-b\",\"since\":\"" + since(20) + "\",\"last\":\"" +
                        since(20) + "\",\"runs\":1}"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("\"stations\":[{\"station\":\"st-a\",\"limit_set\":\"aaaa\",\"newest\":"
                        "false},{\"station\":\"st-b\",\"limit_set\":\"bbbb\",\"newest\":true}]}"),
              std::string::npos)
        << "st-c recorded no set: " << body;
    view.reset();
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
}
