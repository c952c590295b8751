// A Prologix-style GPIB controller (USB on a tty, or Ethernet on a socket): lines starting with
// "++" are commands to the controller, any other line is data for the addressed instrument.
// The controller is set up for controller mode, no automatic read-after-write, EOI on the last
// byte and no terminator of its own, so the instrument receives the station's texts unchanged;
// a reply is ended by a line feed the controller adds at EOI, so a reply that ends with EOI
// alone still ends a line (an empty line left by a reply that had its own is dropped).
#include "instruments/bus_link.h"
#include "instruments/transports.h"
#include <algorithm>

namespace instruments {

namespace {

constexpr int CONTROLLER_MAX_TMO_MS = 3000; // the longest read time-out the controller takes
constexpr int HOST_MARGIN_MS = 500;         // the controller gives up first

// Data bytes the controller would take for its own: each is sent behind an ESC.
bool needs_escape(char c) {
    return c == '\r' || c == '\n' || c == 27 || c == '+';
}

struct PrologixTransport final : Transport {
    std::string name() const override { return prefix + link.stream.target(); }

    BusResult clear_interface() override { return command("++ifc"); }

    void set_timeout_ms(int ms) override {
        timeout_ = ms;
        if (link.stream.is_up()) send_timeout();
    }
    int timeout_ms() const override { return timeout_; }

    BusResult write(int addr, const std::string &text) override {
        link.stream.discard_input(); // a late answer to an earlier read is no answer now
        BusResult r = address(addr);
        if (!r.ok()) return r;
        std::string data;
        for (char c : text) {
            if (needs_escape(c)) data += (char)27;
            data += c;
        }
        return stream_result(link, link.stream.write_all(data + "\n", timeout_), (long)text.size());
    }

    // The controller gives up a read after at most CONTROLLER_MAX_TMO_MS; a longer time-out of
    // the station is kept by asking it to read again until that time-out has passed. Bytes that
    // came before the controller gave up are the start of the reply.
    BusResult read(int addr, size_t max, std::string &reply) override {
        link.stream.discard_input();
        BusResult r = address(addr);
        if (!r.ok()) return r;
        const int64_t deadline = plat::monotonic_ms() + timeout_;
        reply.clear();
        for (;;) {
            if (r = command("++read eoi"); !r.ok()) return r;
            const int64_t left = std::max<int64_t>(deadline - plat::monotonic_ms(), 0);
            const int wait = (int)std::min<int64_t>(left, controller_timeout()) + HOST_MARGIN_MS;
            std::string part;
            const plat::WaitResult s = link.stream.read_line(part, wait, max + 1 - reply.size());
            reply += part;
            if (s == plat::WaitResult::TIMED_OUT && reply.size() <= max &&
                plat::monotonic_ms() < deadline)
                continue;
            const bool whole = reply.size() <= max;
            if (!whole) reply.resize(max);
            r = stream_result(link, s, (long)reply.size());
            r.end = r.ok() && whole;
            return r;
        }
    }

    BusResult go_to_local(int addr) override {
        BusResult r = address(addr);
        return r.ok() ? command("++loc") : r;
    }

    // Opens the controller when needed and sets it up again whenever it was (re)opened.
    BusResult ready() {
        bool fresh = false;
        if (!link.stream.ensure_up(0, &fresh)) return bus_fail(link.lost_error);
        if (!fresh) return bus_ok();
        addressed_ = -1;
        for (const char *setup :
             {"++mode 1", "++auto 0", "++eoi 1", "++eos 3", "++eot_enable 1", "++eot_char 10"})
            if (BusResult r = send(setup); !r.ok()) return r;
        return send_timeout();
    }

    BusResult command(const std::string &cmd) {
        BusResult r = ready();
        return r.ok() ? send(cmd) : r;
    }

    BusResult address(int addr) {
        if (addr == addressed_ && link.stream.is_up()) return bus_ok();
        BusResult r = command("++addr " + std::to_string(addr));
        if (r.ok()) addressed_ = addr;
        return r;
    }

    BusResult send(const std::string &line) {
        return stream_result(link, link.stream.write_all(line + "\n", timeout_), 0);
    }
    int controller_timeout() const { return std::clamp(timeout_, 1, CONTROLLER_MAX_TMO_MS); }
    BusResult send_timeout() {
        return send("++read_tmo_ms " + std::to_string(controller_timeout()));
    }

    std::string prefix;
    BusLink link;
    int addressed_ = -1;
    int timeout_ = DEFAULT_TIMEOUT_MS;
};

// On a socket, a controller that is switched off or unreachable is not an error here: every
// call fails as it does on a missing GPIB card, and the next one tries to connect again.
std::unique_ptr<Transport> open_prologix(const char *prefix,
                                         plat::ReconnectingStream::Opener opener,
                                         const std::string &args, std::string &error) {
    const bool on_socket = opener == open_tcp_target;
    if (on_socket && !tcp_target_valid(args, error)) {
        error = std::string(prefix) + " " + error;
        return nullptr;
    }
    auto t = std::make_unique<PrologixTransport>();
    t->prefix = prefix;
    t->link.stream.reopen_with(opener, args);
    t->link.lost_error = BusError::NO_INTERFACE;
    if (BusResult r = t->ready(); !r.ok() && !on_socket) {
        const std::string &why = t->link.stream.failure();
        error = std::string(prefix) + " " +
                (why.empty() ? args + ": the controller does not take commands" : why);
        return nullptr;
    }
    return t;
}

} // namespace

std::unique_ptr<Transport> open_prologix_transport(const std::string &args, std::string &error) {
    return open_prologix("prologix:", open_tty_target, args, error);
}

std::unique_ptr<Transport> open_prologix_tcp_transport(const std::string &args,
                                                       std::string &error) {
    return open_prologix("prologix-tcp:", open_tcp_target, args, error);
}

} // namespace instruments
