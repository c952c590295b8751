#include "web/line_view.h"
#include "records/export.h"
#include "records/limits_listing.h"
#include "records/line.h"
#include "records/open_source.h"
#include "records/pg_store.h"
#include "records/record.h"
#include "records/report.h"
#include "records/spc.h"
#include "records/standby.h"
#include "web/json.h"
#include "web/routes.h"
#include "web/server.h"
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace web {

namespace {

Response json_answer(int status, std::string body) {
    Response r;
    r.status = status;
    r.type = "application/json";
    r.body = std::move(body);
    return r;
}
Response error_answer(int status, const std::string &message) {
    // json_string quotes the message, so quotes or line breaks in a database error still give
    // valid JSON.
    return json_answer(status, "{\"error\":" + json_string(message) + "}");
}
Response asset(const char *type, const char *body) {
    Response r;
    r.type = type;
    r.body = body;
    return r;
}

std::string url_encoded(const std::string &s) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string o;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            o += (char)c;
        } else {
            o += '%';
            // c is unsigned, so both halves index HEX within 0 to 15: a space, 0x20, becomes
            // "%20".
            o += HEX[c >> 4];
            o += HEX[c & 15];
        }
    }
    return o;
}

// A day of the calendar, or the reason it is none (naming it).
bool is_day(const std::string &d, std::string &error) {
    records::Filter f;
    f.since = d;
    return records::check_filter(f, error);
}

std::string day_after(const std::string &day) { // "YYYY-MM-DD" + 1, in UTC
    std::tm t{};
    // Reads fixed positions, so the caller checks the form with is_day beforehand; substr throws
    // on text shorter than 8 characters.
    t.tm_year = std::atoi(day.substr(0, 4).c_str()) - 1900;
    t.tm_mon = std::atoi(day.substr(5, 2).c_str()) - 1;
    // The day may run past the end of the month, as timegm normalises it: 2024-01-31 becomes
    // January 32, which is 2024-02-01.
    t.tm_mday = std::atoi(day.substr(8, 2).c_str()) + 1;
    return records::stamp_of((int64_t)timegm(&t) * 1000).utc;
}

// The period a page asks for: period=shift|today|7d|30d, or since=DAY and until=DAY (UTC
// days, both included; an empty one is no bound). Instants as the records hold them; since
// open: "", until open: "9999" (the last day of year 9999 is no bound either: the day after it
// would sort before every instant).
struct Period {
    std::string name; // shift, today, 7d, 30d, or days
    std::string since, until;
};
bool period_of(const std::string &query, int64_t now_ms, const char *fallback,
               const records::LineRules &rules, Period &p, std::string &error) {
    const std::string since = query_value(query, "since"), until = query_value(query, "until");
    p.name = query_value(query, "period");
    if (p.name.empty()) p.name = since.empty() && until.empty() ? fallback : "days";
    struct Preset {
        const char *name;
        int64_t (*start)(int64_t, const records::LineRules &);
    };
    static const Preset PRESETS[] = {
        {"shift",
         [](int64_t now, const records::LineRules &r) {
             return records::shift_start_ms(now, r.shift_starts_min);
         }},
        {"today",
         [](int64_t now, const records::LineRules &) { return records::day_start_ms(now); }},
        {"7d",
         [](int64_t now, const records::LineRules &) -> int64_t { return now - 7 * 86400000LL; }},
        {"30d",
         [](int64_t now, const records::LineRules &) -> int64_t { return now - 30 * 86400000LL; }},
    };
    for (const Preset &x : PRESETS)
        if (p.name == x.name) {
            p.since = records::stamp_of(x.start(now_ms, rules)).utc;
            p.until = "9999";
            return true;
        }
    if (p.name != "days") {
        error = "period wants shift, today, 7d or 30d";
        return false;
    }
    for (const std::string *d : {&since, &until})
        if (!d->empty() && !is_day(*d, error)) {
            error = (d == &since ? "since: " : "until: ") + error;
            return false;
        }
    p.since = since;
    const std::string next = until.empty() ? "" : day_after(until);
    p.until = next.size() > 4 && next[4] == '-' ? next : "9999";
    return true;
}

