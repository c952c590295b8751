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

struct PgStore final : Source {
    // Connects (blocking, bounded by connect_timeout: 5 s unless the string sets one).
    static std::unique_ptr<PgStore> connect(const std::string &conninfo, std::string &error);
    ~PgStore() override;

    // Creates the tables that are missing and runs the migrations the server's schema has not
    // had; refuses a database of a newer schema.
    bool ensure_schema(std::string &error);
    bool push_run(const Run &r, std::string &error);
    bool push_setting_change(const SettingChange &c, std::string &error);
    bool connected() const; // false once the server went away

    std::unique_ptr<Cursor> query(const std::string &sql,
                                  const std::vector<std::string> &params) override;
    std::string describe() const override { return where_; }
    const char *byte_order() const override { return " COLLATE \"C\""; }
    std::string hex_of(const char *column) const override {
        return std::string("encode(") + column + ", 'hex')";
    }
    int records_version() override;

  private:
    PgStore() = default;
    bool exec(const char *sql, std::string &error);
    pg_conn *conn_ = nullptr;
    std::string where_;
    bool in_read_ = false;
    int cursors_ = 0;
    int version_ = -1; // the server's schema version, once asked
};

} // namespace records
