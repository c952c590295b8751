#include "platform/ioport_backends.h"
#include "sim/jig.h"
#include <cstdlib>

namespace plat {

namespace {
// No card: the input port reads 0x00, so the jig loop never gets a start signal.
struct NoCard final : IoPorts {
    uint8_t in(int) override { return 0x00; }
    void out(int, uint8_t) override {}
};

constexpr int DEFAULT_BASE = 0x300;

bool parse_base(const std::string &text, int &base) {
    if (text.empty()) return false;
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 0);
    if (*end != '\0' || v <= 0 || v > 0xFFFE) return false;
    base = (int)v;
    return true;
}
} // namespace

std::unique_ptr<IoPorts> open_ioports(const std::string &spec, std::string &error) {
    std::string why;
    std::unique_ptr<IoPorts> ports;
    if (spec == "none") return std::make_unique<NoCard>();
    if (spec == "sim") return sim::open_sim_jig();
    if (spec == "ioport" || spec.rfind("ioport:", 0) == 0) {
        int base = DEFAULT_BASE;
        if (spec.size() > 6 && !parse_base(spec.substr(7), base))
            why = "BASE must be a port number such as 0x300";
        else
            ports = open_x86_ioports(base, why);
    } else if (spec.rfind("tcp:", 0) == 0) {
        ports = open_tcp_ioports(spec.substr(4), why);
    } else {
        error = "unknown jig ports '" + spec + "' (use none, ioport[:BASE], tcp:HOST:PORT or sim)";
        return nullptr;
    }
    if (!ports) error = "cannot open jig ports '" + spec + "': " + why;
    return ports;
}

} // namespace plat
