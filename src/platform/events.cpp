#include "platform/events.h"
#include "platform/clock.h"
#include "platform/fd_io.h"
#include "platform/keyboard.h"
#include "platform/serial.h"
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <iterator>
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
    return limit;
}

// One sleep on every descriptor of the wait, at most ms (-1: until one is ready). Returns the
// revents of w.fd (0 when it was not ready).
short sleep_on_descriptors(const Watch &w, int64_t ms) {
    static thread_local std::vector<int> pumped;
    pumped.clear();
    if (g_pump) g_pump->watch(pumped);
    pollfd fds[16];
    nfds_t n = 0;
    auto add = [&](int fd, short events) {
        if (fd >= 0 && n < std::size(fds)) fds[n++] = pollfd{fd, events, 0};
    };
    add(w.fd, w.events); // first: its revents are looked at below
    for (int fd : pumped) add(fd, POLLIN);
    if (w.what & WAIT_KEY) add(key_sources_fd(), POLLIN);
    if (w.what & WAIT_SERIAL) {
        if (SerialDevice *ser = serial_device()) add(ser->fd(), POLLIN);
    }
    const int timeout = ms < 0 ? -1 : (int)std::min<int64_t>(ms, INT32_MAX);
    if (::poll(fds, n, timeout) <= 0) return 0; // the time, or a signal (its pipe is pumped)
    return w.fd >= 0 ? fds[0].revents : 0;
}

} // namespace

unsigned wait_events(int64_t timeout_ms, unsigned what) {
    Clock &c = clock();
    const int64_t deadline = timeout_ms < 0 ? -1 : c.now_ms() + timeout_ms;
    for (;;) {
        if (g_pump) g_pump->pump();
        if (unsigned r = ready_now(what)) return r;
        const int64_t left = deadline < 0 ? -1 : deadline - c.now_ms();
        if (deadline >= 0 && left <= 0) return WAIT_NONE;
        int64_t ms = sleep_limit(what, left);
        if (c.is_virtual()) {
            // Nothing outside the process moves virtual time: a wait without a limit lets
            // it pass in steps, as an idle station would.
            c.sleep_ms(ms < 0 ? VIRTUAL_IDLE_STEP_MS : std::max<int64_t>(ms, 1));
            continue;
        }
        sleep_on_descriptors(Watch{what}, ms);
    }
}

unsigned wait_events_fd(int fd, short events, int64_t deadline_ms, unsigned what, short &revents) {
    for (;;) {
        if (g_pump) g_pump->pump();
        if (unsigned r = ready_now(what)) return r;
        const int64_t left = std::max<int64_t>(deadline_ms - monotonic_ms(), 0);
        // Always real time: the device at the other end runs on it, whatever clock the station
        // keeps. At the deadline one last look at the descriptor.
        revents = sleep_on_descriptors(Watch{what, fd, events}, sleep_limit(what, left));
        if (revents) return WAIT_FD;
        if (left == 0) return WAIT_NONE;
    }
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
