// The line server's routes as the network reaches them: one request per connection to the real
// `kvb-records serve` (web::LineView over the browser view's server, on a loopback port) with
// any method, request target and header lines, read back whole. The records behind it are a
// small records.db the target writes once: two stations, passed, failed and aborted runs, board
// ids, steps, readings with their windows; the SQLite source builds its queries on the same
// path as the PostgreSQL one. The server is told "127.0.0.1:80" is its own name (as a proxy in
// front of it would be), so that a request's "Host: 127.0.0.1" names it whatever port it has.
//
// Input: one byte of choices (bits 0-1 the method: GET, GET, POST or one of HEAD, PUT, DELETE,
// OPTIONS by bits 2-3; bits 4-5 the Host: 127.0.0.1, 127.0.0.1:80, a foreign name, none), then
// the request target up to the first NUL, then header lines separated by NUL bytes (line ends
// left out, empty lines dropped: each is one line of the request). "Connection: close" ends
// every request.
// What must hold:
//   - every answer is a well-formed HTTP answer (status line, header lines, the body its length
//     announces, none to a HEAD); each answer of the routes carries the security headers, and
//     its JSON parses. The server library answers some requests itself (a target that is no
//     path, a bad %-escape: HTTP/1.0 403 without those headers; a %00: the connection closed);
//   - a request of a plain form (GET or POST, a path of printable bytes, no header of the
//     input) is answered by the routes, with a status they give, and its connection closed
//     after the answer; a foreign Host is answered 421 and a request without one 400;
//   - nothing of the request comes back unescaped in a page: a value of the query or of the
//     path that holds '<' or '"', decoded as the server may decode it, is never in an HTML
//     answer as it came (counted against the same request with those characters taken out);
//   - values reach SQL only as bound parameters: when a value of the request is found in the
//     text of a statement the server prepared, the same request with the value's letters and
//     digits changed is asked again, and the changed value must not turn up in its statements
//     (the limit of /api/runs is a number the server checks and writes itself).
#include "fuzz_station.h"
#include "records/open_source.h"
#include "records/record.h"
#include "records/sqlite_store.h"
#include "web/line_view.h"
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <vector>

// Every statement the program prepares passes here (the target links with
// --wrap=sqlite3_prepare_v2): its text is kept while a request is being answered.
struct sqlite3;
struct sqlite3_stmt;
extern "C" int __real_sqlite3_prepare_v2(sqlite3 *, const char *, int, sqlite3_stmt **,
                                         const char **);

namespace {

std::mutex sql_mu;
bool sql_recording = false;
std::set<std::thread::id> sql_ignored; // the tiles' thread and this one
std::vector<std::string> sql_seen;

} // namespace

extern "C" int __wrap_sqlite3_prepare_v2(sqlite3 *db, const char *sql, int n, sqlite3_stmt **st,
                                         const char **tail) {
    {
        std::lock_guard<std::mutex> lock(sql_mu);
        if (sql_recording && sql && !sql_ignored.count(std::this_thread::get_id()))
            sql_seen.emplace_back(n < 0 ? std::string(sql) : std::string(sql, (size_t)n));
        else if (!sql_recording && sql)
            sql_ignored.insert(std::this_thread::get_id());
    }
    return __real_sqlite3_prepare_v2(db, sql, n, st, tail);
}

