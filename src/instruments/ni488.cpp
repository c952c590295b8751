#include "instruments/ni488.h"
#include "instruments/call_style_codes.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

namespace ni488 {
int16_t ibsta = 0;
int16_t iberr = 0;
int16_t ibcnt = 0;
} // namespace ni488

namespace {

using namespace instruments;

struct NiDevice {
    char name[8];
    int addr;
};
// The supply's row is "DEV<address>" of the supply's bus address ("DEV5" unless told).
NiDevice DEVICES[] = {{"DEV5", 5}, {"DEV3", 3}};
constexpr int N_DEVICES = (int)(sizeof DEVICES / sizeof DEVICES[0]);
bool g_attached[N_DEVICES];

// Descriptors are 1 .. N_DEVICES, one per device name.
int descriptor_of(int index) {
    return index + 1;
}

int set_status(int sta, int err, long cnt) {
    ni488::ibsta = (int16_t)(uint16_t)sta;
    if (sta & ni488::ERR) ni488::iberr = (int16_t)err; // iberr tells only about failures
    ni488::ibcnt = (int16_t)cnt;
    return ni488::ibsta;
}

// The status after a bus operation, with a failure in the trace.
int finish(const char *who, const BusResult &r) {
    int sta, err;
    if (r.native) {
        sta = r.ibsta;
        err = r.iberr;
    } else {
        const CallStyleCodes &c = call_style_codes(r.error);
        sta = c.ni_status | (r.ok() && r.end ? ni488::END : 0);
        err = c.ni_error;
    }
    if (sta & ni488::ERR) {
        char code[48];
        std::snprintf(code, sizeof code, "ibsta 0x%04x iberr %d", sta & 0xFFFF, err);
        trace_bus_failure(who, code);
    }
    return set_status(sta, err, r.count);
}

int fail(const char *who, int err) {
    BusResult r = bus_fail(BusError::IO);
    r.native = true; // the code is the library's own verdict on the call
    r.ibsta = ni488::ERR;
    r.iberr = err;
    return finish(who, r);
}

// The bus address of a descriptor, or -1 when it is not one ibfind handed out.
int address_of(int ud) {
    int i = ud - 1;
    return i >= 0 && i < N_DEVICES && g_attached[i] ? DEVICES[i].addr : -1;
}

} // namespace

void ni488_use_supply_address(int addr) {
    if (addr < 0 || addr > MAX_BUS_ADDRESS) return;
    std::snprintf(DEVICES[0].name, sizeof DEVICES[0].name, "DEV%d", addr);
    DEVICES[0].addr = addr;
}

void ni488_reset() {
    for (bool &a : g_attached) a = false;
}

int ibfind(const char *name) {
    for (int i = 0; name && i < N_DEVICES; ++i) {
        if (strcasecmp(name, DEVICES[i].name) != 0) continue;
        BusResult r = bus_attach(DEVICES[i].addr);
        finish("ibfind", r);
        g_attached[i] = r.ok();
        return r.ok() ? descriptor_of(i) : -1;
    }
    fail("ibfind", ni488::EDVR); // a name the configuration does not hold
    return -1;
}

int ibwrt(int ud, const void *buf, long cnt) {
    int addr = address_of(ud);
    if (addr < 0) return fail("ibwrt", ni488::EDVR);
    if (!buf || cnt < 0) return fail("ibwrt", ni488::EARG);
    const char *p = static_cast<const char *>(buf);
    return finish("ibwrt", bus_write(addr, std::string(p, (size_t)cnt)));
}

int ibrd(int ud, void *buf, long cnt) {
    int addr = address_of(ud);
    if (addr < 0) return fail("ibrd", ni488::EDVR);
    if (!buf || cnt < 0) return fail("ibrd", ni488::EARG);
    std::string reply;
    BusResult r = bus_read(addr, (size_t)cnt, reply);
    size_t n = std::min(reply.size(), (size_t)cnt);
    std::memcpy(buf, reply.data(), n);
    r.count = (long)n;
    return finish("ibrd", r);
}

int ibloc(int ud) {
    int addr = address_of(ud);
    if (addr < 0) return fail("ibloc", ni488::EDVR);
    return finish("ibloc", bus_local(addr));
}
