// The jig's digital I/O card reached by x86 port I/O. Linux grants the two ports with ioperm(),
// which needs CAP_SYS_RAWIO (root).
#include "platform/ioport_backends.h"
#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__)) && __has_include(<sys/io.h>)
#include <sys/io.h>
#define KVB_PORT_IO 1
#endif

namespace plat {

#ifdef KVB_PORT_IO
namespace {
constexpr int IOPERM_LIMIT = 0x3FF; // ioperm() reaches ports up to here

struct X86Ports final : IoPorts {
    explicit X86Ports(int b) : base(b) {}
    uint8_t in(int port) override { return port == JIG_IN_PORT ? inb(base + 1) : 0x00; }
    void out(int port, uint8_t value) override {
        if (port == JIG_OUT_PORT) outb(value, base);
    }
    int base;
};
} // namespace

std::unique_ptr<IoPorts> open_x86_ioports(int base, std::string &error) {
    char range[32];
    std::snprintf(range, sizeof range, "0x%03x-0x%03x", base, base + 1);
    if (base + 1 > IOPERM_LIMIT) {
        error = std::string("ports ") + range + " are beyond 0x3ff, out of reach of ioperm()";
        return nullptr;
    }
    if (ioperm((unsigned long)base, 2, 1) != 0) {
        error = std::string("no access to I/O ports ") + range + ": " + std::strerror(errno) +
                " (port I/O needs CAP_SYS_RAWIO: a station with a jig card runs as "
                "kvbstation-jig@ID.service, which grants it)";
        return nullptr;
    }
    return std::make_unique<X86Ports>(base);
}
#else
std::unique_ptr<IoPorts> open_x86_ioports(int, std::string &error) {
    error = "x86 port I/O is not available on this machine";
    return nullptr;
}
#endif

} // namespace plat
