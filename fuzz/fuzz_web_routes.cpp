// HTTP requests of the browser view, after the server library has taken them apart: method,
// path, query and Authorization header of any bytes, with or without a body, into the routes
// and their query decoding. The station behind them is a stand-in with a control token.
//
// Input: one byte of choices (bit 0 control enabled, bit 1 records kept, bit 2 the key buffer
// full, bit 3 a body came), then method, path, query and authorization separated by NUL
// bytes. What must hold: the status is one the routes give, and a key is posted only with the
// station's token.
#include "web/routes.h"
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr const char *TOKEN = "kvb-control-token";
constexpr const char *RUN = "0f8fad5b-d9cb-469f-a165-70867728950e";

struct StandIn final : web::Site {
    uint8_t choices = 0;
    int keys_posted = 0;
    std::string status_json() override { return "{\"state\":\"menu\"}"; }
    std::string screen_png() override { return std::string("\x89PNG\r\n\x1a\n", 8); }
    bool control_enabled() const override { return choices & 1; }
    bool token_ok(const std::string &given) const override { return given == TOKEN; }
    bool post_key(int) override {
        if (choices & 4) return false;
        ++keys_posted;
        return true;
    }
    bool has_records() const override { return choices & 2; }
    int runs_json(int limit, std::string &out) override {
        if (limit < 1 || limit > 1000) std::abort();
        out = "[]";
        return 200;
    }
    int run_json(const std::string &uuid, std::string &out) override {
        if (uuid != RUN) {
            out = "{\"error\":\"no such run\"}";
            return 404;
        }
        out = "{\"uuid\":\"" + uuid + "\"}";
        return 200;
    }
    int report_html(std::string &out) override {
        out = "<!doctype html><title>report</title>";
        return 200;
    }
    std::string chart_js() override { return "/* chart */"; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    if (size == 0) return 0;
    StandIn site;
    site.choices = bytes[0];
    std::string parts[4];
    size_t k = 0;
    for (size_t i = 1; i < size; ++i) {
        if (bytes[i] == 0 && k < 3)
            ++k;
        else
            parts[k] += (char)bytes[i];
    }
    web::Request req;
    req.method = parts[0];
    req.path = parts[1];
    req.query = parts[2];
    req.authorization = parts[3];
    req.has_body = site.choices & 8;
    const web::Response r = web::route(req, site);
    switch (r.status) {
    case 200:
    case 400:
    case 403:
    case 404:
    case 405:
    case 413:
    case 503: break;
    default: std::abort();
    }
    if (site.keys_posted && req.authorization != std::string("Bearer ") + TOKEN) std::abort();
    (void)web::query_value(req.query, "key");
    return 0;
}