namespace {

using fuzzst::fail;
using Clock = std::chrono::steady_clock;

constexpr int ANSWER_MS = 4000; // the server's time for a silent connection is 5 s
constexpr const char *DB_FILE = "records.db";
constexpr const char *SIDE_FILES[] = {"records.db-journal", "records.db-wal", "records.db-shm"};
constexpr int64_t NOW_MS = 1804068000000LL; // 2027-03-02 10:00 UTC, inside the runs below

std::unique_ptr<web::LineView> view;

// --- the records -----------------------------------------------------------------------------

records::Run make_run(const std::string &station, int n, const char *verdict, int attempts) {
    records::Run r;
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "%08x-0000-4000-8000-%012d",
                  (unsigned)std::hash<std::string>{}(station), n);
    r.uuid = uuid;
    r.station = station;
    r.program_version = "1.06";
    r.procedure = n % 3 ? "board test" : "battery cal only";
    const int64_t start = NOW_MS - (int64_t)n * 3600 * 1000 * 7;
    r.started = records::stamp_of(start);
    r.ended = records::stamp_of(start + 30000);
    r.duration_s = 30;
    r.attempts = attempts;
    r.hw_version = "MVT1.100";
    r.board_id = n % 2 ? "SN-" + std::to_string(1000 + n / 2) : "";
    r.verdict = verdict;
    for (int a = 1; a <= attempts; ++a) {
        const bool lost = a < attempts || std::string(verdict) == records::FAIL;
        for (const char *name : {"presence", "OFF reading", "TALK reading"}) {
            records::Step s;
            s.name = name;
            s.attempt = a;
            s.started_utc = r.started.utc;
            s.at_utc = r.started.utc;
            s.duration_s = 1.5;
            const bool fails =
                lost && std::string(name) == (n % 2 ? "OFF reading" : "TALK reading");
            s.verdict = fails ? records::FAIL : records::PASS;
            if (fails) s.failure = "Battery ADC OFF out of range";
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

void make_records() {
    for (const char *f : SIDE_FILES) std::remove(f);
    std::remove(DB_FILE);
    records::OpenOptions o;
    records::OpenFault fault;
    std::string error;
    auto db = records::SqliteStore::open(DB_FILE, o, fault, error);
    if (!db) fail("cannot make the records: " + error);
    static const char *VERDICTS[] = {records::PASS, records::PASS, records::FAIL, records::ABORTED};
    int n = 0;
    for (const char *station : {"L1-03", "L1-07"})
        for (int i = 0; i < 12; ++i, ++n) {
            const records::Run r = make_run(station, n, VERDICTS[n % 4], 1 + n % 2);
            if (!db->begin_run(r) || !db->finish_run(r))
                fail("cannot write a run: " + db->last_error());
        }
}

// --- a client --------------------------------------------------------------------------------

int ms_left(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() > 0 ? (int)left.count() : 0;
}

// An answer in a failure's message: its first bytes, those that are not printable as \xNN.
std::string printable(const std::string &s) {
    std::string o;
    for (size_t i = 0; i < s.size() && i < 300; ++i) {
        const unsigned char c = (unsigned char)s[i];
        char b[8];
        std::snprintf(b, sizeof b, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02x", c);
        o += b;
    }
    return o;
}

// True once `got` holds an answer's header lines and the body its length announces.
bool whole(const std::string &got, bool to_head = false) {
    const size_t end = got.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    if (to_head) return true;
    std::string head = got.substr(0, end);
    for (char &c : head) c = (char)std::tolower((unsigned char)c);
    const size_t at = head.find("\r\ncontent-length:");
    if (at == std::string::npos) return false; // read until the server closes
    return got.size() - end - 4 >= std::strtoull(head.c_str() + at + 17, nullptr, 10);
}

// The request sent on a fresh connection, and what the server sent until it closed (or, with
// `until_closed` false, until an answer came whole). Empty when it answered nothing; `closed`
// false when it kept the connection past ANSWER_MS.
std::string exchange(const std::string &request, bool head, bool until_closed, bool &closed) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("no socket");
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)view->port());
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // (the fuzzer's timer interrupts calls: a connect goes on, a send is made again)
    if (::connect(fd, (sockaddr *)&sa, sizeof sa) != 0) {
        int err = errno;
        pollfd p{fd, POLLOUT, 0};
        socklen_t len = sizeof err;
        if (err != EINTR || ::poll(&p, 1, ANSWER_MS) != 1 ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
            fail(std::string("the server takes no connection: ") + std::strerror(err));
    }
    for (size_t off = 0; off < request.size();) {
        const ssize_t w = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break; // refused: what the server said is read next
        off += (size_t)w;
    }
    std::string got;
    closed = false;
    const auto end = Clock::now() + std::chrono::milliseconds(ANSWER_MS);
    while (!closed && (until_closed || !whole(got, head))) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, ms_left(end));
        if (ready < 0 && errno == EINTR) continue; // the fuzzer's timer
        if (ready <= 0) break;
        char buf[16384];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            closed = true;
        else
            got.append(buf, (size_t)n);
    }
    ::close(fd);
    return got;
}

