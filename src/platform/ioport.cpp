/*
 * Routes port reads and writes to the installed backend, or to a built-in null one, and logs each
 * access while tracing is on.
 */
#include "platform/ioport.h"
#include "platform/trace.h"
#include <cstdio>

namespace plat {

static NullIoPorts g_none;
static IoPorts *g_ports = nullptr;

IoPorts &ioports() {
    return g_ports ? *g_ports : g_none;
}
// Null brings the fallback back; only the pointer is kept, so the object must outlive its use.
void install_ioports(IoPorts *p) {
    g_ports = p;
}

} // namespace plat

uint8_t inportb(int port) {
    uint8_t v = plat::ioports().in(port);
    if (plat::trace_enabled()) {
        char t[32];
        std::snprintf(t, sizeof t, "IN 0x%03x = 0x%02x", port, v);
        plat::trace_text("jig", "rx", t);
    }
    return v;
}

void outportb(int port, uint8_t value) {
    if (plat::trace_enabled()) {
        char t[32];
        std::snprintf(t, sizeof t, "OUT 0x%03x 0x%02x", port, value);
        plat::trace_text("jig", "tx", t);
    }
    plat::ioports().out(port, value);
}
