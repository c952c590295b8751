// kvb-records' report over a large journal: made-up runs (board tests and sleep-current tests
// of four stations over 30 days) in an SQLite file, then the whole report page built from it.
//
// Making a made-up line's records for the other report benchmarks (bench/records_report.py):
//   bench_records_report --journal FILE [RUNS [STATIONS DAYS]]
//       writes the runs (100,000 of 4 stations over 30 days unless told) into the SQLite
//       journal FILE, made fresh
//   bench_records_report --migrate FILE
//       takes the journal FILE to this program's schema, as a station's next start does
//   bench_records_report --copy TABLE RUNS STATIONS DAYS
//       the rows of one table (runs, steps, measurements) in PostgreSQL's COPY text form on
//       standard output
//   bench_records_report --pg-schema CONNINFO [VERSION]
//       the records' tables on the server, as a station makes them (or migrates them to); with
//       VERSION, prints the tables as a station of schema VERSION made them, for psql
//   bench_records_report --pg-report CONNINFO SINCE UNTIL SQLFILE [TIMES]
//       the report page of the period as a line's server makes it (report_page), TIMES times
//       (3 unless told), printing each time in ms; SQLFILE gets the queries it sent, their
//       parameters written in, for psql to run as the floor
//   bench_records_report --pg-pages CONNINFO NOW_MS STATION SQLFILE TIMES
//       the line server's tiles and STATION's 7-day page at NOW_MS, TIMES times, each in ms;
//       SQLFILE.line.sql and SQLFILE.station.sql get their queries for psql
//   bench_records_report --pg-push CONNINFO FIRST COUNT
//       sends COUNT more runs of the made-up line (numbers FIRST on, new ids, on its 20 stations'
//       60 days) as a station's sender does, printing the median and slowest time of one in ms
//   bench_records_report --day-cost FILE [CONNINFO]
//       one run's cost (median of 20) in an empty day and in a day of 1,000 runs of its station,
//       written whole into a fresh journal FILE (as the station commits it), or with CONNINFO
//       sent to that server (as the sender does, under a station id of its own)
//   bench_records_report --sqlite-report FILE SINCE UNTIL SQLFILE [TIMES]
//       the same from the SQLite journal FILE (SINCE and UNTIL may be empty: all of it); the
//       queries for the sqlite3 shell
#include "records/line.h"
#include "records/pg_store.h"
#include "records/report.h"
#include "records/schema.h"
#include "records/sqlite_store.h"
#include "records_line.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sqlite3.h>
#include <unistd.h>

