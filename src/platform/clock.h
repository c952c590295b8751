// Clock and delays. Everything in the station that waits goes through here, so tests can run
// a 30-second sequence in milliseconds on the virtual clock and still check its pauses.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace plat {

struct Clock {
    virtual ~Clock() = default;
    // Milliseconds since the clock was made (monotonic).
    virtual int64_t now_ms() = 0;
    // Calendar time in milliseconds since the epoch (what the DOS time-of-day gives).
    virtual int64_t calendar_ms() = 0;
    // Blocks for ms (real) or moves time on by ms at once (virtual).
    virtual void sleep_ms(int64_t ms) = 0;
    virtual bool is_virtual() const = 0;
};

struct RealClock final : Clock {
    RealClock();
    int64_t now_ms() override;
    int64_t calendar_ms() override;
    void sleep_ms(int64_t ms) override;
    bool is_virtual() const override { return false; }

  private:
    int64_t start_ns_;
};

// Virtual clock for tests: sleeping advances time instantly. Every delay requested through
// delay_ms() is recorded, so a test can assert the pauses of a sequence.
struct VirtualClock final : Clock {
    explicit VirtualClock(int64_t calendar_start_ms = 915148800000LL /* 1 Jan 1999 */)
        : calendar_start_(calendar_start_ms) {}
    int64_t now_ms() override { return now_; }
    int64_t calendar_ms() override { return calendar_start_ + now_; }
    void sleep_ms(int64_t ms) override {
        if (ms > 0) now_ += ms;
    }
    bool is_virtual() const override { return true; }
    void advance(int64_t ms) { sleep_ms(ms); }
    void set_calendar_start(int64_t ms) { calendar_start_ = ms; }

    std::vector<int64_t> delays; // every delay_ms() argument, in order

  private:
    int64_t now_ = 0;
    int64_t calendar_start_;
};

Clock &clock();
void install_clock(Clock *c); // not owned; nullptr restores the real clock

// The station's millisecond delay (DOS delay()): keeps the window alive while it waits.
void delay_ms(int64_t ms);
// How many delays have been made since the program started (a poll can tell whether its caller
// paused since the last poll).
uint64_t delay_count();

// Calendar time in whole seconds (DOS time()).
time_t calendar_time();
// Local broken-down time of the calendar clock.
std::tm local_time();
// The standard 24-character date-and-time text, "Wed Jun 30 21:49:08 1993", whatever the
// host's locale.
std::string date_time_text(const std::tm &t);

} // namespace plat
