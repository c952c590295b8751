// The line server: the line's records (its PostgreSQL database, or one station's records.db)
// in a browser. One tile per station on `/`, pushed to the page on the live socket whenever a
// station commits a record or its row (PostgreSQL LISTEN/NOTIFY; a records.db is watched), one
// station's page, the runs with filters, one run, the yield report over a chosen period, and
// the JSON of each under /api/. The tiles are made on a thread of their own and handed to the
// server ready; every other answer is made on the server's worker, so the server's loop never
// waits for the database. Each tile carries its station's alarms (records/spc.h); while the
// database cannot be read the tiles last made stay, marked stale, with the error.
#pragma once
#include "records/line.h"
#include "records/spc.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace web {

struct LineConfig {
    std::string db; // a PostgreSQL connection string or a records.db
    // A hot standby of db (a PostgreSQL connection string) to read every page and tile from;
    // empty: db itself. The notices of commits still come from db (a standby hears none), and
    // a standby more than StandbyLag::WARN_MS behind db is said on stderr and in the tiles'
    // JSON ("standby_lag_s").
    std::string standby;
    std::string address = "127.0.0.1";
    int port = 0; // 0: any free port
    std::vector<std::string> host_names;
    // The calendar time in ms; empty: the system's clock.
    std::function<int64_t()> now_ms;
    // The tiles are made again this often without a notice (a station falls silent).
    int refresh_ms = 5000;
    // The line's shifts and the first-pass yield its stations are held to.
    records::LineRules rules;
    // The control charts behind each tile's alarms and the station's page.
    records::SpcConfig spc;
};

class LineView {
  public:
    // Serves at once; the tiles follow when the database answers. Null with error set when the
    // address cannot be used.
    static std::unique_ptr<LineView> start(const LineConfig &config, std::string &error);
    ~LineView();
    LineView(const LineView &) = delete;
    LineView &operator=(const LineView &) = delete;

    int port() const;
    // The tiles' JSON as last made (empty before the first), and how many times they changed.
    std::string tiles() const;
    uint64_t tiles_version() const;
    // Makes the tiles again now, without waiting for a notice or the refresh.
    void refresh();

    struct Impl;

  private:
    explicit LineView(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace web
