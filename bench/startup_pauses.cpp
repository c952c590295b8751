// The pauses the station's start-up is made of: runs the station's own start-up, with the
// command line it is given, on the virtual clock (every pause passes at once and is counted)
// and prints the virtual milliseconds from the start to the first text of the main menu's
// status line. bench/station_figures.py subtracts them from the real start-up time.
//   build/startup_pauses --dir DIR --demo --display headless --keys KEYS
#include "platform/clock.h"
#include "screen/screen.h"
#include "station/kvb.h"
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr const char *MENU_STATUS = "See the communicating PC with Mobile.";

void on_text(void *, int, int, int, int, const char *text) {
    if (std::strncmp(text, MENU_STATUS, std::strlen(MENU_STATUS)) != 0) return;
    std::printf("%lld\n", (long long)plat::clock().now_ms());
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