// --- what an answer must be ------------------------------------------------------------------

struct Answer {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case
    std::string body;
    const std::string *header(const std::string &name) const {
        for (const auto &[n, v] : headers)
            if (n == name) return &v;
        return nullptr;
    }
};

// The answer taken apart; false (with why) when it is not a well-formed HTTP answer.
bool parse_answer(const std::string &raw, bool to_head, Answer &a, std::string &why) {
    const size_t head_end = raw.find("\r\n\r\n");
    // the library's own refusals (a target that is no path) say HTTP/1.0
    if ((raw.rfind("HTTP/1.1 ", 0) != 0 && raw.rfind("HTTP/1.0 ", 0) != 0) ||
        head_end == std::string::npos) {
        why = "no status line and header lines";
        return false;
    }
    const std::string head = raw.substr(0, head_end + 2);
    if (head.size() < 13 || !std::isdigit((unsigned char)head[9]) ||
        !std::isdigit((unsigned char)head[10]) || !std::isdigit((unsigned char)head[11]) ||
        (head[12] != ' ' && head[12] != '\r')) {
        why = "a status line without a status";
        return false;
    }
    a.status = std::atoi(head.substr(9, 3).c_str());
    size_t at = head.find("\r\n") + 2;
    while (at < head.size()) {
        const size_t eol = head.find("\r\n", at);
        const std::string line = head.substr(at, eol - at);
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0 ||
            line.find_first_of("\r\n") != std::string::npos) {
            why = "a header line that is none: " + line;
            return false;
        }
        std::string name = line.substr(0, colon), value = line.substr(colon + 1);
        for (char &c : name) c = (char)std::tolower((unsigned char)c);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        a.headers.emplace_back(name, value);
        at = eol + 2;
    }
    a.body = raw.substr(head_end + 4);
    const std::string *len = a.header("content-length");
    // An answer to a HEAD gives the length of what a GET would have had, and no body; the
    // library's own refusals (HTTP/1.0, the connection closed after them) send theirs anyway.
    if (to_head && a.body.empty()) return true;
    if (to_head && raw.rfind("HTTP/1.1 ", 0) == 0) {
        why = "an answer to a HEAD with a body";
        return false;
    }
    if (len) {
        char *end = nullptr;
        const unsigned long long n = std::strtoull(len->c_str(), &end, 10);
        if (len->empty() || *end || n != a.body.size()) {
            why = "a body of " + std::to_string(a.body.size()) + " bytes announced as " + *len;
            return false;
        }
    } else if (!a.body.empty() && !a.header("transfer-encoding")) {
        why = "a body without a length";
        return false;
    }
    return true;
}

