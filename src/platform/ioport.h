// Digital I/O ports of the automation jig (output 0x300, input 0x301).
#pragma once
#include "platform/backend_kind.h"
#include <cstdint>
#include <memory>
#include <string>

namespace plat {

struct IoPorts {
    virtual ~IoPorts() = default;
    virtual uint8_t in(int port) = 0;
    virtual void out(int port, uint8_t value) = 0;
};

// No card: the input port reads 0x00, so the jig loop never gets a start signal. The ports
// while none are installed, and "--jig none".
struct NullIoPorts final : IoPorts {
    uint8_t in(int) override { return 0x00; }
    void out(int, uint8_t) override {}
};

// The kinds of jig ports: "none", "ioport[:BASE]", "tcp:HOST:PORT" (the station adds "sim").
using IoPortsKind = BackendKind<IoPorts>;
extern const std::span<const IoPortsKind> IOPORTS_KINDS;
extern const BackendFamily IOPORTS_FAMILY; // "jig ports"
// Opens the ports from IOPORTS_KINDS. On failure null and error set.
std::unique_ptr<IoPorts> open_ioports(const std::string &given, std::string &error);

IoPorts &ioports();
void install_ioports(IoPorts *p); // not owned; nullptr: the NullIoPorts
} // namespace plat

uint8_t inportb(int port);
void outportb(int port, uint8_t value);
