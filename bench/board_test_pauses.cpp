// The pauses and tunes a passing board test is made of: runs the station with the command line
// it is given on the virtual clock (every pause passes at once and is counted; the in-process
// handset answers at once) and prints the virtual milliseconds from the test's first box
// (" Wait Reset Power...  ") to the title of its result window. bench/board_test_timing.py
// compares them with the same run on the real clock.
//   build/board_test_pauses --dir DIR --demo --display headless --keys KEYS
#include "platform/clock.h"
#include "screen/screen.h"
#include "station/kvb.h"
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr const char *START_TEXT = " Wait Reset Power...  ";
constexpr const char *END_TEXT = "B'd Test Result";
long long g_start = -1;

void on_text(void *, int, int, int, int, const char *text) {
    if (g_start < 0 && std::strcmp(text, START_TEXT) == 0) g_start = plat::clock().now_ms();
    if (g_start < 0 || std::strcmp(text, END_TEXT) != 0) return;
    std::printf("%lld\n", (long long)plat::clock().now_ms() - g_start);
    std::fflush(stdout);
    ::_exit(0);
}

} // namespace

int main(int argc, char **argv) {
    static plat::VirtualClock clock;
    plat::install_clock(&clock);
    scr::set_text_sink(&on_text, nullptr);
    return MAIN(argc, argv);
}