// A JSON value from `at` (whitespace before it skipped); false when there is none.
bool json_value(const std::string &s, size_t &at, int depth = 0) {
    auto ws = [&] {
        while (at < s.size() && std::strchr(" \t\r\n", s[at])) ++at;
    };
    ws();
    if (at >= s.size() || depth > 64) return false;
    const char c = s[at];
    if (c == '{' || c == '[') {
        const char close = c == '{' ? '}' : ']';
        ++at;
        ws();
        if (at < s.size() && s[at] == close) return ++at, true;
        for (;;) {
            if (c == '{') {
                ws();
                if (at >= s.size() || s[at] != '"' || !json_value(s, at, depth + 1)) return false;
                ws();
                if (at >= s.size() || s[at++] != ':') return false;
            }
            if (!json_value(s, at, depth + 1)) return false;
            ws();
            if (at >= s.size()) return false;
            if (s[at] == close) return ++at, true;
            if (s[at++] != ',') return false;
        }
    }
    if (c == '"') {
        for (++at; at < s.size(); ++at) {
            const unsigned char b = (unsigned char)s[at];
            if (b == '"') return ++at, true;
            if (b < 0x20) return false;
            if (b == '\\') {
                if (++at >= s.size() || !std::strchr("\"\\/bfnrtu", s[at])) return false;
                if (s[at] == 'u') {
                    for (int k = 0; k < 4; ++k)
                        if (++at >= s.size() || !std::isxdigit((unsigned char)s[at])) return false;
                }
            }
        }
        return false;
    }
    for (const char *word : {"true", "false", "null"})
        if (s.compare(at, std::strlen(word), word) == 0) return at += std::strlen(word), true;
    const size_t start = at;
    if (at < s.size() && s[at] == '-') ++at;
    while (at < s.size() && (std::isdigit((unsigned char)s[at]) || std::strchr(".eE+-", s[at])))
        ++at;
    return at > start && std::isdigit((unsigned char)s[at - 1]);
}
bool is_json(const std::string &s) {
    size_t at = 0;
    if (!json_value(s, at)) return false;
    while (at < s.size() && std::strchr(" \t\r\n", s[at])) ++at;
    return at == s.size();
}

// --- the request's values --------------------------------------------------------------------

std::string percent_decoded(const std::string &s) {
    std::string o;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() + 0 && std::isxdigit((unsigned char)s[i + 1]) &&
            std::isxdigit((unsigned char)s[i + 2])) {
            o += (char)std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16);
            i += 2;
        } else {
            o += s[i] == '+' ? ' ' : s[i];
        }
    }
    return o;
}

const char *const ARGUMENT_PATHS[] = {"/api/station/", "/api/runs/", "/station/", "/runs/"};

// Where the target's values are: the rest of a path that takes one, each value of the query
// (the limit of /api/runs, a number the server checks and writes itself, left out).
struct Part {
    size_t at, size;
};
std::vector<Part> parts_of(const std::string &target) {
    std::vector<Part> out;
    const size_t q = std::min(target.find('?'), target.size());
    for (const char *p : ARGUMENT_PATHS)
        if (target.compare(0, std::strlen(p), p) == 0 && q >= std::strlen(p)) {
            out.push_back({std::strlen(p), q - std::strlen(p)});
            break;
        }
    for (size_t at = q + 1; at <= target.size();) {
        const size_t amp = std::min(target.find('&', at), target.size());
        const size_t eq = std::min(target.find('=', at), amp);
        if (target.compare(at, eq - at, "limit") != 0)
            out.push_back({eq < amp ? eq + 1 : at, amp - (eq < amp ? eq + 1 : at)});
        at = amp + 1;
    }
    return out;
}

// A value as the request gave it and decoded once and twice (the server's library decodes
// once, the routes once more).
std::vector<std::string> decodings(const std::string &raw) {
    const std::string once = percent_decoded(raw);
    std::vector<std::string> out;
    for (const std::string &x : {raw, once, percent_decoded(once)})
        if (!x.empty()) out.push_back(x);
    return out;
}

size_t count_in(const std::string &hay, const std::string &needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}
size_t count_in(const std::vector<std::string> &hay, const std::string &needle) {
    size_t n = 0;
    for (const std::string &h : hay) n += count_in(h, needle);
    return n;
}

// A page with the escaped quotes of its scripts' strings (\") taken out: a value's quote there
// is the script's data, not the page's markup.
std::string without_script_quotes(std::string page) {
    for (size_t at = page.find("<script"); at != std::string::npos;
         at = page.find("<script", at + 1)) {
        const size_t end = std::min(page.find("</script", at), page.size());
        for (size_t i = at; i + 1 < end; ++i)
            if (page[i] == '\\') {
                if (page[i + 1] == '"') page[i + 1] = '_';
                ++i;
            }
    }
    return page;
}