namespace {

// The benchmark's files, removed when it ends.
struct ScratchDir {
    std::string path = std::filesystem::temp_directory_path() /
                       ("kvb-bench-records-" + std::to_string(::getpid()));
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};
ScratchDir g_scratch;

[[noreturn]] void die(const std::string &msg) {
    std::fprintf(stderr, "bench_records_report: %s\n", msg.c_str());
    std::exit(1);
}

// The journal opened by the station's own store, which takes it to this program's schema as a
// station's next start does (the days' figures made from its rows).
void migrate_journal(const std::string &path) {
    records::OpenFault fault;
    std::string err;
    if (!records::SqliteStore::open(path, {}, fault, err)) die(err);
}

// The journal made by the station's own migrations up to the schema before the days' figures,
// filled in large transactions straight through SQLite (making the data is not what is
// measured), then opened by the store, which makes the days' figures as a station upgraded to
// this version would.
void write_journal(const std::string &path, long runs, int stations, int days) {
    std::error_code ec;
    for (const char *suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix, ec);
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) die(sqlite3_errmsg(db));
    const int before = records::RUN_DAYS.since - 1;
    for (int v = 1; v <= before; ++v) {
        const std::string sql = std::string("BEGIN;") + records::SQLITE_MIGRATIONS[v - 1].sql +
                                ";PRAGMA user_version=" + std::to_string(v) + ";COMMIT";
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            die(sqlite3_errmsg(db));
    }
    sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert[3] = {};
    for (int t = 0; t < 3; ++t) {
        const benchline::Table &tb = benchline::TABLES[t];
        int n = 1;
        for (const char *c = tb.columns; *c; ++c) n += *c == ',';
        std::string sql = std::string("INSERT INTO ") + tb.name + " (" + tb.columns + ") VALUES (";
        for (int i = 0; i < n; ++i) sql += i ? ",?" : "?";
        if (sqlite3_prepare_v2(db, (sql + ")").c_str(), -1, &insert[t], nullptr) != SQLITE_OK)
            die(sqlite3_errmsg(db));
    }
    for (long i = 0; i < runs; ++i) {
        if (i % 20000 == 0)
            sqlite3_exec(db, i ? "COMMIT; BEGIN" : "BEGIN", nullptr, nullptr, nullptr);
        const records::Run r = testsupport::sample_run((uint64_t)i, stations, days);
        for (int t = 0; t < 3; ++t) {
            benchline::rows_of(r, t, [&](const benchline::Row &row) {
                sqlite3_stmt *st = insert[t];
                for (size_t k = 0; k < row.size(); ++k) {
                    if (row[k])
                        sqlite3_bind_text(st, (int)k + 1, row[k]->c_str(), (int)row[k]->size(),
                                          SQLITE_TRANSIENT);
                    else
                        sqlite3_bind_null(st, (int)k + 1);
                }
                if (sqlite3_step(st) != SQLITE_DONE) die(sqlite3_errmsg(db));
                sqlite3_reset(st);
            });
        }
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    for (sqlite3_stmt *st : insert) sqlite3_finalize(st);
    sqlite3_close(db);
    migrate_journal(path);
}

void write_copy(const std::string &table, long runs, int stations, int days) {
    int t = -1;
    for (int k = 0; k < 3; ++k)
        if (table == benchline::TABLES[k].name) t = k;
    if (t < 0) die("no table '" + table + "' (runs, steps, measurements)");
    std::string buf;
    for (long i = 0; i < runs; ++i) {
        benchline::rows_of(testsupport::sample_run((uint64_t)i, stations, days), t,
                           [&](const benchline::Row &row) { buf += benchline::copy_line(row); });
        if (buf.size() > (1 << 20) || i + 1 == runs) {
            if (std::fwrite(buf.data(), 1, buf.size(), stdout) != buf.size()) die("cannot write");
            buf.clear();
        }
    }
}

std::string make_journal(long runs) {
    const std::string dir = g_scratch.path;
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/records-" + std::to_string(runs) + ".db";
    write_journal(path, runs, 4, 30);
    return path;
}

void BM_Report(benchmark::State &state) {
    const long runs = state.range(0);
    static std::string path;
    static long made = 0;
    if (made != runs) {
        path = make_journal(runs);
        made = runs;
    }
    const std::string out = path + ".report";
    for (auto _ : state) {
        records::OpenFault fault;
        std::string err;
        records::OpenOptions o;
        o.create = false;
        o.read_only = true;
        auto src = records::SqliteStore::open(path, o, fault, err);
        records::ReportSummary sum;
        if (!src || !records::write_report(*src, {}, out, sum, err)) {
            state.SkipWithError(err.c_str());
            break;
        }
        state.counters["runs"] = (double)sum.runs;
        state.counters["charts"] = sum.charts;
    }
    state.SetItemsProcessed(state.iterations() * runs);
}
BENCHMARK(BM_Report)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A source that writes down what it is asked, for psql to ask the same.
struct Logged final : records::Source {
    records::Source &inner;
    std::string sql;
    explicit Logged(records::Source &s) : inner(s) {}
    void note(const std::string &q, const std::vector<std::string> &params) {
        size_t k = 0;
        for (char c : q) {
            if (c != '?' || k >= params.size()) {
                sql += c;
                continue;
            }
            sql += '\'';
            for (char p : params[k++]) sql += p == '\'' ? std::string("''") : std::string(1, p);
            sql += '\'';
        }
        sql += ";\n";
    }
    std::unique_ptr<records::Cursor> query(const std::string &q,
                                           const std::vector<std::string> &params) override {
        note(q, params);
        return inner.query(q, params);
    }
    std::unique_ptr<records::Cursor> aggregate(const std::string &q,
                                               const std::vector<std::string> &params) override {
        note(q, params);
        return inner.aggregate(q, params);
    }
    bool postgres() const override { return inner.postgres(); }
    std::string describe() const override { return inner.describe(); }
    const char *byte_order() const override { return inner.byte_order(); }
    int records_version() override { return inner.records_version(); }
};

// The report page of the period from the source open_source makes (a server or a file), TIMES
// times, each time in ms; SQLFILE gets the queries it sent, their parameters written in.
int logged_report(const std::function<std::unique_ptr<records::Source>()> &open_source,
                  const std::string &since, const std::string &until, const std::string &sqlfile,
                  int times, bool pg) {
    for (int i = 0; i < times; ++i) {
        std::string err;
        auto inner = open_source();
        Logged src(*inner);
        records::ReportRequest req;
        req.since = since;
        req.until = until;
        req.run_link = "/runs/";
        req.run_link_end = "";
        req.choose_period = true;
        std::string page;
        records::ReportSummary sum;
        const auto t0 = std::chrono::steady_clock::now();
        if (!records::report_page(src, req, page, sum, err)) die(err);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count();
        std::printf("report %.1f ms, %ld runs, %d charts, page %zu bytes\n", ms, sum.runs,
                    sum.charts, page.size());
        FILE *f = std::fopen(sqlfile.c_str(), "w");
        if (!f) die("cannot write " + sqlfile);
        if (pg) std::fprintf(f, "%s;\n", records::PgStore::READ_BEGIN);
        std::fputs(src.sql.c_str(), f);
        if (pg) std::fputs("COMMIT;\n", f);
        std::fclose(f);
    }
    return 0;
}

// The line server's two pages of figures at `now` (ms since the epoch): the line's tiles and
// one station's page over the 7 days before, each TIMES times, printing each time in ms;
// SQLFILE.line.sql and SQLFILE.station.sql get the queries each sent, for psql.
int pg_pages(const std::string &conninfo, int64_t now, const std::string &station,
             const std::string &sqlfile, int times) {
    for (int i = 0; i < times; ++i) {
        std::string err;
        auto pg = records::PgStore::connect(conninfo, err);
        if (!pg) die(err);
        for (const bool line : {true, false}) {
            Logged src(*pg);
            std::string out;
            const auto t0 = std::chrono::steady_clock::now();
            const bool ok = line
                                ? records::line_json(src, now, "", out, err)
                                : records::station_json(src, station, now,
                                                        records::stamp_of(now - 7 * 86400000LL).utc,
                                                        records::stamp_of(now).utc, out, err);
            if (!ok) die(err);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count();
            std::printf("%s %.1f ms, %zu bytes\n", line ? "line" : "station", ms, out.size());
            const std::string path = sqlfile + (line ? ".line.sql" : ".station.sql");
            FILE *f = std::fopen(path.c_str(), "w");
            if (!f) die("cannot write " + path);
            std::fputs(src.sql.c_str(), f);
            std::fclose(f);
        }
    }
    return 0;
}

long number_arg(const char *s) {
    char *end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (!end || *end || v < 1) die(std::string("'") + s + "' is not a positive whole number");
    return v;
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--journal") == 0) {
        const long runs = argc >= 4 ? number_arg(argv[3]) : 100000;
        const int stations = argc >= 6 ? (int)number_arg(argv[4]) : 4;
        const int days = argc >= 6 ? (int)number_arg(argv[5]) : 30;
        write_journal(argv[2], runs, stations, days);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--migrate") == 0) {
        migrate_journal(argv[2]);
        return 0;
    }
    if (argc == 6 && std::strcmp(argv[1], "--copy") == 0) {
        write_copy(argv[2], number_arg(argv[3]), (int)number_arg(argv[4]),
                   (int)number_arg(argv[5]));
        return 0;
    }
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--pg-schema") == 0) {
        std::string err;
        auto pg = records::PgStore::connect(argv[2], err);
        if (!pg) die(err);
        if (argc == 4) { // the tables of an older version, as a station of that version made them
            const int v = (int)number_arg(argv[3]);
            std::printf("CREATE TABLE kvb_schema (version INTEGER NOT NULL);\n%s;\nINSERT INTO "
                        "kvb_schema (version) VALUES (%d);\n",
                        records::create_sql(records::Dialect::PG, v).c_str(), v);
            return 0;
        }
        if (!pg->ensure_schema(err)) die(err);
        return 0;
    }
    if ((argc == 6 || argc == 7) && std::strcmp(argv[1], "--pg-report") == 0) {
        const std::string conninfo = argv[2];
        auto open = [&]() -> std::unique_ptr<records::Source> {
            std::string err;
            auto pg = records::PgStore::connect(conninfo, err);
            if (!pg) die(err);
            return pg;
        };
        return logged_report(open, argv[3], argv[4], argv[5],
                             argc == 7 ? (int)number_arg(argv[6]) : 3, true);
    }
    if (argc == 7 && std::strcmp(argv[1], "--pg-pages") == 0)
        return pg_pages(argv[2], number_arg(argv[3]), argv[4], argv[5], (int)number_arg(argv[6]));
    if (argc == 5 && std::strcmp(argv[1], "--pg-push") == 0) {
        std::string err;
        auto pg = records::PgStore::connect(argv[2], err);
        if (!pg || !pg->ensure_schema(err)) die(err);
        const auto first = (uint64_t)number_arg(argv[3]), count = (uint64_t)number_arg(argv[4]);
        std::vector<double> ms;
        for (uint64_t i = first; i < first + count; ++i) {
            records::Run r = testsupport::sample_run(i, 20, 60);
            r.uuid.replace(0, 8, "ffffffff"); // an id of its own beside the line's run i
            const auto t0 = std::chrono::steady_clock::now();
            if (!pg->push_run(r, err)) die(err);
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
        }
        std::sort(ms.begin(), ms.end());
        std::printf("push %.2f ms median, %.2f ms slowest, %zu runs\n", ms[ms.size() / 2],
                    ms.back(), ms.size());
        return 0;
    }
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--day-cost") == 0) {
        std::string err;
        std::unique_ptr<records::PgStore> pg;
        std::unique_ptr<records::SqliteStore> journal;
        if (argc == 4) {
            pg = records::PgStore::connect(argv[3], err);
            if (!pg || !pg->ensure_schema(err)) die(err);
        } else {
            std::remove(argv[2]);
            records::OpenFault fault;
            journal = records::SqliteStore::open(argv[2], {}, fault, err);
            if (!journal) die(err);
        }
        // run i of one station of its own (so a server's other days are no part of its days), on
        // day `day` of the made-up line
        const std::string station = "day-cost-" + std::to_string((long)getpid());
        auto run_of = [&station](uint64_t i, int day) {
            records::Run r = testsupport::sample_run(i, 1, 1);
            r.station = station;
            r.uuid.replace(0, 8, "dddddddd");
            const int64_t shift = (int64_t)day * 86400000LL;
            r.started = records::stamp_of(r.started.ms + shift);
            if (!r.ended.utc.empty()) r.ended = records::stamp_of(r.ended.ms + shift);
            return r;
        };
        auto write = [&](const records::Run &r) {
            const auto t0 = std::chrono::steady_clock::now();
            const bool ok = pg ? pg->push_run(r, err) : journal->finish_run(r);
            if (!ok) die(pg ? err : journal->last_error());
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count();
        };
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        std::vector<double> empty, full, again;
        for (int k = 0; k < 20; ++k) empty.push_back(write(run_of(500000 + k, 100 + k)));
        for (int k = 0; k < 1000; ++k) write(run_of(600000 + k, 0));
        for (int k = 0; k < 20; ++k) {
            records::Run r = run_of(700000 + k, 0);
            full.push_back(write(r));
            r.result_file = "written"; // its day file's outcome, written as a second write
            again.push_back(write(r));
        }
        std::printf("%s: one run %.2f ms in an empty day, %.2f ms in a day of 1,000 runs (written "
                    "again with its day file's outcome: %.2f ms)\n",
                    pg ? "server" : "records.db", median(empty), median(full), median(again));
        return 0;
    }
    if ((argc == 6 || argc == 7) && std::strcmp(argv[1], "--sqlite-report") == 0) {
        const std::string path = argv[2];
        auto open = [&]() -> std::unique_ptr<records::Source> {
            records::OpenFault fault;
            std::string err;
            records::OpenOptions o;
            o.create = false;
            o.read_only = true;
            auto s = records::SqliteStore::open(path, o, fault, err);
            if (!s) die(err);
            return s;
        };
        return logged_report(open, argv[3], argv[4], argv[5],
                             argc == 7 ? (int)number_arg(argv[6]) : 3, false);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
