/*
 * Turns the jig port choice given as text into a port object: open_ioports() passes the table of
 * kinds to open_backend(), and each row's open function returns the ports, or null with error set.
 */
#include "platform/ioport_backends.h"
#include <cstdlib>

namespace plat {

namespace {
constexpr int DEFAULT_BASE = 0x300;

bool parse_base(const std::string &text, int &base) {
    if (text.empty()) return false;
    char *end = nullptr;
    // Base 0 lets strtol take hex, octal or decimal, so "0x300" and "768" both give 768. The limit
    // 0xFFFE keeps base + 1, the input port, within 16 bits. A refused text leaves base unchanged.
    long v = std::strtol(text.c_str(), &end, 0);
    if (*end != '\0' || v <= 0 || v > 0xFFFE) return false;
    base = (int)v;
    return true;
}

std::unique_ptr<IoPorts> open_no_card(const std::string &, std::string &) {
    return std::make_unique<NullIoPorts>();
}

std::unique_ptr<IoPorts> open_x86(const std::string &base_text, std::string &error) {
    int base = DEFAULT_BASE;
    if (!base_text.empty() && !parse_base(base_text, base)) {
        error = "BASE must be a port number such as 0x300";
        return nullptr;
    }
    return open_x86_ioports(base, error);
}

const IoPortsKind KINDS[] = {
    {.name = "none", .argument = Argument::NONE, .open = open_no_card, .usage = "none"},
    {.name = "ioport", .argument = Argument::OPTIONAL, .open = open_x86, .usage = "ioport[:BASE]"},
    {.name = "tcp",
     .argument = Argument::REQUIRED,
     .open = open_tcp_ioports,
     .usage = "tcp:HOST:PORT"},
};
} // namespace

const std::span<const IoPortsKind> IOPORTS_KINDS = KINDS;
const BackendFamily IOPORTS_FAMILY = {.what = "jig ports", .name_in_failure = true};

std::unique_ptr<IoPorts> open_ioports(const std::string &given, std::string &error) {
    return open_backend(IOPORTS_KINDS, IOPORTS_FAMILY, given, error);
}

} // namespace plat