// The target with '<' and '"' taken out, however encoded.
std::string without_markup(std::string t) {
    for (char &c : t)
        if (c == '<' || c == '"') c = '_';
    for (const char *enc : {"%3c", "%3C", "%22", "%25"})
        for (size_t at; (at = t.find(enc)) != std::string::npos;) t.replace(at, 3, "_");
    return t;
}

// Letters and digits changed pairwise (a-b, c-d, ...; 3-4, 5-6, 7-8: a day stays a day, a hex
// digit a hex digit), the limit of /api/runs and %-escapes kept.
std::string changed(const std::string &s) {
    std::string o = s;
    for (size_t i = 0; i < o.size(); ++i) {
        char &c = o[i];
        if (c == '%' && i + 2 < o.size()) {
            i += 2;
        } else if (std::isalpha((unsigned char)c)) {
            const char base = std::islower((unsigned char)c) ? 'a' : 'A';
            c = (char)(base + ((c - base) ^ 1));
        } else if (c >= '3' && c <= '8') {
            c = (char)('3' + ((c - '3') ^ 1));
        }
    }
    return o;
}
std::string with_part_changed(std::string target, const Part &p) {
    target.replace(p.at, p.size, changed(target.substr(p.at, p.size)));
    return target;
}

// --- one request ---------------------------------------------------------------------------

struct Request {
    std::string method, target, host; // host empty: no Host header
    std::vector<std::string> headers;
    bool plain() const {
        if (!headers.empty() || (method != "GET" && method != "POST") || target.empty() ||
            target[0] != '/')
            return false;
        for (unsigned char c : target)
            if (c <= 0x20 || c >= 0x7F) return false;
        // the library closes a connection whose target has a NUL escaped in it, unanswered
        return target.find("%00") == std::string::npos;
    }
    std::string bytes() const {
        std::string r = method + " " + target + " HTTP/1.1\r\n";
        if (!host.empty()) r += "Host: " + host + "\r\n";
        for (const std::string &h : headers) r += h + "\r\n";
        return r + "Connection: close\r\n\r\n";
    }
};

struct Asked {
    std::string raw;
    bool closed = false;
    std::vector<std::string> sql;
};

Asked ask(const Request &r) {
    {
        std::lock_guard<std::mutex> lock(sql_mu);
        sql_seen.clear();
        sql_recording = true;
    }
    Asked a;
    a.raw = exchange(r.bytes(), r.method == "HEAD", r.plain(), a.closed);
    std::lock_guard<std::mutex> lock(sql_mu);
    sql_recording = false;
    a.sql.swap(sql_seen);
    return a;
}

const int ROUTE_STATUSES[] = {200, 400, 404, 405, 413, 421, 500};

