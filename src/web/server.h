// The browser view of the station: an HTTP and WebSocket server on a thread of its own.
//
// The station's thread hands the server a copy of its surface whenever it pumps its events
// and the surface has changed (publish), which costs one copy and never a wake-up; the
// server's thread finds what changed for each page and pushes it. With no page attached the
// server does nothing and the station never waits for it. Keys typed on the page reach the
// station through the key inbox, when a control token was given. Only requests that name this
// server in their Host are answered. What takes long to make (the report) is made on a worker
// thread, one at a time, while the server's thread goes on serving the pages.
#pragma once
#include "screen/surface.h"
#include "web/key_inbox.h"
#include "web/routes.h"
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace web {

// Where the pages' records come from. Each is called on the server's thread (report_html on
// its worker thread, while the other functions may be called beside it) and gives the
// HTTP status of its answer (200, 404 for a run that is not there, 500 when the records cannot
// be read, with a JSON or text message in `out`). Empty functions: the station keeps no records.
struct RecordsView {
    // JSON array of the last `limit` runs, newest first (their steps and measurements empty).
    std::function<int(int limit, std::string &out)> runs_json;
    // JSON object of one run, whole.
    std::function<int(const std::string &uuid, std::string &out)> run_json;
    // The yield report, a whole HTML page that loads "chart.min.js" beside it.
    std::function<int(std::string &out)> report_html;
    std::function<std::string_view()> chart_js;
    // Changes whenever a run ended (the pages then fetch the runs again).
    std::function<uint64_t()> runs_version;
};

// A site of its own instead of the station's view (the line server): its own paths, and a live
// socket at LIVE_PATH that carries only its text messages. An empty route: the station's view.
struct OwnSite {
    // Called on the server's thread, or on the worker for a request `slow` says is slow.
    std::function<Response(const Request &)> route;
    std::function<bool(const Request &)> slow;
    // The text message a page gets when it attaches and after each Server::changed(); called
    // on the server's thread, so it hands over what is ready and never waits.
    std::function<std::string()> live_text;
};

struct Config {
    std::string address = "127.0.0.1";
    int port = 0;              // 0: any free port (tests); see Server::port()
    std::string control_token; // empty: read-only
    std::string station_id;
    // Names besides the server's own (its address, localhost, the host's names) that a
    // request's Host may give: "NAME" with the server's port, or "NAME:PORT".
    std::vector<std::string> host_names;
    RecordsView records;
    OwnSite site;
    // Limits. A connection past one of them is closed at once; when the whole is taken, or one
    // address's share, the oldest connection that is waiting for its request (it has sent
    // none, or none since its last answer) is closed to make room for the new one.
    int max_connections = 256;      // open connections: pages, requests, and those sending one
    int reserved_for_requests = 64; // of those, room pages never take: a request still gets in
    int max_per_address = 32;       // connections from one address, pages among them
    int max_pages_per_address = 16; // pages from one address: the rest of its room is requests'
    int max_header_bytes = 4096;    // request line and headers
    int max_body_bytes = 256;       // a request body (no request of this server needs one)
    int header_timeout_s = 5;       // a connection that has not sent its whole request by then
                                    // (counted from its opening, however it trickles in)
    int send_timeout_s = 10;        // a page that takes nothing for this long is dropped
    int max_frame_bytes = 1024;     // a WebSocket message from a page (pages send none)
    int ping_after_s = 20;          // a page silent this long is pinged,
    int hang_up_after_s = 30;       // and closed when it has not answered for this long
};

// "[ADDR:]PORT", "[::1]:PORT" into address and port; false with error set when malformed.
bool parse_listen_address(const std::string &text, std::string &address, int &port,
                          std::string &error);

class Server {
  public:
    // Binds and starts serving; null with error set when the address cannot be used or a host
    // name is not one.
    static std::unique_ptr<Server> start(const Config &config, std::string &error);
    ~Server(); // stops serving and joins the threads (a report being made is finished first)
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Station thread, at every event pump: the surface, the procedure now running (null: none)
    // and the station's state ("testing", "waiting", "passed", ...; null: not told), each
    // handed over when it changed since the last call. The status message carries the last two.
    void publish(const scr::Surface &surface, const char *procedure, const char *state = nullptr);
    // Any thread: the live text changed; every attached page is sent it.
    void changed();
    // The key source of the page's keys (installed by the station when keys are allowed).
    KeyInbox &keys();
    int port() const;
    int pages() const; // pages attached now
    // What counts against max_connections now: every connection the server holds (pages,
    // requests, connections that have sent nothing yet) and the library's own.
    int connections() const;
    // Connections refused or closed to make room since the start (each limit's count together).
    int turned_away() const;

    struct Impl;

  private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace web
