// kvb-records' report over a large journal: 100,000 made-up runs (board tests and sleep-current
// tests of four stations over 30 days) in an SQLite file, then the whole report page built
// from it. The goal is well under 10 s for the 100,000 runs.
//
// `bench_records_report --journal FILE [RUNS]` only writes the made-up journal (100,000 runs
// unless told) into FILE, for benchmarks that serve it (bench/web_view.py report).
#include "../tests/support/records_sample.h"
#include "records/report.h"
#include "records/sqlite_store.h"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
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

void write_journal(const std::string &path, long runs) {
    std::filesystem::remove(path);
    records::OpenFault fault;
    std::string err;
    auto store = records::SqliteStore::open(path, {}, fault, err);
    if (!store) {
        std::fprintf(stderr, "%s\n", err.c_str());
        std::exit(1);
    }
    store->query("PRAGMA synchronous=OFF", {})->next(); // making the data is not measured
    for (long i = 0; i < runs; ++i) store->finish_run(testsupport::sample_run((uint64_t)i));
}

std::string make_journal(long runs) {
    const std::string dir = g_scratch.path;
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/records-" + std::to_string(runs) + ".db";
    write_journal(path, runs);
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

} // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && std::string(argv[1]) == "--journal") {
        write_journal(argv[2], argc >= 4 ? std::atol(argv[3]) : 100000);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
