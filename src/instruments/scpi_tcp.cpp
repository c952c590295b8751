// A SCPI instrument on a raw socket (the LAN port of current supplies, usually 5025): each
// message ends with "\n", and so does each reply. There is no GPIB address on a socket: the one
// instrument at the other end answers every address.
#include "instruments/bus_link.h"
#include "instruments/transports.h"

namespace instruments {

namespace {

struct ScpiTcpTransport final : Transport {
    std::string name() const override { return "scpi-tcp:" + link.stream.target(); }
    BusResult clear_interface() override {
        link.stream.discard_input();
        return bus_ok();
    }
    void set_timeout_ms(int ms) override { timeout_ = ms; }
    int timeout_ms() const override { return timeout_; }

    // A connection the instrument closed is made again (a restarted instrument); one that it
    // closes at once, or right after a write, is a failed call.
    BusResult write(int, const std::string &text) override {
        link.stream.discard_input(); // a late answer to an earlier query is no answer now
        BusResult r = connected();
        if (!r.ok()) return r;
        r = stream_result(link, link.stream.write_all(text + "\n", timeout_), (long)text.size());
        if (r.ok() && peer_has_closed(link)) return bus_fail(link.lost_error);
        return r;
    }

    BusResult read(int, size_t max, std::string &reply) override {
        BusResult r = connected();
        return r.ok() ? read_reply(link, max, timeout_, reply) : r;
    }

    BusResult go_to_local(int) override { return connected(); }

    // Up, or made now: a fresh connection that the instrument closes at once (it takes no
    // session now) fails the call.
    BusResult connected() {
        bool fresh = false;
        if (!link.stream.ensure_up(0, &fresh)) return bus_fail(link.lost_error);
        if (fresh && peer_has_closed(link, FRESH_CLOSE_LOOK_MS)) return bus_fail(link.lost_error);
        return bus_ok();
    }

    BusLink link;
    int timeout_ = DEFAULT_TIMEOUT_MS;
};

} // namespace

// An instrument that is switched off or unreachable is not an error here: every call fails as
// a GPIB call to a switched-off instrument does, and the next one tries to connect again.
std::unique_ptr<Transport> open_scpi_tcp_transport(const std::string &args, std::string &error) {
    if (!tcp_target_valid(args, error)) {
        error = "scpi-tcp: " + error;
        return nullptr;
    }
    auto t = std::make_unique<ScpiTcpTransport>();
    t->link.stream.reopen_with(open_tcp_target, args);
    t->link.stream.ensure_up(); // the first connection now, when the instrument is there
    return t;
}

} // namespace instruments