bool is_uuid(const std::string &s) {
    return records::is_uuid(s);
}

// What a page is told when the database cannot be reached or read: nothing of the server's
// insides (its socket's path, its host, its own words). The details go to stderr, each once
// until another comes or a minute has passed.
constexpr const char *UNREADABLE = "the line's database cannot be read now";
void log_unreadable(const std::string &detail) {
    static std::mutex mu;
    static std::string last;
    static std::chrono::steady_clock::time_point at;
    std::lock_guard<std::mutex> lock(mu);
    const auto now = std::chrono::steady_clock::now();
    if (detail == last && now - at < std::chrono::minutes(1)) return;
    last = detail;
    at = now;
    std::fprintf(stderr, "kvb-records: serve: %s\n", detail.c_str());
}

} // namespace

struct LineView::Impl {
    LineConfig cfg;
    std::unique_ptr<Server> server;

    // The tiles, made on the watcher's thread.
    mutable std::mutex mu;
    std::string tiles;
    // Goes up by one when the tiles text changes, not at each refresh.
    uint64_t version = 0;
    std::thread watcher;
    std::atomic<bool> stopping{false};
    // A pipe, read end first, so that the watcher can poll for a wake-up together with the file's
    // events.
    int wake[2] = {-1, -1};

    // The worker's own connection (only the server's worker thread touches it).
    std::unique_ptr<records::Source> worker_src;

