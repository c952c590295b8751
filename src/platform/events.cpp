#include "platform/events.h"
#include "platform/clock.h"
#include "platform/fd_io.h"
#include "platform/keyboard.h"
#include "platform/serial.h"
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <poll.h>
#include <vector>

namespace plat {

static EventPump *g_pump = nullptr;
void install_event_pump(EventPump *p) {
    g_pump = p;
}
EventPump *event_pump() {
    return g_pump;
}

namespace {

// The registered sources, in the order they were registered. A removed one is marked and
// dropped between two dispatches, so that a handler may remove any source, itself included.
struct Source {
    enum Kind { FD, TIMER, WAKE } kind = FD;
    SourceId id = 0;
    int fd = -1;
    short events = 0;
    int64_t due_ms = 0;
    FdHandler on_fd;
    Handler on_event;
    bool removed = false;
};
std::vector<Source> g_sources;
SourceId g_last_id = 0;
int g_dispatching = 0; // nested dispatches (a handler that waits)

SourceId add_source(Source s) {
    s.id = ++g_last_id;
    g_sources.push_back(std::move(s));
    return g_last_id;
}

Source *find_source(SourceId id) {
    for (Source &s : g_sources)
        if (s.id == id && !s.removed) return &s;
    return nullptr;
}

void drop_removed() {
    if (g_dispatching == 0) std::erase_if(g_sources, [](const Source &s) { return s.removed; });
}

// Runs the handler of each source in ids that is still registered: those registered while
// they run wait for the next wake.
template <typename Run> void dispatch(const std::vector<SourceId> &ids, Run run) {
    ++g_dispatching;
    for (SourceId id : ids)
        if (Source *s = find_source(id)) run(*s);
    --g_dispatching;
    drop_removed();
}

// The wake checks, then the timers that are due.
void run_wake_and_timers() {
    std::vector<SourceId> wake, due;
    const int64_t now = monotonic_ms();
    for (const Source &s : g_sources) {
        if (s.removed) continue;
        if (s.kind == Source::WAKE) wake.push_back(s.id);
        if (s.kind == Source::TIMER && s.due_ms <= now) due.push_back(s.id);
    }
    if (!wake.empty()) {
        dispatch(wake, [](Source &s) {
            Handler h = s.on_event; // the handler may remove its source
            h();
        });
    }
    if (!due.empty()) {
        dispatch(due, [](Source &s) {
            Handler h = std::move(s.on_event);
            s.removed = true; // once
            h();
        });
    }
}

bool has_fd_sources() {
    return std::any_of(g_sources.begin(), g_sources.end(),
                       [](const Source &s) { return !s.removed && s.kind == Source::FD; });
}

// Milliseconds until the next timer is due (0: one is due), -1 with none.
int64_t until_next_timer() {
    int64_t next = -1;
    for (const Source &s : g_sources)
        if (!s.removed && s.kind == Source::TIMER)
            next = next < 0 ? s.due_ms : std::min(next, s.due_ms);
    return next < 0 ? -1 : std::max<int64_t>(next - monotonic_ms(), 0);
}

// What one wait watches besides the pump's descriptors.
struct Watch {
    unsigned what;
    int fd = -1; // WAIT_FD
    short events = 0;
};

// The sources that can end the wait now, without sleeping: a key in the buffer (the key sources
// looked at first), input on the handset port.
unsigned ready_now(unsigned what) {
    if (what & WAIT_KEY) {
        look_for_keys();
        if (!key_buffer().empty()) return WAIT_KEY;
    }
    if (what & WAIT_SERIAL) {
        SerialDevice *ser = serial_device();
        if (ser && ser->readable()) return WAIT_SERIAL;
    }
    return WAIT_NONE;
}

// The longest the wait may sleep before the key sources must be looked at again (a script's
// pause, the end of an ended script's grace period), capped at limit; -1 with limit -1 and
// nothing due.
int64_t sleep_limit(unsigned what, int64_t limit) {
    auto cap = [&](int64_t ms) {
        if (ms < 0) return;
        limit = limit < 0 ? ms : std::min(limit, ms);
    };
    if (what & WAIT_KEY) {
        const int64_t due = key_sources_due_ms();
        if (due >= 0) cap(std::max<int64_t>(due - clock().now_ms(), 0));
    }
    if (g_pump) cap(g_pump->max_block_ms());
    cap(until_next_timer());
    return limit;
}

// One sleep on every descriptor of the wait, at most ms (-1: until one is ready; 0: a look
// without sleeping), then the handlers of the registered descriptors that are ready. Returns
// the revents of w.fd (0 when it was not ready); handled: whether a handler ran.
short sleep_on_descriptors(const Watch &w, int64_t ms, bool *handled = nullptr) {
    static thread_local std::vector<int> pumped;
    static thread_local std::vector<pollfd> fds;
    static thread_local std::vector<SourceId> watched; // the source of each fds[i], 0: none
    pumped.clear();
    fds.clear();
    watched.clear();
    if (g_pump) g_pump->watch(pumped);
    auto add = [&](int fd, short events, SourceId id) {
        if (fd < 0) return;
        fds.push_back(pollfd{fd, events, 0});
        watched.push_back(id);
    };
    fds.push_back(pollfd{w.fd, w.events, 0}); // first: its revents are looked at below
    watched.push_back(0);
    for (int fd : pumped) add(fd, POLLIN, 0);
    for (const Source &s : g_sources)
        if (!s.removed && s.kind == Source::FD) add(s.fd, s.events, s.id);
    if (w.what & WAIT_KEY) add(key_sources_fd(), POLLIN, 0);
    if (w.what & WAIT_SERIAL) {
        if (SerialDevice *ser = serial_device()) add(ser->fd(), POLLIN, 0);
    }
    const int timeout = ms < 0 ? -1 : (int)std::min<int64_t>(ms, INT32_MAX);
    // poll() passes over an entry whose descriptor is negative: w.fd of a wait without one
    if (::poll(fds.data(), fds.size(), timeout) <= 0) return 0; // the time, or a signal
    std::vector<SourceId> ready;
    std::vector<short> revents;
    for (size_t i = 1; i < fds.size(); ++i) {
        if (watched[i] == 0 || fds[i].revents == 0) continue;
        ready.push_back(watched[i]);
        revents.push_back(fds[i].revents);
    }
    const short mine = w.fd >= 0 ? fds[0].revents : 0;
    if (handled) *handled = !ready.empty();
    if (!ready.empty()) {
        size_t i = 0;
        dispatch(ready, [&](Source &s) {
            while (ready[i] != s.id) ++i; // ready is in the order dispatch runs
            FdHandler h = s.on_fd;
            h(revents[i]);
        });
    }
    return mine;
}

} // namespace

unsigned wait_events(int64_t timeout_ms, unsigned what) {
    Clock &c = clock();
    const int64_t deadline = timeout_ms < 0 ? -1 : c.now_ms() + timeout_ms;
    for (;;) {
        if (g_pump) g_pump->pump();
        run_wake_and_timers();
        if (unsigned r = ready_now(what)) return r;
        const int64_t left = deadline < 0 ? -1 : deadline - c.now_ms();
        if (deadline >= 0 && left <= 0) {
            // At the time-out (at once for a look without a time), one last look at the
            // registered descriptors: what their handlers do may still end the wait.
            bool handled = false;
            if (has_fd_sources()) sleep_on_descriptors(Watch{WAIT_NONE}, 0, &handled);
            return handled ? ready_now(what) : WAIT_NONE;
        }
        int64_t ms = sleep_limit(what, left);
        if (c.is_virtual()) {
            // Nothing outside the process moves virtual time: a wait without a limit lets
            // it pass in steps, as an idle station would. The registered descriptors are
            // looked at in each step.
            bool handled = false;
            if (has_fd_sources()) sleep_on_descriptors(Watch{WAIT_NONE}, 0, &handled);
            if (handled) continue; // what it did may end the wait
            c.sleep_ms(ms < 0 ? VIRTUAL_IDLE_STEP_MS : std::max<int64_t>(ms, 1));
            continue;
        }
        sleep_on_descriptors(Watch{what}, ms);
    }
}

unsigned wait_events_fd(int fd, short events, int64_t deadline_ms, unsigned what, short &revents) {
    for (;;) {
        if (g_pump) g_pump->pump();
        run_wake_and_timers();
        if (unsigned r = ready_now(what)) return r;
        const int64_t left = std::max<int64_t>(deadline_ms - monotonic_ms(), 0);
        // Always real time: the device at the other end runs on it, whatever clock the station
        // keeps. At the deadline one last look at the descriptor.
        revents = sleep_on_descriptors(Watch{what, fd, events}, sleep_limit(what, left));
        if (revents) return WAIT_FD;
        if (left == 0) return WAIT_NONE;
    }
}

SourceId watch_fd(int fd, short events, FdHandler h) {
    Source s;
    s.kind = Source::FD;
    s.fd = fd;
    s.events = events;
    s.on_fd = std::move(h);
    return add_source(std::move(s));
}
SourceId add_timer(int64_t due_ms, Handler h) {
    Source s;
    s.kind = Source::TIMER;
    s.due_ms = due_ms;
    s.on_event = std::move(h);
    return add_source(std::move(s));
}
SourceId add_wake_check(Handler h) {
    Source s;
    s.kind = Source::WAKE;
    s.on_event = std::move(h);
    return add_source(std::move(s));
}
void run_ready_sources() {
    run_wake_and_timers();
    if (has_fd_sources()) sleep_on_descriptors(Watch{WAIT_NONE}, 0);
}

void remove_source(SourceId id) {
    if (Source *s = find_source(id)) s->removed = true;
    drop_removed();
}

static EndHandler g_end;
static std::vector<std::function<void()>> g_end_actions;

void install_end_handler(EndHandler h) {
    g_end = std::move(h);
}
void add_end_action(std::function<void()> action) {
    g_end_actions.push_back(std::move(action));
}

void end_program(int code) {
    if (g_end) {
        g_end(code);
    }
    auto actions = std::move(g_end_actions);
    g_end_actions.clear();
    for (auto &a : actions) a();
    std::exit(code);
}

} // namespace plat
