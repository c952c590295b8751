/*
 * Splits a bus choice into name and arguments, finds the name in a constant table of openers, and
 * installs the transport only after its opener has succeeded.
 */
#include "bench/transport_select.h"
#include "bench/ni488.h"
#include "bench/transports.h"

namespace bench {

namespace {

struct TransportKind {
    const char *name;
    bool needs_args; // NAME:ARGS
    std::unique_ptr<Transport> (*open)(const std::string &args, std::string &error);
    // Shown in the error when needs_args is set and the arguments are empty.
    const char *form;
};

const TransportKind KINDS[] = {
    {"sim", false, open_sim_transport, "sim[:current=AMPS][,baseline=AMPS]"},
    {"scpi-tcp", true, open_scpi_tcp_transport, "scpi-tcp:HOST:PORT"},
    {"prologix", true, open_prologix_transport, "prologix:DEV"},
    {"prologix-tcp", true, open_prologix_tcp_transport, "prologix-tcp:HOST:PORT"},
    {"linux-gpib", false, open_linux_gpib_transport, "linux-gpib[:LIBRARY]"},
};

} // namespace

bool select_transport(const std::string &given, std::string &error) {
    // The first colon separates them, so scpi-tcp:host:5025 gives args host:5025; without a colon,
    // substr takes the whole text as the name.
    const size_t colon = given.find(':');
    const std::string name = given.substr(0, colon);
    const std::string args = colon == std::string::npos ? "" : given.substr(colon + 1);
    for (const TransportKind &k : KINDS) {
        if (name != k.name) continue;
        if (k.needs_args && args.empty()) {
            error = "bus transport '" + given + "' wants the form " + k.form;
            return false;
        }
        // Opening comes before ni488_reset and install_transport, so a failed open returns without
        // either having run.
        std::unique_ptr<Transport> t = k.open(args, error);
        if (!t) return false;
        ni488_reset();
        install_transport(std::move(t));
        return true;
    }
    error = "unknown bus transport '" + given +
            "' (sim, scpi-tcp:HOST:PORT, prologix:DEV, prologix-tcp:HOST:PORT, linux-gpib)";
    return false;
}

} // namespace bench
