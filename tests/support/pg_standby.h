// A streaming-replication hot standby of a test's PostgreSQL server (pg_basebackup, by
// tests/helpers/pg/pg_standby.sh), on its own Unix socket; stopped and removed when the object
// goes. The server's schema should be made before: the standby starts as a copy of it.
#pragma once
#include "support/pg_server.h"
#include "support/process.h"
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

struct PgStandby {
    std::string dir, conninfo;
    std::string run(const std::vector<std::string> &args) {
        ProcResult r =
            run_program(std::string(KVB_SOURCE_DIR) + "/tests/helpers/pg/pg_standby.sh", args, 120);
        EXPECT_EQ(r.exit_code, 0) << args[0] << ": " << r.err;
        return r.out.substr(0, r.out.find('\n'));
    }
    explicit PgStandby(const PgServer &primary) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvb-sb-XXXXXX").string();
        if (mkdtemp(pattern.data())) dir = pattern;
        conninfo = run({"start", dir, primary.dir});
    }
    void promote() { run({"promote", dir}); }
    ~PgStandby() {
        run({"stop", dir});
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    PgStandby(const PgStandby &) = delete;
    PgStandby &operator=(const PgStandby &) = delete;
};
