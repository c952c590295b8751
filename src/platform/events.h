// The one idle wait of the station. Every poll loop of the DOS program ("poll the keyboard,
// discard the handset port, poll again") sleeps here on the real event sources - window
// events, key script, serial descriptor - with a short time-out, so idle CPU is ~0.
#pragma once
#include <cstdint>
#include <functional>

namespace plat {

enum WaitFor : unsigned {
    WAIT_NONE = 0,
    WAIT_KEY = 1,    // return early when a key is in the buffer
    WAIT_SERIAL = 2, // return early when the handset port has input
};

// Something that must run while the station waits: the presenter (window events become keys,
// the window is repainted when the surface changed).
struct EventPump {
    virtual ~EventPump() = default;
    virtual void pump() = 0;
    // Longest the idle wait may block between two pumps (-1: no limit, e.g. headless).
    virtual int64_t max_block_ms() const { return -1; }
};
void install_event_pump(EventPump *p); // not owned
EventPump *event_pump();

// Waits at most timeout_ms. Pumps the presenter (window events, repaint) while it waits.
// Returns the WaitFor bit that ended the wait early, or WAIT_NONE at the time-out.
unsigned wait_events(int64_t timeout_ms, unsigned what);

// The slice a KBHIT poll idles when no key is waiting.
constexpr int64_t POLL_SLICE_MS = 20;

// Ends the station with the given exit code: runs the registered end actions (snapshot,
// trace flush, display restore) and exits. Tests install a handler that throws instead.
[[noreturn]] void end_program(int code);
using EndHandler = std::function<void(int code)>;  // must not return normally
void install_end_handler(EndHandler h);            // empty: the default (exit)
void add_end_action(std::function<void()> action); // run by the default handler, in order
void clear_end_actions();

} // namespace plat
