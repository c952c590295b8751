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

std::unique_ptr<IoPorts> open_ioports(const std::string &given, std::string &error) {
    std::string why;
    std::unique_ptr<IoPorts> ports;
    if (given == "none") return std::make_unique<NoCard>();
    if (given == "sim") return sim::open_sim_jig();
    if (given == "ioport" || given.rfind("ioport:", 0) == 0) {
        int base = DEFAULT_BASE;
        if (given.size() > 6 && !parse_base(given.substr(7), base))
            why = "BASE must be a port number such as 0x300";
        else
            ports = open_x86_ioports(base, why);
    } else if (given.rfind("tcp:", 0) == 0) {
        ports = open_tcp_ioports(given.substr(4), why);
    } else {
        error = "unknown jig ports '" + given + "' (use none, ioport[:BASE], tcp:HOST:PORT or sim)";
        return nullptr;
    }
    if (!ports) error = "cannot open jig ports '" + given + "': " + why;
    return ports;
}

} // namespace plat
