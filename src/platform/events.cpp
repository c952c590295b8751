#include "platform/events.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/serial.h"
#include <algorithm>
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

unsigned wait_events(int64_t timeout_ms, unsigned what) {
    Clock &c = clock();
    const int64_t deadline = c.now_ms() + std::max<int64_t>(timeout_ms, 0);
    for (;;) {
        if (g_pump) g_pump->pump();
        if ((what & WAIT_KEY) && !key_buffer().empty()) return WAIT_KEY;
        SerialDevice *ser = serial_device();
        if ((what & WAIT_SERIAL) && ser && ser->readable()) return WAIT_SERIAL;
        int64_t remaining = deadline - c.now_ms();
        if (remaining <= 0) return WAIT_NONE;
        if (c.is_virtual()) {
            c.sleep_ms(remaining);
            continue; // one more look at the sources, then the time-out
        }
        int64_t slice = remaining;
        if (g_pump && g_pump->max_block_ms() >= 0) slice = std::min(slice, g_pump->max_block_ms());
        // Key sources are pumped by the keyboard calls only; here we wake for window events
        // (through the pump's slice) and for handset input.
        pollfd pfd{-1, POLLIN, 0};
        if ((what & WAIT_SERIAL) && ser) {
            if (ser->fd() >= 0)
                pfd.fd = ser->fd();
            else
                slice = std::min<int64_t>(slice, POLL_SLICE_MS); // ask readable() again soon
        }
        const int n = pfd.fd >= 0 ? 1 : 0;
        if (::poll(n ? &pfd : nullptr, n, (int)slice) > 0 &&
            (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            // A lost device: sleep out the slice instead of spinning on POLLHUP.
            c.sleep_ms(std::min<int64_t>(slice, std::max<int64_t>(deadline - c.now_ms(), 0)));
        }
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
void clear_end_actions() {
    g_end_actions.clear();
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
