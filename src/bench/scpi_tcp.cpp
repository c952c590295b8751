// A SCPI instrument on a raw socket (the LAN port of current supplies, usually 5025): each
// message ends with "\n", and so does each reply. There is no GPIB address on a socket: the one
// instrument at the other end answers every address.
#include "bench/bus_link.h"
#include "bench/transports.h"

namespace bench {

namespace {

struct ScpiTcpTransport final : Transport {
    std::string name() const override { return "scpi-tcp:" + link.stream.target(); }
    BusResult clear_interface() override {
        link.stream.discard_input();
        return bus_ok();
    }
    void set_timeout_ms(int ms) override { timeout_ = ms; }
    int timeout_ms() const override { return timeout_; }

    BusResult write(int, const std::string &text) override {
        link.stream.discard_input(); // a late answer to an earlier query is no answer now
        if (!link.stream.ensure_up()) return bus_fail(link.lost_error);
        return stream_result(link, link.stream.write_all(text + "\n", timeout_), (long)text.size());
    }

    BusResult read(int, size_t max, std::string &reply) override {
        if (!link.stream.ensure_up()) return bus_fail(link.lost_error);
        return read_reply(link, max, timeout_, reply);
    }

    BusResult go_to_local(int) override {
        return link.stream.ensure_up() ? bus_ok() : bus_fail(link.lost_error);
    }

    BusLink link;
    int timeout_ = DEFAULT_TIMEOUT_MS;
};

} // namespace

std::unique_ptr<Transport> open_scpi_tcp_transport(const std::string &args, std::string &error) {
    auto t = std::make_unique<ScpiTcpTransport>();
    t->link.stream.reopen_with(open_tcp_target, args);
    if (!t->link.stream.ensure_up()) {
        error = "scpi-tcp: " + t->link.stream.failure();
        return nullptr;
    }
    return t;
}

} // namespace bench
