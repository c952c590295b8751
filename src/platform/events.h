// The one wait of the station. Every poll loop of the DOS program ("poll the keyboard, discard
// the handset port, poll again") and every wait for a device sleeps here until something it
// watches happens or its time is up: window events (the window system's connection), the key
// script (file or FIFO), the handset descriptor, the descriptor of a bus or jig call, and the
// station's signals. Nothing wakes it on a fixed slice, and nothing it does not consume wakes
// it: a wait for a key does not watch the handset, so a byte nobody reads never spins it.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace plat {

enum WaitFor : unsigned {
    WAIT_NONE = 0,
    WAIT_KEY = 1,    // return when a key is in the buffer
    WAIT_SERIAL = 2, // return when the handset port has input
    WAIT_FD = 4,     // return when the descriptor of wait_events_fd() is ready
};

// Something that must run while the station waits: the presenter (window events become keys,
// the window is repainted when the surface changed) and the station's signals.
struct EventPump {
    virtual ~EventPump() = default;
    virtual void pump() = 0;
    // Descriptors whose input pump() takes (the window system's connection, a signal pipe):
    // the wait sleeps on them too and pumps when one is ready.
    virtual void watch(std::vector<int> &fds) const {}
    // Longest the wait may sleep between two pumps (-1: no limit). Only for a source that has
    // no descriptor to watch.
    virtual int64_t max_block_ms() const { return -1; }
};
void install_event_pump(EventPump *p); // not owned
EventPump *event_pump();

constexpr int64_t NO_TIME_LIMIT = -1;
// On the virtual clock (tests) nothing outside the process moves time on: a wait without a time
// limit lets it pass in steps of this much.
constexpr int64_t VIRTUAL_IDLE_STEP_MS = 20;

// Sleeps until one of `what` is there or timeout_ms (on the station's clock; NO_TIME_LIMIT:
// none) has passed, pumping the presenter whenever a window event comes. Returns the WaitFor
// bit that ended the wait, or WAIT_NONE at the time-out.
unsigned wait_events(int64_t timeout_ms, unsigned what);

// The same with one more descriptor (a bus or jig stream) and a deadline on the monotonic real
// clock (monotonic_ms of fd_io.h), as a device's time-out is: WAIT_FD when fd has one of `events`
// or has hung up or failed (its revents in `revents`).
unsigned wait_events_fd(int fd, short events, int64_t deadline_ms, unsigned what, short &revents);

// Ends the station with the given exit code: runs the registered end actions (snapshot,
// trace flush, display restore) and exits. Tests install a handler that throws instead.
[[noreturn]] void end_program(int code);
using EndHandler = std::function<void(int code)>;  // must not return normally
void install_end_handler(EndHandler h);            // empty: the default (exit)
void add_end_action(std::function<void()> action); // run by the default handler, in order

} // namespace plat
