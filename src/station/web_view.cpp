#include "station/web_view.h"
#include "platform/keyboard.h"
#include "screen/surface.h"
#include "ui/menus.h"
#include "web/server.h"
#include <fstream>
#include <memory>
#include <unistd.h>

namespace station {

namespace {

std::unique_ptr<web::Server> g_server;

std::string host_name() {
    char b[256] = {};
    if (::gethostname(b, sizeof b - 1) != 0 || !b[0]) return "station";
    return b;
}

// "@FILE" names a file whose first line is the token (kept out of the process list).
bool control_token(const std::string &given, std::string &token, std::string &error) {
    if (given.empty() || given[0] != '@') {
        token = given;
        return true;
    }
    std::ifstream in(given.substr(1));
    if (!in || !std::getline(in, token)) {
        error = "cannot read the control token from '" + given.substr(1) + "'";
        return false;
    }
    while (!token.empty() && (token.back() == '\r' || token.back() == ' ')) token.pop_back();
    if (token.empty()) {
        error = "the control token file '" + given.substr(1) + "' is empty";
        return false;
    }
    return true;
}

} // namespace

bool start_web_view(const Options &opt, bool script_keys, std::string &error) {
    if (opt.http.empty()) {
        if (!opt.http_control.empty()) {
            error = "option '--http-control' needs '--http'";
            return false;
        }
        return true;
    }
    web::Config cfg;
    if (!web::parse_listen_address(opt.http, cfg.address, cfg.port, error)) {
        error = "option '--http': " + error;
        return false;
    }
    if (!control_token(opt.http_control, cfg.control_token, error)) return false;
    if (!cfg.control_token.empty() && script_keys) {
        error = "option '--http-control' cannot be used with '--keys': keys then come only "
                "from the key script";
        return false;
    }
    cfg.station_id = host_name();
    g_server = web::Server::start(cfg, error);
    if (!g_server) return false;
    if (!cfg.control_token.empty()) plat::install_key_source(&g_server->keys());
    return true;
}

void pump_web_view() {
    if (g_server) g_server->publish(scr::surface(), running_menu_item());
}

void stop_web_view() {
    if (g_server && plat::key_source() == &g_server->keys()) plat::install_key_source(nullptr);
    g_server.reset();
}

} // namespace station
