// A throw-away PostgreSQL server for a test (tests/helpers/pg/pg_server.sh): initdb into a
// temporary directory, a Unix socket only, stopped and removed when the object goes.
#pragma once
#include "support/process.h"
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

struct PgServer {
    std::string dir, conninfo;
    std::string run(const char *cmd) {
        ProcResult r = run_program(std::string(KVB_SOURCE_DIR) + "/tests/helpers/pg/pg_server.sh",
                                   {cmd, dir}, 90);
        EXPECT_EQ(r.exit_code, 0) << cmd << ": " << r.err;
        std::string out = r.out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    PgServer() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvb-pg-XXXXXX").string();
        if (mkdtemp(pattern.data())) dir = pattern;
        run("init");
        conninfo = run("start");
    }
    ~PgServer() {
        run("stop");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    PgServer(const PgServer &) = delete;
    PgServer &operator=(const PgServer &) = delete;
};
