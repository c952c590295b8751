// The linux-gpib library (the NI-488.2-compatible C library of Linux), loaded at run time so
// that the station builds and runs without it. The path is libgpib.so.0, or the one given with
// "linux-gpib:PATH" or in the environment variable KVB_LIBGPIB. Devices are the library's
// names "DEV<address>" of /etc/gpib.conf ("DEV5" for the supply at bus address 5).
//
// Status after each call: ThreadIbsta()/ThreadIberr()/ThreadIbcnt() when the library has them,
// else its globals ibsta/iberr/ibcnt; the status word falls back to what the call returned.
// A library without any source of iberr is reported once on stderr; its errors then carry
// EDVR. ibtmo, when present, takes the HP-IB time-out; interface clear is left to the library.
#include "instruments/ni488.h"
#include "instruments/transports.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <map>

namespace instruments {

namespace {

using ibfind_fn = int (*)(const char *);
using ibio_fn = int (*)(int, void *, long);
using ibwrt_fn = int (*)(int, const void *, long);
using ibloc_fn = int (*)(int);
using ibtmo_fn = int (*)(int, int);
using status_fn = int (*)();

// NI-488.2 time-out codes: the smallest that is at least the wanted time.
const long TMO_LIMITS_MS[] = {0,   0,   0,    0,    0,     1,     3,      10,     30,
                              100, 300, 1000, 3000, 10000, 30000, 100000, 300000, 1000000};

int tmo_code(int ms) {
    const int n = (int)(sizeof TMO_LIMITS_MS / sizeof TMO_LIMITS_MS[0]);
    for (int code = 5; code < n; ++code)
        if (TMO_LIMITS_MS[code] >= ms) return code;
    return n - 1;
}

struct Status {
    status_fn fn = nullptr;
    volatile int *global = nullptr;
    bool known() const { return fn || global; }
    int get(int fallback) const { return fn ? fn() : global ? *global : fallback; }
};

// The bus meaning of the library's verdict.
BusError classify(int sta, int err) {
    using namespace ni488;
    if (!(sta & ERR)) return BusError::NONE;
    if (sta & TIMO) return BusError::TIMEOUT;
    struct {
        int err;
        BusError meaning;
    } const MEANINGS[] = {
        {ENOL, BusError::NO_LISTENER},  {EADR, BusError::NO_LISTENER},
        {ENEB, BusError::NO_INTERFACE}, {ECIC, BusError::NO_INTERFACE},
        {EARG, BusError::BAD_ARGUMENT}, {EABO, BusError::TIMEOUT},
    };
    for (const auto &m : MEANINGS)
        if (m.err == err) return m.meaning;
    return BusError::IO;
}

struct LinuxGpibTransport final : Transport {
    ~LinuxGpibTransport() override {
        if (lib) dlclose(lib);
    }
    std::string name() const override { return "linux-gpib:" + path; }

    BusResult attach(int addr) override {
        int ud = -1;
        return descriptor(addr, ud);
    }
    BusResult clear_interface() override { return bus_ok(); }
    void set_timeout_ms(int ms) override {
        timeout_ = ms;
        if (ibtmo)
            for (auto &d : devices) ibtmo(d.second, tmo_code(ms));
    }
    int timeout_ms() const override { return timeout_; }

    BusResult write(int addr, const std::string &text) override {
        int ud;
        BusResult r = descriptor(addr, ud);
        return r.ok() ? result(ibwrt(ud, text.data(), (long)text.size())) : r;
    }

    BusResult read(int addr, size_t max, std::string &reply) override {
        int ud;
        BusResult r = descriptor(addr, ud);
        if (!r.ok()) return r;
        std::string buf(max, '\0');
        r = result(ibrd(ud, buf.data(), (long)max));
        if (!cnt.known()) r.count = (long)strnlen(buf.data(), max);
        size_t n = r.ok() ? std::min((size_t)std::max(r.count, 0L), max) : 0;
        reply.assign(buf, 0, n);
        while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
        r.count = (long)reply.size();
        r.end = r.ok() && (r.ibsta & ni488::END);
        return r;
    }

    BusResult go_to_local(int addr) override {
        int ud;
        BusResult r = descriptor(addr, ud);
        return r.ok() ? result(ibloc(ud)) : r;
    }

