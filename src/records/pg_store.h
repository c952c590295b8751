// A line's shared PostgreSQL database (libpq): the same tables as the station's journal,
// created when missing. Records are sent with their UUID as the key, so sending one again
// never doubles it.
#pragma once
#include "records/conninfo.h"
#include "records/record.h"
#include "records/source.h"
#include <memory>
#include <string>

struct pg_conn;

namespace records {

// What a station says of itself on the line's server (its row in `stations`).
struct StationRow {
    std::string id, program_version, host;
    std::string pc;    // the PC it runs on; empty: a station that does not say
    int socket = 0;    // its socket there; 0: none
    std::string http;  // its browser view, "http://HOST:PORT/"; empty: it serves none
    std::string doing; // the menu item running now; empty: idle at the menu
    std::string last_seen_utc;
    // Set in the last word of a station ended cleanly (the time it stopped); empty: running.
    std::string stopped_utc;
    std::string limit_set; // the id of the limit set it runs
    // The running program's own instance (empty: none said; its sender's row is not kept), and
    // how many of its records wait in its queue and are parked there.
    std::string instance;
    long waiting = 0, parked = 0;
};

// Another instance that spoke under a station's id within PgStore::LIVE_S: a second station
// given the same id. Empty instance: none.
struct OtherInstance {
    std::string instance, host, seen_utc;
};

// The channel a record or a station row that was committed is told on (its payload: the
// station's id), in the transaction that commits it.
constexpr const char *LINE_CHANNEL = "kvb_line";

struct PgStore final : Source {
    // Connects (blocking, bounded by connect_timeout: 5 s unless the string sets one).
    static std::unique_ptr<PgStore> connect(const std::string &conninfo, std::string &error);
    ~PgStore() override;

    // Creates the tables that are missing and runs the migrations the server's schema has not
    // had; refuses a database of a newer schema.
    bool ensure_schema(std::string &error);
    bool push_run(const Run &r, std::string &error);
    // An import into a server that holds no run yet (kvb-records import): one transaction
    // that holds the runs' tables for itself (stations' sends wait for its commit), the rows
    // copied in (COPY) with the days' figures' and cells' triggers off, the figures and cells
    // counted from all the rows at end_bulk, the triggers on again before the commit. A
    // failure anywhere undoes the import whole. begin_bulk is false with error, and with
    // bulk_refused() when the server lets this role not do so (not the tables' owner): the
    // import then goes run by run.
    bool begin_bulk(std::string &error);
    bool bulk_run(const Run &r, bool fresh, std::string &error); // fresh: new to the server
    bool end_bulk(std::string &error);
    bool bulk_refused() const { return bulk_refused_; }
    bool push_setting_change(const SettingChange &c, std::string &error);
    // After a failed push: the server refused the record for what it holds (a value or a
    // constraint), so sending it again would fail again; false for the connection's or the
    // server's own trouble.
    bool refused() const { return refused_; }
    // After a failed statement: the server's SQLSTATE ("40001"); empty when it gave none.
    const std::string &sqlstate() const { return sqlstate_; }
    // The station's row, replacing what it said before, and its sender's (instance and queue);
    // `other` is told of another instance under the same id that spoke within LIVE_S.
    bool push_station(const StationRow &s, std::string &error, OtherInstance *other = nullptr);
    static constexpr int LIVE_S = 90; // three times the station's announce period
    bool connected() const;           // false once the server went away

    // Ends the snapshot the reads so far were made in: the next query sees what was committed
    // since (a long-running reader calls it after each answer).
    void end_read() override; // in a bulk import nothing: its reads are of its transaction
    // Asks to be told of LINE_CHANNEL; then waits at most timeout_ms for a notice, or for
    // wake_fd (when not -1) to be readable: true when one or more notices came; false on
    // time-out, a wake or a lost connection (see connected()).
    bool listen(std::string &error);
    bool wait_notice(int timeout_ms, int wake_fd = -1);

    // How a reader's snapshot begins. Its reads are aggregates of a few hundred thousand rows
    // at most: compiling their plans (the server's JIT, on for any plan it deems costly) takes
    // longer than it saves.
    static constexpr const char *READ_BEGIN =
        "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SET LOCAL jit = off";
    std::unique_ptr<Cursor> query(const std::string &sql,
                                  const std::vector<std::string> &params) override;
    std::unique_ptr<Cursor> aggregate(const std::string &sql,
                                      const std::vector<std::string> &params) override;
    bool postgres() const override { return true; }
    std::string describe() const override { return where_; }
    const char *byte_order() const override { return " COLLATE \"C\""; }
    std::string hex_of(const char *column) const override {
        return std::string("encode(") + column + ", 'hex')";
    }
    int records_version() override;

  private:
    PgStore() = default;
    bool exec(const char *sql, std::string &error);
    bool begin_read(std::string &error);              // one snapshot for everything read
    bool write_run(const Run &r, std::string &error); // the run's rows, in the open transaction
    bool flush_bulk(std::string &error);              // the copies gathered so far sent
    bool gather(const Run &r, bool fresh, std::string &error);
    bool bulk_ = false, bulk_refused_ = false, bulk_failed_ = false;
    std::string bulk_error_; // what ended it
    struct Copies;
    std::shared_ptr<Copies> copies_;
    pg_conn *conn_ = nullptr;
    std::string where_;
    bool in_read_ = false;
    int cursors_ = 0;
    bool refused_ = false;
    std::string sqlstate_;
    int version_ = -1; // the server's schema version, once asked
};

} // namespace records
