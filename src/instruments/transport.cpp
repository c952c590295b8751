/*
 * Passes each bus operation on to the one transport installed for the whole process, held here as
 * a plain pointer that this code never deletes. While it is null, operations with a result fail
 * and a new timeout is dropped.
 */
#include "instruments/transport.h"
#include "platform/trace.h"

namespace instruments {

namespace {
Transport *g_transport = nullptr;
}

Transport *transport() {
    return g_transport;
}
void install_transport(Transport *t) {
    g_transport = t;
}

BusResult bus_attach(int addr) {
    return g_transport ? g_transport->attach(addr) : bus_fail(BusError::NO_INTERFACE);
}

BusResult bus_clear() {
    return g_transport ? g_transport->clear_interface() : bus_fail(BusError::NO_INTERFACE);
}

void bus_set_timeout_ms(int ms) {
    if (g_transport) g_transport->set_timeout_ms(ms);
}

BusResult bus_write(int addr, const std::string &text) {
    // Traced before the send, so the trace also shows a message whose write fails.
    plat::trace_text("bus", "tx", text);
    return g_transport ? g_transport->write(addr, text) : bus_fail(BusError::NO_INTERFACE);
}

BusResult bus_read(int addr, size_t max, std::string &reply) {
    // Emptied first, so a call without a transport cannot leave an older reply.
    reply.clear();
    if (!g_transport) return bus_fail(BusError::NO_INTERFACE);
    BusResult r = g_transport->read(addr, max, reply);
    if (r.ok()) plat::trace_text("bus", "rx", reply);
    return r;
}

BusResult bus_local(int addr) {
    return g_transport ? g_transport->go_to_local(addr) : bus_fail(BusError::NO_INTERFACE);
}

void trace_bus_failure(const char *who, const std::string &code) {
    plat::trace_text("bus", "rx", std::string(who) + " failed: " + code);
}

} // namespace instruments
