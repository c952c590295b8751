#include "platform/serial.h"
#include "platform/trace.h"

namespace plat {

// At most this much of a line that never stops talking is traced at one discard.
constexpr size_t MAX_TRACED_DISCARD = 4096;

void SerialDevice::discard_input() {
    if (trace_enabled()) {
        uint8_t dropped[MAX_TRACED_DISCARD];
        size_t n = 0;
        while (n < sizeof dropped && readable()) {
            const int b = read_byte();
            if (b < 0) break;
            dropped[n++] = (uint8_t)b;
        }
        if (n > 0) trace_bytes("serial", "rx-discarded", dropped, n);
    }
    drop_input();
}

static SerialDevice *g_serial = nullptr;
SerialDevice *serial_device() {
    return g_serial;
}
void install_serial(SerialDevice *dev) {
    g_serial = dev;
}
} // namespace plat
