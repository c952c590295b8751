/*
 * Turns a parsed request into a Response: route() matches the path against a fixed table, and the
 * handler found there asks Site for the data and wraps it with a status and content type. The code
 * keeps no state between requests, so route() can run on the server's loop or, for what is_slow()
 * picks out, on its worker thread. The server calls refused_request() first, so handlers see only
 * well-formed text. Query values stay percent-encoded until query_value() decodes them, once.
 * Refusals are made here as ordinary Responses, some asking for the connection to close.
 */
#include "web/routes.h"
#include "platform/keys.h"
#include "web/json.h"
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace web {

namespace {

Response text(int status, const std::string &body) {
    Response r;
    r.status = status;
    r.body = body + "\n";
    return r;
}

Response json(int status, std::string body) {
    Response r;
    r.status = status;
    r.type = "application/json";
    r.body = std::move(body);
    return r;
}

Response no_records() {
    return json(404, "{\"error\":\"this station keeps no records\"}");
}

// Takes the 8-4-4-4-12 form, 36 characters with dashes at 8, 13, 18 and 23, hex digits in either
// case. The cast matters: isxdigit is undefined for a negative char.
bool is_uuid(const std::string &s) {
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit((unsigned char)c)) return false;
    }
    return true;
}

Response asset(const char *type, const char *body) {
    Response r;
    r.type = type;
    r.body = body;
    return r;
}

Response page(const Request &, Site &) {
    return asset("text/html; charset=utf-8", PAGE_HTML);
}
Response script(const Request &, Site &) {
    return asset("text/javascript; charset=utf-8", PAGE_JS);
}
Response style(const Request &, Site &) {
    return asset("text/css; charset=utf-8", PAGE_CSS);
}
Response screen(const Request &, Site &site) {
    Response r;
    r.type = "image/png";
    r.body = site.screen_png();
    // An empty string is how Site reports a failed encoding; without this check it would go out as
    // a 200 with an empty image.
    if (r.body.empty()) return text(500, "the screen could not be encoded");
    return r;
}
Response status(const Request &, Site &site) {
    return json(200, site.status_json());
}
Response runs(const Request &req, Site &site) {
    if (!site.has_records()) return no_records();
    int limit = 20;
    // A missing limit and an empty one ("limit=") both come back empty and keep the default of 20.
    const std::string l = query_value(req.query, "limit");
    if (!l.empty()) {
        char *end = nullptr;
        const long v = std::strtol(l.c_str(), &end, 10);
        // *end refuses trailing characters such as "20x". A number too big for long is clamped by
        // strtol to its extreme, so the range check refuses it too.
        if (!end || *end || v < 1 || v > 1000) return text(400, "limit wants 1 to 1000");
        limit = (int)v;
    }
    std::string body;
    // A statement of its own, since the body must be filled before it is moved: the order in which
    // a call's arguments are evaluated is not fixed.
    const int status = site.runs_json(limit, body);
    return json(status, std::move(body));
}
Response report(const Request &, Site &site) {
    if (!site.has_records())
        return text(404, "This station keeps no records: there is no report to make.");
    Response r;
    // On any status but 200 the body holds the reason instead of HTML, and goes out as plain text
    // under the default, stricter content policy.
    r.status = site.report_html(r.body);
    if (r.status != 200) return text(r.status, r.body);
    r.type = "text/html; charset=utf-8";
    // The report draws its charts with a script of its own on the page.
    r.csp = "default-src 'none'; script-src 'self' 'unsafe-inline'; style-src 'self' "
            "'unsafe-inline'; img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; "
            "form-action 'none'";
    return r;
}
Response chart(const Request &, Site &site) {
    if (!site.has_records()) return no_records();
    Response r;
    r.type = "text/javascript; charset=utf-8";
    r.body = site.chart_js();
    return r;
}

// A key from the page: POST /api/key?key=NAME with "Authorization: Bearer TOKEN"; NAME is a
// key script token (Enter, Down, char:A, ...).
Response key(const Request &req, Site &site) {
    const std::string prefix = "Bearer ";
    const std::string given = req.authorization.rfind(prefix, 0) == 0
                                  ? req.authorization.substr(prefix.size())
                                  : std::string();
    // Checked before the key's name is read, so a caller without the token gets the same 403
    // whatever key it names. A header without the "Bearer " prefix counts as an empty token.
    if (!site.control_enabled() || !site.token_ok(given))
        return text(403, "keys need the station's control token");
    const std::string name = query_value(req.query, "key");
    const int code = plat::key_from_token(name.c_str());
    if (!code) return text(400, "unknown key '" + name + "'");
    if (!site.post_key(code)) return text(503, "the key buffer is full");
    return text(200, "ok");
}

struct Route {
    const char *path;
    const char *method;
    Response (*handler)(const Request &, Site &);
    bool slow = false; // made off the server's loop (reads every run), one at a time
};
// Paths match exactly and the first match decides: a second row for the same path with another
// method would never be reached, as route() answers 405 at the first.
const Route ROUTES[] = {
    {"/", "GET", page},
    {"/live.js", "GET", script},
    {"/live.css", "GET", style},
    {"/screen.png", "GET", screen},
    {"/api/status", "GET", status},
    {"/api/runs", "GET", runs},
    {"/report", "GET", report, true},
    {"/chart.min.js", "GET", chart},
    {"/api/key", "POST", key},
};

} // namespace

