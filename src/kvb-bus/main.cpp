// kvb-bus: owns a PC's one GPIB adapter and serves the PC's stations (kvbstation --bus
// shared:PATH) over a Unix socket, one whole operation at a time (kvb-bus/broker.h).
#include "instruments/transport_select.h"
#include "kvb-bus/broker.h"
#include "platform/version.h"
#include "sim/sim_supply.h"
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Shared by the --socket default in main() and the text of usage(), so the help shows the path
// that is really used.
constexpr const char *DEFAULT_SOCKET = "/run/kvb-bus/bus.sock";

// The transports the broker may own: the station's, without a shared bus of its own.
const std::vector<instruments::TransportKind> &kinds() {
    // Built on the first call and kept until exit, so the spans that usage() and main() make over
    // it stay valid.
    static const std::vector<instruments::TransportKind> k = [] {
        // The simulated bus comes first, then the common table in its own order. The "shared"
        // entry is left out by name because it would make the broker a client of a broker.
        std::vector<instruments::TransportKind> out{sim::BUS_KIND};
        for (const instruments::TransportKind &t : instruments::TRANSPORT_KINDS)
            if (std::strcmp(t.name, "shared") != 0) out.push_back(t);
        return out;
    }();
    return k;
}

std::string usage() {
    return "usage: kvb-bus [--bus TRANSPORT] [--socket PATH]\n"
           "  --bus TRANSPORT      the GPIB adapter it owns: " +
           plat::usage_list(std::span<const instruments::TransportKind>(kinds())) +
           " (default linux-gpib)\n"
           "  --socket PATH        the Unix socket the stations connect to (kvbstation --bus\n"
           "                       shared:PATH); its owner and group only (default " +
           DEFAULT_SOCKET +
           ")\n"
           "  --help, --version    this text; the program's version\n";
}

// A handler may portably write this type; the serving loop in main() reads it after run_once()
// returns.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) {
    g_stop = 1;
}

} // namespace

int main(int argc, char **argv) {
    std::string bus = "linux-gpib", path = DEFAULT_SOCKET;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            std::fputs(usage().c_str(), stdout);
            return 0;
        }
        if (a == "--version") {
            std::puts("kvb-bus " KVB_VERSION);
            return 0;
        }
        // A missing or empty value fails this test too and falls through to the error below, which
        // tells the two cases apart by the option's name.
        if ((a == "--bus" || a == "--socket") && i + 1 < argc && argv[i + 1][0]) {
            (a == "--bus" ? bus : path) = argv[++i];
            continue;
        }
        std::fprintf(stderr, "kvb-bus: %s '%s' (see --help)\n",
                     a == "--bus" || a == "--socket" ? "option needs a value:" : "unknown option",
                     a.c_str());
        return 2;
    }
    std::string error;
    // The adapter is opened before the socket exists, so no station can connect while there is no
    // bus to serve.
    std::unique_ptr<instruments::Transport> transport = instruments::open_transport(
        std::span<const instruments::TransportKind>(kinds()), bus, error);
    if (!transport) {
        std::fprintf(stderr, "kvb-bus: %s\n", error.c_str());
        return 2;
    }
    const int fd = kvbbus::listen_on(path, error);
    if (fd < 0) {
        std::fprintf(stderr, "kvb-bus: %s\n", error.c_str());
        return 2;
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal; // no SA_RESTART: the wait ends at the signal
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // With the signal ignored, writing to a station that has gone gives an error instead of ending
    // the broker for the others.
    std::signal(SIGPIPE, SIG_IGN);

    // The broker holds a reference to the transport, which is declared earlier and so is destroyed
    // after it.
    kvbbus::Broker broker(*transport, fd);
    broker.log = [](const std::string &line) {
        std::fprintf(stderr, "kvb-bus: %s\n", line.c_str());
    };
    std::printf("kvb-bus: serving %s on %s (mode 0660: its owner and group only)\n",
                transport->name().c_str(), path.c_str());
    // Standard output to a pipe or file is buffered in blocks, so without the flush this line
    // would wait there while the loop below runs.
    std::fflush(stdout);
    while (!g_stop) broker.run_once(-1);
    ::close(fd);
    ::unlink(path.c_str());
    return 0;
}
