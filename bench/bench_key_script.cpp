// The key script's parser: a script of many comment lines (a generated test script) costs the
// station a time that grows with its length, not with its square, and each look for a key
// parses a bounded part of it. Reported: time per script, and the looks it took.
#include "platform/clock.h"
#include "platform/keyboard.h"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

void comment_lines(benchmark::State &state) {
    const int lines = (int)state.range(0);
    char path[] = "/tmp/kvb-bench-keys-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    std::string text;
    for (int i = 0; i < lines; ++i) text += "# a comment line of the script\n";
    text += "Enter\n";
    if (::write(fd, text.data(), text.size()) != (ssize_t)text.size()) state.SkipWithError("write");
    ::close(fd);
    plat::VirtualClock clock;
    plat::install_clock(&clock);
    int looks = 0;
    for (auto _ : state) {
        std::string err;
        auto src = plat::open_key_script(path, err);
        looks = 0;
        while (plat::key_buffer().empty()) {
            src->pump(true);
            ++looks;
        }
        plat::key_buffer().flush();
    }
    plat::install_clock(nullptr);
    std::remove(path);
    state.counters["looks"] = looks;
    state.SetComplexityN(lines);
}

} // namespace

BENCHMARK(comment_lines)
    ->RangeMultiplier(4)
    ->Range(12500, 800000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
