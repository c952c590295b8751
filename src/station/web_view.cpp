#include "station/web_view.h"
#include "platform/events.h"
#include "platform/keyboard.h"
#include "records/export.h"
#include "records/open_source.h"
#include "records/recorder.h"
#include "records/report.h"
#include "screen/surface.h"
#include "station/records_setup.h"
#include "ui/menus.h"
#include "web/host_check.h"
#include "web/json.h"
#include "web/server.h"
#include "web/token.h"
#include <atomic>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace station {

namespace {

std::unique_ptr<web::Server> g_server;
std::atomic<uint64_t> g_runs_ended{0};
plat::SourceId g_publish = 0;

std::string host_name() {
    // The call is offered one byte less than the buffer, so a name cut to fit still ends in a
    // zero.
    char b[256] = {};
    if (::gethostname(b, sizeof b - 1) != 0 || !b[0]) return "station";
    return b;
}

std::string error_json(const std::string &message) {
    return "{\"error\":" + web::json_string(message) + "}";
}

// The station's own records as the pages read them: records.db of the start directory, opened
// read-only for each request on the server's threads (the station's thread keeps writing it).
web::RecordsView records_view(const std::string &file) {
    web::RecordsView v;
    // Until the station has made its journal there are no runs, not an error: no file yet, or
    // one whose tables are not there yet (the station makes them in one transaction).
    auto open = [file](std::unique_ptr<records::Source> &src, std::string &error) {
        if (!std::filesystem::exists(file)) return false;
        src = records::open_source(file, error);
        return src && src->records_version() > 0;
    };
    v.runs_json = [open](int limit, std::string &out) {
        std::unique_ptr<records::Source> src;
        std::string error;
        if (!open(src, error)) {
            out = error.empty() ? "[]" : error_json(error);
            return error.empty() ? 200 : 500;
        }
        records::Filter f;
        f.limit = limit;
        std::vector<records::Run> runs;
        if (!records::list_runs(*src, f, runs, error)) {
            out = error_json(error);
            return 500;
        }
        out = "[";
        for (size_t i = 0; i < runs.size(); ++i) out += (i ? "," : "") + records::run_json(runs[i]);
        out += "]";
        return 200;
    };
    v.run_json = [open](const std::string &uuid, std::string &out) {
        std::unique_ptr<records::Source> src;
        std::string error;
        records::Run run;
        if (!open(src, error) || !records::load_run(*src, uuid, run, error)) {
            out = error_json(error.empty() ? "no such run" : error);
            return 404;
        }
        out = records::run_json(run);
        return 200;
    };
    v.report_html = [open](std::string &out) {
        std::unique_ptr<records::Source> src;
        std::string error;
        if (!open(src, error)) {
            out = error.empty() ? "No runs recorded yet: there is no report to make." : error;
            return error.empty() ? 404 : 500;
        }
        records::ReportSummary summary;
        if (!records::make_report_page(*src, records::Filter{}, out, summary, error)) {
            out = error;
            return 500;
        }
        return 200;
    };
    v.chart_js = [] { return records::chart_js(); };
    v.runs_version = [] { return g_runs_ended.load(); };
    return v;
}

} // namespace

const char *station_state() {
    if (records::run_open()) return plat::waiting_for_key() ? "waiting" : "testing";
    const records::Run &last = records::current_run();
    if (last.uuid.empty()) return "idle";
    if (last.verdict == records::PASS) return "passed";
    if (last.verdict == records::FAIL) return "failed";
    return "aborted";
}

bool start_web_view(const Options &opt, bool script_keys, std::string &error) {
    if (opt.http.empty()) {
        if (!opt.http_control.empty() || !opt.http_hosts.empty()) {
            error = std::string("option '") +
                    (opt.http_control.empty() ? "--http-host" : "--http-control") +
                    "' needs '--http'";
            return false;
        }
        return true;
    }
    web::Config cfg;
    if (!web::parse_listen_address(opt.http, cfg.address, cfg.port, error)) {
        error = "option '--http': " + error;
        return false;
    }
    if (!web::control_token(opt.http_control, cfg.control_token, error)) return false;
    if (!cfg.control_token.empty() && script_keys) {
        error = "option '--http-control' cannot be used with '--keys': keys then come only "
                "from the key script";
        return false;
    }
    cfg.station_id = opt.station_id.empty() ? host_name() : opt.station_id;
    for (const std::string &name : opt.http_hosts) {
        web::HostName ignored;
        if (!web::parse_host_name(name, cfg.port, ignored, error)) {
            error = "option '--http-host': " + error;
            return false;
        }
    }
    cfg.host_names = opt.http_hosts;
    if (opt.records != "none")
        cfg.records = records_view(std::filesystem::absolute(RECORDS_FILE).string());
    g_server = web::Server::start(cfg, error);
    if (!g_server) return false;
    // The line's page links to this view: by the host's name when every address is served.
    const bool v6 = cfg.address.find(':') != std::string::npos;
    const std::string where = web::is_wildcard_address(cfg.address) ? host_name()
                              : v6                                  ? "[" + cfg.address + "]"
                                                                    : cfg.address;
    set_station_http("http://" + where + ":" + std::to_string(g_server->port()) + "/");
    if (!cfg.control_token.empty()) plat::install_key_source(&g_server->keys());
    // A run that has just ended: the pages fetch the last runs again.
    records::on_run_ended([] {
        ++g_runs_ended;
        if (g_server) g_server->changed();
    });
    // The surface and the procedure running, handed over when either moved (publish looks at
    // the surface's version and the procedure's text and returns at once when neither did).
    g_publish = plat::add_wake_check(
        [] { g_server->publish(scr::surface(), running_menu_item(), station_state()); });
    return true;
}

void stop_web_view() {
    records::on_run_ended(nullptr);
    plat::remove_source(g_publish);
    g_publish = 0;
    if (g_server && plat::key_source() == &g_server->keys()) plat::install_key_source(nullptr);
    g_server.reset();
}

} // namespace station
