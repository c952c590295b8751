// The one wait of the station. Every poll loop of the DOS program ("poll the keyboard, discard
// the handset port, poll again") and every wait for a device sleeps here until something it
// watches happens or its time is up: window events (the window system's connection), the key
// script (file or FIFO), the handset descriptor, the descriptor of a bus or jig call, and the
// descriptors and timers registered with their handlers (the station's signals, the speaker's
// giving back of its device). Nothing wakes it on a fixed slice, and nothing it does not
// consume wakes it: a wait for a key does not watch the handset, so a byte nobody reads never
// spins it.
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

// Sources registered with their handlers. Every handler runs on the station's thread, from a
// wait (wait_events, wait_events_fd and what waits through them), never from anywhere else; a
// handler may register and remove sources, itself included. Any number of each.
using SourceId = uint64_t; // never 0, never given twice
using Handler = std::function<void()>;
using FdHandler = std::function<void(short revents)>;
// fd with one of `events` (or hung up, or failed): h runs with its revents, at every wake it
// is so, until it is removed.
SourceId watch_fd(int fd, short events, FdHandler h);
// Once, at the first wake of a wait at or after due_ms (monotonic_ms of fd_io.h); the wait
// sleeps no longer than that.
SourceId add_timer(int64_t due_ms, Handler h);
// At every wake of a wait, before it looks at what it waits for: a cheap look at state that has
// no descriptor of its own (the surface's version) and acts only when it moved.
SourceId add_wake_check(Handler h);
// The source no longer runs; 0, an unknown or a removed id: nothing.
void remove_source(SourceId id);
// What a wake runs, without sleeping: the wake checks, the timers that are due and the handlers
// of the descriptors that are ready now. A look for a key (KBHIT) does it as a wait would.
void run_ready_sources();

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
