/*
 * Supplies the program's time from one replaceable clock: the installed one, or a real clock when
 * none is installed. Delays and calendar readings go through clock(), so installing another clock
 * redirects them together.
 */
#include "platform/clock.h"
#include "platform/events.h"
#include <chrono>
#include <cstdio>
#include <thread>

namespace plat {

RealClock::RealClock()
    : start_ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count()) {}

// Uses the steady clock, so a change of the system date cannot make elapsed time jump;
// calendar_ms() does follow such changes.
int64_t RealClock::now_ms() {
    int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count();
    return (ns - start_ns_) / 1000000;
}

int64_t RealClock::calendar_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void RealClock::sleep_ms(int64_t ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

static RealClock &real_clock() {
    // Made on the first call that finds no installed clock; its now_ms() counts from that moment.
    static RealClock rc;
    return rc;
}
static Clock *g_clock = nullptr;

Clock &clock() {
    return g_clock ? *g_clock : real_clock();
}
void install_clock(Clock *c) {
    g_clock = c;
}

namespace {
uint64_t delays_made = 0;
}

uint64_t delay_count() {
    return delays_made;
}

void delay_ms(int64_t ms) {
    // Counted and recorded before the early return, so a delay of zero or less still shows up in
    // delay_count() and in the virtual clock's list.
    ++delays_made;
    if (auto *vc = dynamic_cast<VirtualClock *>(&clock())) vc->delays.push_back(ms);
    if (ms <= 0) return;
    wait_events(ms, WAIT_NONE);
}

time_t calendar_time() {
    return (time_t)(clock().calendar_ms() / 1000);
}

std::tm local_time() {
    time_t t = calendar_time();
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

std::string date_time_text(const std::tm &t) {
    static const char *const WEEKDAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char s[64];
    // The double modulo keeps the table index in range for negative fields too: weekday -1 gives
    // (-1 + 7) % 7 = 6, "Sat".
    std::snprintf(s, sizeof s, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", WEEKDAYS[(t.tm_wday % 7 + 7) % 7],
                  MONTHS[(t.tm_mon % 12 + 12) % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  1900 + t.tm_year);
    return s;
}

} // namespace plat