void check(const Request &r) {
    const Asked got = ask(r);
    if (!got.closed && r.plain())
        fail("the server kept a connection that asked it to close: " + r.target);
    if (!got.closed && !whole(got.raw, r.method == "HEAD"))
        fail("no whole answer in " + std::to_string(ANSWER_MS) + " ms: " + r.target + " (" +
             std::to_string(got.raw.size()) + " bytes: " + printable(got.raw) + ")");
    if (got.raw.empty()) {
        if (r.plain() && !r.host.empty()) fail("a plain request got no answer: " + r.target);
        return;
    }
    Answer a;
    std::string why;
    if (!parse_answer(got.raw, r.method == "HEAD", a, why))
        fail("an answer that is not HTTP: " + why + ": " + printable(got.raw));
    const bool ours = a.header("x-content-type-options") != nullptr;
    if (ours) {
        for (const char *h : {"content-security-policy", "cache-control", "x-frame-options",
                              "referrer-policy", "content-type"})
            if (!a.header(h)) fail(std::string("an answer of the routes without ") + h);
        if (r.method != "HEAD" && a.header("content-type")->rfind("application/json", 0) == 0 &&
            !is_json(a.body))
            fail("an answer of the routes whose JSON does not parse: " + r.target);
    }
    if (r.plain()) {
        // the library refuses a path it cannot decode (a bad %-escape) itself, with a 403
        if (!ours && a.status != 403)
            fail("a plain request answered without the security headers: " + r.target);
        if (ours && std::find(std::begin(ROUTE_STATUSES), std::end(ROUTE_STATUSES), a.status) ==
                        std::end(ROUTE_STATUSES))
            fail("a status the routes do not give: " + std::to_string(a.status));
        if (ours && r.host.empty() && a.status != 400) fail("a request without Host answered");
        if (ours && r.host == "line.example.org" && a.status != 421)
            fail("a foreign Host answered");
    }

    const std::vector<Part> parts = parts_of(r.target);
    // nothing of the request unescaped in a page (a JSON answer is no page: a browser takes it
    // as data, nosniff)
    const std::string *type = a.header("content-type");
    const bool page = type && type->rfind("text/html", 0) == 0;
    for (const Part &p : parts)
        for (const std::string &v : decodings(r.target.substr(p.at, p.size))) {
            if (!page || v.find_first_of("<\"") == std::string::npos || count_in(a.body, v) == 0)
                continue;
            Request clean = r;
            clean.target = without_markup(r.target);
            const Asked other = ask(clean);
            Answer b;
            if (!parse_answer(other.raw, r.method == "HEAD", b, why))
                fail("an answer that is not HTTP: " + why);
            if (count_in(without_script_quotes(a.body), v) >
                count_in(without_script_quotes(b.body), v))
                fail("a value of the request came back unescaped: " + v);
        }
    // values only as bound parameters: one value changed at a time, so that the others still
    // take the request as far
    for (const Part &p : parts)
        for (const std::string &v : decodings(r.target.substr(p.at, p.size))) {
            const std::string v2 = changed(v);
            if (v.size() < 4 || v2 == v || count_in(got.sql, v) == 0) continue;
            Request other = r;
            other.target = with_part_changed(r.target, p);
            const Asked again = ask(other);
            if (count_in(again.sql, v2) > count_in(got.sql, v2) &&
                count_in(got.sql, v) > count_in(again.sql, v))
                fail("a value of the request reached SQL as text: " + v);
        }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzzst::enter_work_dir("line-routes", {DB_FILE, SIDE_FILES[0], SIDE_FILES[1], SIDE_FILES[2]});
    make_records();
    web::LineConfig cfg;
    cfg.db = DB_FILE;
    cfg.address = "127.0.0.1";
    cfg.port = 0;
    cfg.host_names = {"127.0.0.1:80"};
    cfg.now_ms = [] { return NOW_MS; };
    cfg.refresh_ms = 3600 * 1000; // the records do not change: the tiles are made once
    std::string error;
    view = web::LineView::start(cfg, error);
    if (!view) fail("the line server does not start: " + error);
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (view->tiles_version() == 0) {
        if (ms_left(end) == 0) fail("the line server made no tiles");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (view->tiles().find("L1-07") == std::string::npos) fail("tiles without the records");
    std::atexit([] { view.reset(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    if (size == 0) return 0;
    const uint8_t choices = bytes[0];
    static const char *const OTHER_METHODS[] = {"HEAD", "PUT", "DELETE", "OPTIONS"};
    static const char *const HOSTS[] = {"127.0.0.1", "127.0.0.1:80", "line.example.org", ""};
    Request r;
    r.method = (choices & 3) < 2    ? "GET"
               : (choices & 3) == 2 ? "POST"
                                    : OTHER_METHODS[choices >> 2 & 3];
    r.host = HOSTS[choices >> 4 & 3];
    std::string part;
    bool in_target = true;
    for (size_t i = 1; i <= size; ++i) {
        if (i == size || bytes[i] == 0) {
            if (in_target)
                r.target = part;
            else if (!part.empty() && r.headers.size() < 16) // an empty line would end them
                r.headers.push_back(part);
            in_target = false;
            part.clear();
        } else if (bytes[i] != '\r' && bytes[i] != '\n') {
            part += (char)bytes[i];
        }
    }
    check(r);
    return 0;
}
