// What keeping each run's exchange costs: the bytes a board test's exchange takes in
// records.db (compressed) and the time it adds to the run's commit, against the same run
// committed without it. The exchange is that of a passing board test on simulated equipment
// (bench/data/board_test.exchange, written by `kvb-records trace`), with a 129-byte
// configuration record, the shipped def.cal and an 8-line day-file record.
#include "../tests/support/records_sample.h"
#include "records/exchange.h"
#include "records/sqlite_store.h"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

std::string source_file(const char *relative) {
    const std::string here = __FILE__;
    std::ifstream in(here.substr(0, here.rfind('/') + 1) + relative, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ScratchDir {
    std::string path = std::filesystem::temp_directory_path() /
                       ("kvb-bench-exchange-" + std::to_string(::getpid()));
    ScratchDir() { std::filesystem::create_directories(path); }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

records::Exchange board_test_exchange() {
    records::Exchange x;
    x.trace = source_file("data/board_test.exchange");
    x.config = std::string(129, '\0');
    x.calfile = source_file("../data/def.cal");
    for (int i = 0; i < 8; ++i) x.day_record += std::string(72, '-') + "\r\n";
    return x;
}

// One commit of a whole board-test run (its header entered before, as the station does).
void commit_runs(benchmark::State &state, bool with_exchange) {
    ScratchDir dir;
    records::OpenFault fault;
    std::string err;
    auto store = records::SqliteStore::open(dir.path + "/records.db", {}, fault, err);
    if (!store) {
        state.SkipWithError(err.c_str());
        return;
    }
    const records::Exchange x = board_test_exchange();
    if (x.trace.empty()) {
        state.SkipWithError("instruments/data/board_test.exchange is missing");
        return;
    }
    uint64_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        records::Run r = testsupport::sample_run(i++);
        if (with_exchange) r.exchange = x;
        store->begin_run(r);
        state.ResumeTiming();
        if (!store->finish_run(r)) state.SkipWithError(store->last_error().c_str());
    }
    // What the file grew by, per run (its pages after a checkpoint).
    auto c =
        store->query("SELECT page_count * page_size FROM pragma_page_count, pragma_page_size", {});
    if (c->next() && i) state.counters["db_bytes_per_run"] = (double)c->integer(0) / (double)i;
    if (with_exchange) {
        std::string packed;
        records::compress_text(x.trace, packed, err);
        state.counters["trace_bytes"] = (double)x.trace.size();
        state.counters["stored_trace_bytes"] = (double)packed.size();
        state.counters["stored_bytes"] =
            (double)(packed.size() + x.config.size() + x.calfile.size() + x.day_record.size());
    }
}

void BM_CommitRunWithoutExchange(benchmark::State &state) {
    commit_runs(state, false);
}
void BM_CommitRunWithExchange(benchmark::State &state) {
    commit_runs(state, true);
}
// The compression alone (done on the station's thread, inside the commit).
void BM_CompressBoardTestExchange(benchmark::State &state) {
    const std::string trace = source_file("data/board_test.exchange");
    std::string packed, err;
    for (auto _ : state) benchmark::DoNotOptimize(records::compress_text(trace, packed, err));
}

BENCHMARK(BM_CommitRunWithoutExchange)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_CommitRunWithExchange)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_CompressBoardTestExchange)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