    int64_t now() const {
        // Called from the watcher and from request handlers, so a configured clock must allow
        // calls from several threads.
        if (cfg.now_ms) return cfg.now_ms();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    void set_tiles(std::string t) {
        {
            std::lock_guard<std::mutex> lock(mu);
            // Unchanged text leaves the version alone and the server untold, so a refresh that
            // finds nothing new goes unnoticed by the pages.
            if (t == tiles) return;
            tiles = std::move(t);
            ++version;
        }
        // Called after mu is released: the server's live_text callback takes mu in current_tiles,
        // and holding it here could deadlock.
        if (server) server->changed();
    }
    std::string current_tiles() const {
        std::lock_guard<std::mutex> lock(mu);
        // Before the first tiles are made, readers get valid JSON with an empty list.
        return tiles.empty() ? std::string("{\"stations\":[]}") : tiles;
    }

    // --- the alarms of each tile, made on the watcher's own second connection ---------------
    std::unique_ptr<records::Source> spc_src;
    struct Alarms {
        std::string key, json; // key: the shift and the station's last ended run
    };
    std::map<std::string, Alarms> alarms;
    // A station's alarms, made again only when a run of it ended since, or the shift changed.
    // "alarms": null when they cannot be read now.
    std::string tile_alarms(const std::string &id, const std::string &last_at,
                            const std::string &shift) {
        const std::string key = shift + "|" + last_at;
        auto it = alarms.find(id);
        if (it != alarms.end() && it->second.key == key) return ",\"alarms\":" + it->second.json;
        std::string error;
        if (!spc_src) spc_src = records::open_source(reads(), error);
        std::vector<records::SpcChart> charts;
        if (!spc_src || !records::spc_charts(*spc_src, id, shift, cfg.spc, charts, error)) {
            spc_src.reset();
            log_unreadable(error);
            return ",\"alarms\":null";
        }
        spc_src->end_read();
        Alarms &a = alarms[id];
        a.key = key;
        a.json = records::spc_alarms_json(charts, cfg.spc, shift);
        return ",\"alarms\":" + a.json;
    }

    // The tiles last made from the database, kept while it cannot be read: the page shows them
    // greyed with the time of their figures (their "now") and the error.
    std::string last_good;
    void unreadable_tiles() {
        if (last_good.empty()) {
            set_tiles("{\"error\":" + json_string(UNREADABLE) + ",\"stations\":[]}");
            return;
        }
        set_tiles("{\"error\":" + json_string(UNREADABLE) + ",\"stale\":true," +
                  last_good.substr(1));
    }

    // --- the watcher: tiles at each notice, each change of the file, and every refresh_ms ---
    // The database pages are read from: the standby when there is one.
    const std::string &reads() const { return cfg.standby.empty() ? cfg.db : cfg.standby; }

    void watch() {
        std::unique_ptr<records::Source> src;
        // With a standby: the primary's own connection, which hears the commits' notices (a
        // standby hears none) and tells how far the standby is behind.
        std::unique_ptr<records::PgStore> primary;
        records::StandbyLag lag;
        bool lagging = false;
        int notify_fd = -1, backoff = 100;
        bool settle = false; // the file was written, or a notice came: look again soon
        const bool file = !records::looks_like_conninfo(cfg.db);
        while (!stopping.load()) {
            std::string error;
            if (!cfg.standby.empty() && !primary) {
                src.reset();
                primary = records::PgStore::connect(cfg.db, error);
                if (primary && !primary->listen(error)) primary.reset();
            }
            if (!src) {
                if (cfg.standby.empty() || primary) src = records::open_source(reads(), error);
                auto *pg = dynamic_cast<records::PgStore *>(src.get());
                if (src && pg && cfg.standby.empty() && !pg->listen(error)) src.reset();
                if (src && file && notify_fd < 0) notify_fd = watch_file();
                if (!src) {
                    log_unreadable(error);
                    unreadable_tiles();
                    wait_for(-1, backoff);
                    backoff = std::min(backoff * 2, 5000);
                    continue;
                }
                backoff = 100;
            }
            std::string t;
            const int64_t at = now();
            const std::string shift =
                records::stamp_of(records::shift_start_ms(at, cfg.rules.shift_starts_min)).utc;
            if (!records::line_json(*src, at, "", cfg.rules, t, error,
                                    [&](const std::string &id, const std::string &last_at) {
                                        return tile_alarms(id, last_at, shift);
                                    })) {
                log_unreadable(error);
                unreadable_tiles();
                src.reset();
                continue;
            }
            auto *pg = dynamic_cast<records::PgStore *>(src.get());
            if (primary && pg) {
                uint64_t written = 0, replayed = 0;
                if (!records::read_positions(*primary, *pg, written, replayed, error)) {
                    log_unreadable(error);
                } else {
                    const int64_t behind = lag.update(now(), written, replayed);
                    if (behind > records::StandbyLag::WARN_MS) {
                        const std::string s = std::to_string(behind / 1000);
                        if (!lagging)
                            std::fprintf(stderr,
                                         "kvb-records: serve: the standby is %s s behind the "
                                         "primary: the pages show the line as it was then\n",
                                         s.c_str());
                        if (t.size() > 1 && t[0] == '{')
                            t.insert(1, "\"standby_lag_s\":" + s + ",");
                    } else if (lagging) {
                        std::fprintf(stderr, "kvb-records: serve: the standby has caught up\n");
                    }
                    lagging = behind > records::StandbyLag::WARN_MS;
                }
            }
            last_good = t;
            set_tiles(std::move(t));
            if (primary) {
                // a notice tells of a commit on the primary, which the standby may not have
                // replayed yet: the tiles are made again at once and once more a little later
                const bool told =
                    primary->wait_notice(settle ? SETTLE_MS : cfg.refresh_ms, wake[0]);
                settle = told;
                if (!primary->connected()) primary.reset();
                if (pg && !pg->connected()) src.reset();
            } else if (pg) {
                pg->wait_notice(cfg.refresh_ms, wake[0]);
                if (!pg->connected()) src.reset();
            } else {
                // A write of the file is seen before its commit is (the commit's last word
                // goes to shared memory, which tells no one): the tiles are made again once the
                // writes have settled, and once more a little later.
                if (wait_for(notify_fd, settle ? SETTLE_MS : cfg.refresh_ms)) {
                    while (wait_for(notify_fd, 20)) {
                    }
                    settle = true;
                } else {
                    settle = false;
                }
            }
            drain(wake[0]);
        }
        if (notify_fd >= 0) ::close(notify_fd);
    }

    // The directory of a records.db, watched for writes of the file and its WAL.
    int watch_file() {
        const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) return -1;
        // Watching the directory also catches a database or WAL file that is created or moved in
        // later. Writes to other files there wake the watcher too.
        std::filesystem::path dir = std::filesystem::path(cfg.db).parent_path();
        // A bare file name has an empty parent path, which stands for the current directory.
        if (dir.empty()) dir = ".";
        if (::inotify_add_watch(fd, dir.c_str(),
                                IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO) < 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // Waits at most ms for the wake pipe or fd; true when fd had something (it is drained).
    bool wait_for(int fd, int ms) {
        pollfd p[2] = {{wake[0], POLLIN, 0}, {fd, POLLIN, 0}};
        ::poll(p, fd >= 0 ? 2 : 1, ms);
        // A timeout, a poke and an interrupted poll all give false. The wake byte is not read here
        // and stays in the pipe.
        if (fd < 0 || !p[1].revents) return false;
        drain(fd);
        return true;
    }
    static constexpr int SETTLE_MS = 250;
    static void drain(int fd) {
        char b[4096];
        // Reads until nothing is left, so fd must be non-blocking; a blocking one would hang here
        // once empty. A descriptor of -1 is ignored.
        while (fd >= 0 && ::read(fd, b, sizeof b) > 0) {
        }
    }
    void poke() {
        const char b = 1;
        if (::write(wake[1], &b, 1) < 0) {
        } // a full pipe has a wake pending already
    }

    // --- answers ------------------------------------------------------------------------
    records::Source *source(std::string &error) {
        if (!worker_src) worker_src = records::open_source(reads(), error);
        if (!worker_src) log_unreadable(error);
        return worker_src.get();
    }
    // A failed read lets go of the connection: the next request makes a fresh one.
    Response failed(const std::string &error) {
        worker_src.reset();
        log_unreadable(error);
        return unreadable();
    }
    static Response unreadable() { return error_answer(500, UNREADABLE); }

    Response page(const Request &) { return asset("text/html; charset=utf-8", LINE_HTML); }
    Response script(const Request &) { return asset("text/javascript; charset=utf-8", LINE_JS); }
    Response style(const Request &) { return asset("text/css; charset=utf-8", LINE_CSS); }
    Response chart(const Request &) {
        Response r;
        r.type = "text/javascript; charset=utf-8";
        r.body = std::string(records::chart_js());
        return r;
    }
    Response line(const Request &) { return json_answer(200, current_tiles()); }
    Response spc_script(const Request &) { return asset("text/javascript; charset=utf-8", SPC_JS); }
    // One station's control charts over the shift.
    Response spc(const Request &, const std::string &id) {
        if (id.empty()) return error_answer(404, "no station named");
        std::string error;
        records::Source *src = source(error);
        if (!src) return unreadable();
        const std::string shift =
            records::stamp_of(records::shift_start_ms(now(), cfg.rules.shift_starts_min)).utc;
        std::vector<records::SpcChart> charts;
        const bool ok = records::spc_charts(*src, id, shift, cfg.spc, charts, error);
        src->end_read();
        if (!ok) return failed(error);
        return json_answer(200, records::spc_json(id, charts, cfg.spc, shift));
    }

    Response station(const Request &req, const std::string &id) {
        if (id.empty()) return error_answer(404, "no station named");
        Period p;
        std::string error;
        if (!period_of(req.query, now(), "7d", cfg.rules, p, error))
            return error_answer(400, error);
        records::Source *src = source(error);
        if (!src) return unreadable();
        std::string out;
        if (!records::station_json(*src, id, now(), p.since, p.until, cfg.rules, out, error))
            return failed(error);
        return json_answer(200, out);
    }

    // Every run of one board (its id as the path's rest, URL-encoded).
    Response board(const Request &, const std::string &id) {
        if (id.empty()) return error_answer(404, "no board named");
        std::string error;
        records::Source *src = source(error);
        if (!src) return unreadable();
        std::string out;
        if (!records::board_json(*src, id, out, error)) return failed(error);
        return json_answer(200, out);
    }
    // The whole line's failing steps this shift and its yields per hour of the last 24 hours.
    Response overview(const Request &) {
        std::string error;
        records::Source *src = source(error);
        if (!src) return unreadable();
        std::string out;
        if (!records::overview_json(*src, now(), cfg.rules, out, error)) return failed(error);
        return json_answer(200, out);
    }

    // The limit sets of the line, with the stations that run them and since when; a station
    // whose last run was judged by a set other than the line's newest is marked.
    Response limit_sets(const Request &) {
        std::string error;
        records::Source *src = source(error);
        if (!src) return unreadable();
        std::string out;
        const bool ok = records::limit_sets_json(*src, out, error);
        src->end_read();
        if (!ok) return failed(error);
        return json_answer(200, out);
    }

    // The filters of /api/runs: station, procedure, verdict, board, since/until (UTC days), limit.
    Response runs(const Request &req) {
        records::Filter f;
        f.station = query_value(req.query, "station");
        f.procedure = query_value(req.query, "procedure");
        f.verdict = query_value(req.query, "verdict");
        f.board = query_value(req.query, "board");
        f.since = query_value(req.query, "since");
        f.until = query_value(req.query, "until");
        f.limit = 100;
        const std::string l = query_value(req.query, "limit");
        if (!l.empty()) {
            char *end = nullptr;
            const long v = std::strtol(l.c_str(), &end, 10);
            if (!end || *end || v < 1 || v > 1000)
                return error_answer(400, "limit wants 1 to 1000");
            f.limit = v;
        }
        std::string error;
        if (!records::check_filter(f, error)) return error_answer(400, error);
        records::Source *src = source(error);
        if (!src) return unreadable();
        std::string out;
        if (!records::runs_json(*src, f, out, error)) return failed(error);
        return json_answer(200, out);
    }
    Response run(const Request &, const std::string &uuid) {
        if (!is_uuid(uuid)) return error_answer(400, "not a run id");
        std::string error;
        records::Source *src = source(error);
        if (!src) return unreadable();
        records::Run r;
        const bool ok = records::load_run(*src, uuid, r, error);
        src->end_read();
        if (!ok) return error_answer(404, "no such run");
        return json_answer(200, records::run_json(r));
    }

    bool report_filter(const Request &req, Period &p, records::Filter &f, std::string &error) {
        if (!period_of(req.query, now(), "7d", cfg.rules, p, error)) return false;
        f.station = query_value(req.query, "station");
        f.since_utc = p.since;
        f.until_utc = p.until;
        return true;
    }
    Response yield(const Request &req) {
        Period p;
        records::Filter f;
        std::string error;
        if (!report_filter(req, p, f, error)) return error_answer(400, error);
        records::Source *src = source(error);
        if (!src) return unreadable();
        std::string out;
        if (!records::yield_json(*src, f, out, error)) return failed(error);
        return json_answer(200, out);
    }
    // The report of records::make_report_page over the period, with the period's choice on top.
    Response report(const Request &req) {
        Period p;
        records::Filter f;
        std::string error;
        records::ReportRequest rq;
        rq.run_link = "/runs/"; // a failed run's link: this server's page of the run
        rq.run_link_end = "";
        rq.board_link = "/board/"; // a board's runs: this server's page of the board
        // a period that ends before it begins is the request's fault, not the records'
        if (!report_filter(req, p, f, error) || !records::request_of_filter(f, rq, error))
            return error_answer(400, error);
        records::Source *src = source(error);
        if (!src) return unreadable();
        Response r;
        records::ReportSummary summary;
        const bool ok = records::report_page(*src, rq, r.body, summary, error);
        src->end_read();
        if (!ok) return failed(error);
        const std::string station = f.station.empty() ? "" : "&station=" + url_encoded(f.station);
        std::string nav = "<nav class=\"period\"><a href=\"/\">line</a> &middot; period:";
        static const std::pair<const char *, const char *> PERIODS[] = {
            {"shift", "this shift"}, {"today", "today"}, {"7d", "7 days"}, {"30d", "30 days"}};
        for (const auto &[key, label] : PERIODS)
            nav += std::string(" <a href=\"/report?period=") + key + records::html_escape(station) +
                   "\"" + (p.name == key ? " class=\"on\"" : "") + ">" + label + "</a>";
        nav += " <form method=\"get\" action=\"/report\" id=\"period-form\">from <input "
               "type=\"date\" name=\"since\" "
               "value=\"" +
               records::html_escape(query_value(req.query, "since")) +
               "\"> to <input type=\"date\" name=\"until\" value=\"" +
               records::html_escape(query_value(req.query, "until")) + "\">";
        if (!f.station.empty())
            nav += "<input type=\"hidden\" name=\"station\" value=\"" +
                   records::html_escape(f.station) + "\">";
        // (an empty field is left out of the query: no bound on that side)
        nav += " <button>show</button></form>";
        if (!f.station.empty()) nav += " station " + records::html_escape(f.station);
        nav += "</nav><script>document.getElementById('period-form').addEventListener('submit',"
               "function(){for(const i of this.querySelectorAll('input'))if(!i.value)i.disabled="
               "true;});</script><style>nav.period{font-size:.9em;margin:.4em "
               "0;overflow-wrap:anywhere}nav.period a.on{font-weight:"
               "bold}nav.period form{display:inline}</style>";
        const size_t body = r.body.find("<body>");
        if (body != std::string::npos) r.body.insert(body + 6, nav);
        r.type = "text/html; charset=utf-8";
        // The report draws its charts with a script of its own on the page; the period's form
        // is sent to this server.
        r.csp = "default-src 'none'; script-src 'self' 'unsafe-inline'; style-src 'self' "
                "'unsafe-inline'; img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; "
                "form-action 'self'";
        return r;
    }

    // The paths: exact ones, or a prefix whose rest is the handler's argument.
    struct Route {
        // A null path ends the table.
        const char *path;
        bool prefix;
        bool slow; // reads the database: made on the worker
        Response (*handler)(Impl &, const Request &, const std::string &rest);
    };
    static const Route ROUTES[];

    // The first match wins. A prefix needs at least one character after it: "/runs/abc" gives rest
    // "abc", while "/runs/" alone matches nothing. rest is left as it was when no route fits.
    const Route *find(const Request &req, std::string &rest) const {
        for (const Route *r = ROUTES; r->path; ++r) {
            const std::string p = r->path;
            if (r->prefix ? req.path.rfind(p, 0) == 0 && req.path.size() > p.size()
                          : req.path == p) {
                rest = r->prefix ? req.path.substr(p.size()) : "";
                return r;
            }
        }
        return nullptr;
    }
    Response route(const Request &req) {
        // Comes before the path and method checks, so a body is refused even on an unknown path.
        if (req.has_body) {
            Response r;
            r.status = 413;
            r.body = "no request of this server takes a body\n";
            r.close = true;
            return r;
        }
        if (req.path.find("..") != std::string::npos) return error_answer(400, "bad path");
        std::string rest;
        const Route *r = find(req, rest);
        if (!r) return error_answer(404, "not found");
        // The path is looked up first, so an unknown path gives 404 whatever the method, and a
        // known one gives 405 for anything but GET.
        if (req.method != "GET") return error_answer(405, "method not allowed");
        // An argument is a single path segment: "/runs/a/b" matches the prefix but is answered
        // with 404.
        if (rest.find('/') != std::string::npos) return error_answer(404, "not found");
        return r->handler(*this, req, rest);
    }
    // Uses the same find as route, so both agree on the handler. A database route left unmarked
    // would use worker_src outside the worker thread. Other methods are not slow, as route refuses
    // them without a read.
    bool slow(const Request &req) const {
        std::string rest;
        const Route *r = find(req, rest);
        return r && r->slow && req.method == "GET";
    }
};

const LineView::Impl::Route LineView::Impl::ROUTES[] = {
    {"/", false, false, [](Impl &m, const Request &q, const std::string &) { return m.page(q); }},
    {"/station/", true, false,
     [](Impl &m, const Request &q, const std::string &) { return m.page(q); }},
    {"/runs", false, false,
     [](Impl &m, const Request &q, const std::string &) { return m.page(q); }},
    {"/runs/", true, false,
     [](Impl &m, const Request &q, const std::string &) { return m.page(q); }},
    {"/board/", true, false,
     [](Impl &m, const Request &q, const std::string &) { return m.page(q); }},
    {"/line.js", false, false,
     [](Impl &m, const Request &q, const std::string &) { return m.script(q); }},
    {"/line.css", false, false,
     [](Impl &m, const Request &q, const std::string &) { return m.style(q); }},
    {"/chart.min.js", false, false,
     [](Impl &m, const Request &q, const std::string &) { return m.chart(q); }},
    {"/spc.js", false, false,
     [](Impl &m, const Request &q, const std::string &) { return m.spc_script(q); }},
    {"/api/spc/", true, true,
     [](Impl &m, const Request &q, const std::string &id) { return m.spc(q, id); }},
    {"/api/line", false, false,
     [](Impl &m, const Request &q, const std::string &) { return m.line(q); }},
    {"/api/station/", true, true,
     [](Impl &m, const Request &q, const std::string &id) { return m.station(q, id); }},
    {"/api/board/", true, true,
     [](Impl &m, const Request &q, const std::string &id) { return m.board(q, id); }},
    {"/api/overview", false, true,
     [](Impl &m, const Request &q, const std::string &) { return m.overview(q); }},
    {"/api/runs", false, true,
     [](Impl &m, const Request &q, const std::string &) { return m.runs(q); }},
    {"/api/runs/", true, true,
     [](Impl &m, const Request &q, const std::string &id) { return m.run(q, id); }},
    {"/api/report", false, true,
     [](Impl &m, const Request &q, const std::string &) { return m.yield(q); }},
    {"/api/limits", false, true,
     [](Impl &m, const Request &q, const std::string &) { return m.limit_sets(q); }},
    {"/report", false, true,
     [](Impl &m, const Request &q, const std::string &) { return m.report(q); }},
    {nullptr, false, false, nullptr},
};

LineView::LineView(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The order matters. stopping is set before the poke, so the woken watcher finds it set at its
// loop test. The watcher is joined while the server still exists, because set_tiles calls it, and
// the pipe is closed last, when the watcher can no longer poll it.
LineView::~LineView() {
    impl_->stopping = true;
    impl_->poke();
    if (impl_->watcher.joinable()) impl_->watcher.join();
    impl_->server.reset(); // joins the worker, which may hold worker_src
    for (int fd : impl_->wake)
        if (fd >= 0) ::close(fd);
}

std::unique_ptr<LineView> LineView::start(const LineConfig &config, std::string &error) {
    auto impl = std::make_unique<Impl>();
    Impl &m = *impl;
    m.cfg = config;
    if (::pipe2(m.wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::string("cannot make the watcher's pipe: ") + std::strerror(errno);
        return nullptr;
    }
    Config sc;
    sc.address = config.address;
    sc.port = config.port;
    sc.host_names = config.host_names;
    sc.station_id = "line";
    // A page for every screen of a line and a few more, and room for requests besides.
    sc.max_connections = 1500;
    sc.reserved_for_requests = 300;
    sc.site.route = [&m](const Request &req) { return m.route(req); };
    sc.site.slow = [&m](const Request &req) { return m.slow(req); };
    sc.site.live_text = [&m] { return m.current_tiles(); };
    m.server = Server::start(sc, error);
    if (!m.server) {
        for (int fd : m.wake) ::close(fd);
        return nullptr;
    }
    m.watcher = std::thread([&m] { m.watch(); });
    return std::unique_ptr<LineView>(new LineView(std::move(impl)));
}

int LineView::port() const {
    return impl_->server->port();
}
std::string LineView::tiles() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Empty until the first tiles are made, unlike current_tiles, which puts an empty list in
    // their place.
    return impl_->tiles;
}
uint64_t LineView::tiles_version() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->version;
}
void LineView::refresh() {
    // Returns without waiting: the watcher makes the tiles on its own thread, and tiles_version
    // rises only if the text differs.
    impl_->poke();
}

} // namespace web