    // The library's descriptor of "DEV<addr>", looked up once.
    BusResult descriptor(int addr, int &ud) {
        auto it = devices.find(addr);
        if (it != devices.end()) {
            ud = it->second;
            return bus_ok();
        }
        const std::string dev = "DEV" + std::to_string(addr);
        ud = ibfind(dev.c_str());
        if (ud < 0) { // a name the library's configuration does not hold: no such device
            BusResult r = result(ni488::ERR);
            r.ibsta |= ni488::ERR;
            r.error = classify(r.ibsta, r.iberr);
            if (r.error == BusError::IO) r.error = BusError::NO_LISTENER;
            return r;
        }
        BusResult found = result(ni488::CMPL); // the status the lookup left
        found.error = BusError::NONE;
        devices[addr] = ud;
        if (ibtmo) ibtmo(ud, tmo_code(timeout_));
        return found;
    }

    // The status words after a call that returned `ret`.
    BusResult result(int ret) {
        BusResult r;
        r.native = true;
        r.ibsta = sta.get(ret) & 0xFFFF;
        r.iberr = err.get(ni488::EDVR);
        r.count = cnt.get(0);
        r.error = classify(r.ibsta, r.iberr);
        return r;
    }

    std::string path;
    void *lib = nullptr;
    ibfind_fn ibfind = nullptr;
    ibwrt_fn ibwrt = nullptr;
    ibio_fn ibrd = nullptr;
    ibloc_fn ibloc = nullptr;
    ibtmo_fn ibtmo = nullptr;
    Status sta, err, cnt;
    std::map<int, int> devices; // bus address -> library descriptor
    int timeout_ = DEFAULT_TIMEOUT_MS;
};

template <class F> F symbol(void *lib, const char *name) {
    return reinterpret_cast<F>(dlsym(lib, name));
}

Status status_source(void *lib, const char *fn, const char *global) {
    Status s;
    s.fn = symbol<status_fn>(lib, fn);
    s.global = static_cast<volatile int *>(dlsym(lib, global));
    return s;
}

} // namespace

std::unique_ptr<Transport> open_linux_gpib_transport(const std::string &args, std::string &error) {
    auto t = std::make_unique<LinuxGpibTransport>();
    const char *env = std::getenv("KVB_LIBGPIB");
    t->path = !args.empty() ? args : (env && *env) ? env : "libgpib.so.0";
    t->lib = dlopen(t->path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!t->lib) {
        const char *why = dlerror();
        error = "linux-gpib: cannot load " + t->path + ": " + (why ? why : "unknown error") +
                " (install linux-gpib, or name the library in KVB_LIBGPIB)";
        return nullptr;
    }
    t->ibfind = symbol<ibfind_fn>(t->lib, "ibfind");
    t->ibwrt = symbol<ibwrt_fn>(t->lib, "ibwrt");
    t->ibrd = symbol<ibio_fn>(t->lib, "ibrd");
    t->ibloc = symbol<ibloc_fn>(t->lib, "ibloc");
    t->ibtmo = symbol<ibtmo_fn>(t->lib, "ibtmo");
    std::string missing;
    for (auto [name, found] : {std::pair{"ibfind", (bool)t->ibfind},
                               {"ibwrt", (bool)t->ibwrt},
                               {"ibrd", (bool)t->ibrd},
                               {"ibloc", (bool)t->ibloc}})
        if (!found) missing += std::string(missing.empty() ? "" : ", ") + name;
    if (!missing.empty()) {
        error = "linux-gpib: " + t->path + " lacks " + missing;
        return nullptr;
    }
    t->sta = status_source(t->lib, "ThreadIbsta", "ibsta");
    t->err = status_source(t->lib, "ThreadIberr", "iberr");
    t->cnt = status_source(t->lib, "ThreadIbcnt", "ibcnt");
    if (!t->err.known() || !t->cnt.known())
        std::fprintf(stderr,
                     "kvbstation: linux-gpib: %s has %s%s; failures are reported without "
                     "that detail\n",
                     t->path.c_str(), t->err.known() ? "" : "no ThreadIberr/iberr ",
                     t->cnt.known() ? "" : "no ThreadIbcnt/ibcnt");
    return t;
}

} // namespace instruments