namespace {

// Decodes in one pass from index `from`: "a%20b+c" gives "a b c", and "%2541" gives "%41", not
// "A". A '%' without two hex digits after it is kept as it stands.
std::string percent_decoded(const std::string &part, size_t from) {
    std::string out;
    for (size_t i = from; i < part.size(); ++i) {
        const char c = part[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < part.size() && std::isxdigit((unsigned char)part[i + 1]) &&
                   std::isxdigit((unsigned char)part[i + 2])) {
            out += (char)std::strtol(part.substr(i + 1, 2).c_str(), nullptr, 16);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Why `s` is not text a handler can pass on (to a database, a page): null when it is. It
// must be well-formed UTF-8 (no overlong form, no surrogate, nothing past U+10FFFF) without
// a NUL.
const char *text_fault(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = (unsigned char)s[i];
        if (c == 0) return "holds a NUL";
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t n = 0;
        uint32_t cp = 0, min = 0;
        // C0 and C1 could only begin overlong forms, and F5 upwards only values past U+10FFFF, so
        // no branch takes them. `min` is the smallest code point that needs this length.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1, cp = c & 0x1F, min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2, cp = c & 0x0F, min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return "is not valid UTF-8";
        }
        // i + n is the index of the last continuation byte; a sequence cut off by the end of the
        // string is refused before it is read.
        if (i + n >= s.size()) return "is not valid UTF-8";
        for (size_t k = 1; k <= n; ++k) {
            const unsigned char d = (unsigned char)s[i + k];
            if ((d & 0xC0) != 0x80) return "is not valid UTF-8";
            cp = cp << 6 | (d & 0x3F);
        }
        // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, below 0x800, and ED A0
        // 80 to 0xD800, a surrogate.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return "is not valid UTF-8";
        i += n + 1;
    }
    return nullptr;
}

} // namespace

// The first match wins: "limit=5&limit=9" gives "5". The '=' must follow the name directly, so
// "limits=5" does not match "limit". Names are compared before decoding, only the value is
// decoded.
std::string query_value(const std::string &query, const std::string &name) {
    size_t at = 0;
    while (at <= query.size()) {
        size_t amp = query.find('&', at);
        if (amp == std::string::npos) amp = query.size();
        const std::string part = query.substr(at, amp - at);
        if (part.size() > name.size() && part.compare(0, name.size(), name) == 0 &&
            part[name.size()] == '=')
            return percent_decoded(part, name.size() + 1);
        at = amp + 1;
    }
    return "";
}

// Stops at the first fault, and leaves `answer` untouched when it returns false. The path is
// checked as given, while each query part is decoded here first.
bool refused_request(const Request &req, Response &answer) {
    std::string why;
    if (const char *f = text_fault(req.path)) {
        why = std::string("the path ") + f;
    } else {
        size_t at = 0;
        while (why.empty() && at < req.query.size()) {
            size_t amp = req.query.find('&', at);
            if (amp == std::string::npos) amp = req.query.size();
            const std::string part = percent_decoded(req.query.substr(at, amp - at), 0);
            const std::string name = part.substr(0, part.find('='));
            // The name is quoted in the answer only when it is itself well-formed, so the faulty
            // bytes are never sent back.
            if (const char *f = text_fault(part))
                why = (text_fault(name) ? std::string("a name in the query")
                                        : "the query's '" + name + "'") +
                      " " + f;
            at = amp + 1;
        }
    }
    if (why.empty()) return false;
    answer = text(400, why + " (after its percent-decoding)");
    return true;
}

Response misdirected() {
    Response r = text(421, "this server does not answer for that host");
    r.close = true;
    return r;
}

Response body_refused() {
    Response r = text(413, "no request of this server takes a body");
    r.close = true;
    return r;
}

Response no_host() {
    Response r = text(400, "a request must name its host");
    r.close = true;
    return r;
}

// Must agree with route(): a wrong method or a body is refused quickly there, so such a request
// stays on the loop and does not wait behind a report.
bool is_slow(const Request &req) {
    for (const Route &r : ROUTES)
        if (req.path == r.path) return r.slow && req.method == r.method && !req.has_body;
    return false;
}

// The order decides which refusal is given: a body is refused even on an unknown path, and the run
// prefix is tried before the table because its paths end in an id. "/api/runs" without the last
// slash falls through to the table.
Response route(const Request &req, Site &site) {
    // Nothing here is a file: a path that climbs is refused outright.
    if (req.path.find("..") != std::string::npos) return text(400, "bad path");
    if (req.has_body) return body_refused();
    const std::string runs_prefix = "/api/runs/";
    if (req.path.rfind(runs_prefix, 0) == 0) {
        if (req.method != "GET") return text(405, "method not allowed");
        if (!site.has_records()) return no_records();
        const std::string uuid = req.path.substr(runs_prefix.size());
        if (!is_uuid(uuid)) return text(400, "not a run id");
        std::string body;
        const int status = site.run_json(uuid, body);
        return json(status, std::move(body));
    }
    for (const Route &r : ROUTES) {
        if (req.path != r.path) continue;
        if (req.method != r.method) return text(405, "method not allowed");
        return r.handler(req, site);
    }
    return text(404, "not found");
}

} // namespace web
