// The stations' senders through PgBouncer in transaction pooling mode (Debian bookworm's 1.18:
// no prepared statements kept across transactions): a dozen senders share one server
// connection, every run is on the server once with its days' figures right, and a sender leaves
// nothing of its session on the connection it shared.
#include "../support/day_figures.h"
#include "../support/days_kept.h"
#include "records/pg_store.h"
#include "support/pg_server.h"
#include "support/process.h"
#include <gtest/gtest.h>
#include <map>
#include <thread>

namespace {

// A PgBouncer in front of the server (tests/helpers/pg/pgbouncer.sh); skipped is true when
// PgBouncer is not installed.
struct PgBouncer {
    std::string dir, conninfo;
    bool skipped = false;
    PgBouncer(const std::string &server_conninfo, int pool) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvb-pgb-XXXXXX").string();
        if (mkdtemp(pattern.data())) dir = pattern;
        ProcResult r =
            run_program(script(), {"start", dir, server_conninfo, std::to_string(pool)}, 60);
        skipped = r.exit_code == 77;
        if (!skipped) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
        }
        conninfo = r.out.substr(0, r.out.find('\n'));
    }
    ~PgBouncer() {
        run_program(script(), {"stop", dir}, 60);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    static std::string script() {
        return std::string(KVB_SOURCE_DIR) + "/tests/helpers/pg/pgbouncer.sh";
    }
};

std::string one_value(records::PgStore &pg, const std::string &sql) {
    auto c = pg.aggregate(sql, {});
    std::string v = c->next() ? c->text(0) : "(none: " + c->error + ")";
    pg.end_read();
    return v;
}

} // namespace

TEST(PgBouncerSenders, ADozenSendersShareOneServerConnectionAndEveryRunIsThereOnce) {
    PgServer server;
    PgBouncer bouncer(server.conninfo, 1);
    if (bouncer.skipped) GTEST_SKIP() << "PgBouncer is not installed (Debian package pgbouncer)";
    ASSERT_FALSE(bouncer.conninfo.empty());
    const std::vector<records::Run> runs = testsupport::line_runs(240, "pool-");
    constexpr int SENDERS = 12;
    std::vector<std::string> errors(SENDERS);
    std::vector<std::thread> senders;
    for (int k = 0; k < SENDERS; ++k)
        senders.emplace_back([&, k] {
            std::string &err = errors[(size_t)k];
            auto pg = records::PgStore::connect(bouncer.conninfo, err);
            if (!pg || !pg->ensure_schema(err)) return;
            records::StationRow row;
            row.id = "pool-station-" + std::to_string(k);
            row.program_version = "1.06";
            row.host = "line-pc";
            row.instance = "instance-" + std::to_string(k);
            if (!pg->push_station(row, err)) return;
            for (size_t i = (size_t)k; i < runs.size(); i += SENDERS) {
                if (!pg->push_run(runs[i], err)) return;
                // every third run sent again, as a sender that lost the server's answer does
                if (i % 3 == 0 && !pg->push_run(runs[i], err)) return;
            }
        });
    for (std::thread &t : senders) t.join();
    for (int k = 0; k < SENDERS; ++k) EXPECT_EQ(errors[(size_t)k], "") << "sender " << k;

    std::string err;
    auto direct = records::PgStore::connect(server.conninfo, err);
    ASSERT_TRUE(direct) << err;
    EXPECT_EQ(one_value(*direct, "SELECT count(*) || ' ' || count(DISTINCT uuid) FROM runs"),
              "240 240");
    EXPECT_EQ(one_value(*direct, "SELECT count(*) FROM stations WHERE id LIKE 'pool-%'"), "12");
    EXPECT_EQ(testsupport::kept_days(*direct), testsupport::counted_days(runs));
    // the server saw one connection of PgBouncer's (and this one of the test's)
    EXPECT_EQ(one_value(*direct, "SELECT count(*) FROM pg_stat_activity WHERE backend_type = "
                                 "'client backend' AND pid <> pg_backend_pid()"),
              "1");
    // what a client through the pool finds of the session the senders shared: the server's
    // defaults
    auto after = records::PgStore::connect(bouncer.conninfo, err);
    ASSERT_TRUE(after) << err;
    EXPECT_EQ(one_value(*after, "SELECT current_setting('client_min_messages')"), "notice");
}
