// What the server answers, apart from the sockets: one table of paths, each with its
// method and handler. The live screen's WebSocket is at LIVE_PATH.
#pragma once
#include <string>

namespace web {

constexpr const char *LIVE_PATH = "/live";
constexpr const char *LIVE_PROTOCOL = "kvb-live";

struct Request {
    std::string method; // "GET", "POST", "HEAD", or "OTHER" for any other
    std::string path;   // as the request line gave it, without the query
    std::string query;  // after '?', still percent-encoded
    std::string authorization;
    bool has_body = false;
};

struct Response {
    int status = 200;
    std::string type = "text/plain; charset=utf-8";
    std::string body;
    bool close = false; // close the connection after the answer
    // What the browser may load for this answer: the page only its own script, style, images
    // and live socket.
    std::string csp = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' "
                      "data:; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; "
                      "form-action 'none'";
};

// What the handlers need from the server.
struct Site {
    virtual ~Site() = default;
    virtual std::string status_json() = 0;
    virtual std::string screen_png() = 0;
    virtual bool control_enabled() const = 0;
    virtual bool token_ok(const std::string &given) const = 0;
    virtual bool post_key(int code) = 0; // false: the inbox is full
    virtual bool has_records() const = 0;
    virtual int runs_json(int limit, std::string &out) = 0;
    virtual int run_json(const std::string &uuid, std::string &out) = 0;
    virtual int report_html(std::string &out) = 0;
    virtual std::string chart_js() = 0;
};

Response route(const Request &req, Site &site);

// True for a request whose answer takes long to make (the report): the server makes it on a
// thread of its own instead of its loop. route() still makes it, called there.
bool is_slow(const Request &req);

// The answer to a request whose Host is not this server (DNS rebinding): nothing of it.
Response misdirected();
// The answer to a request without a Host.
Response no_host();
// The answer to a request with a body (none is taken).
Response body_refused();

// The value of `name` in a query string, percent-decoded; empty when absent.
std::string query_value(const std::string &query, const std::string &name);

// True for a request no handler is given, with its answer (400, naming what is wrong): a path
// or a query whose percent-decoded text is not UTF-8 or holds a NUL.
bool refused_request(const Request &req, Response &answer);

// The page, its script and its style sheet, compiled into the program.
extern const char PAGE_HTML[];
extern const char PAGE_JS[];
extern const char PAGE_CSS[];
// The line server's page (the tiles, a station, the runs, a run), script and style sheet.
extern const char LINE_HTML[];
extern const char LINE_JS[];
extern const char LINE_CSS[];
extern const char SPC_JS[];

} // namespace web
