// Handset bytes through the TCP serial device (`--handset tcp:HOST:PORT`): the station reads
// response packets (RECEIVE_NEXT_PACKET) and then every byte left until the line is quiet
// (READCOM) from a serial server played by the peer of fuzz_peer.h, which answers chunk by
// chunk, may hang up in the middle (a chunk of length 0) and take the station's next
// connection, and at the end either sends an empty line to every request or hangs up for good.
// What the device gave the station is checked against what the server sent: the same bytes in
// the same order, none lost and none twice (only a discard of the input may drop some).
//
// Input: one byte of choices (bits 0-1: how many packets are read, 1 to 4; bit 2: the peer hangs
// up for good when its chunks are used up; bit 3: a request packet is sent before each read, as
// a transaction does; bit 4: the input is discarded before each read, as CLEARCOM does), then
// the peer's chunks.
#include "fuzz_peer.h"
#include "fuzz_station.h"
#include "link/command_codes.h"
#include "link/commands.h"
#include "link/packet.h"
#include "link/serial_port.h"
#include "ui/msgtext.h"
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

namespace {

// The station's handset port: the TCP device, with every byte the station read from it kept.
struct Recording final : plat::SerialDevice {
    std::unique_ptr<plat::SerialDevice> tcp;
    std::string got;

    std::string name() const override { return tcp->name(); }
    void configure(const plat::LineFormat &fmt) override { tcp->configure(fmt); }
    bool write(const uint8_t *data, size_t n) override { return tcp->write(data, n); }
    int read_byte() override {
        const int b = tcp->read_byte();
        if (b >= 0) got += (char)b;
        return b;
    }
    bool readable() override { return tcp->readable(); }
    bool carrier() override { return tcp->carrier(); }
    int fd() const override { return tcp->fd(); }

  protected:
    void drop_input() override { tcp->discard_input(); }
};

// The peer's pump for a station on the virtual clock: while the peer has something to say the
// station's waits take one virtual millisecond at a time, so that it comes at once; when it has
// nothing more (its chunks used up, or no connection since the pump before last: the station
// did not connect again) a wait lets its whole time pass in one step, so a time-out costs
// nothing.
struct QuietPump final : plat::EventPump {
    fuzzst::Peer *peer = nullptr;
    int idle = 0; // pumps in a row without a connection

    void pump() override {
        peer->pump();
        idle = peer->connected() ? 0 : idle + 1;
    }
    int64_t max_block_ms() const override {
        return !peer->chunks_left() || (idle >= 2 && !peer->connected()) ? -1 : 0;
    }
};

fuzzst::Station *station;
fuzzst::Peer *peer;
QuietPump quiet;
Recording port;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    station = new fuzzst::Station;
    peer = new fuzzst::Peer;
    peer->empty_chunk_hangs_up = true;
    quiet.peer = peer;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    station->reset();
    if (size == 0) return 0;
    const uint8_t choices = bytes[0];
    const bool hang_up_at_end = choices & 4, requests = choices & 8, discards = choices & 16;

    // What the peer sends (the chunks' bytes in order), and how much of it comes before its
    // second hang-up in the middle: the station connects again at once only the first time.
    std::string sent;
    size_t hang_ups = 0, before_second = std::string::npos;
    for (size_t i = 1; i < size;) {
        const size_t n = std::min<size_t>(bytes[i], size - i - 1);
        if (bytes[i] == 0 && ++hang_ups == 2) before_second = sent.size();
        sent.append(reinterpret_cast<const char *>(bytes + i + 1), n);
        i += 1 + n;
    }

    // A run goes on over the connection of the last one, unless that one hung up, or this one
    // hangs up in the middle: then a new device (which connects again at once after its first
    // hang-up).
    const bool goes_on =
        peer->start(bytes + 1, size - 1,
                    hang_up_at_end ? fuzzst::Peer::AtEnd::HANG_UP : fuzzst::Peer::AtEnd::END_LINE);
    plat::install_serial(&port);
    if (!goes_on || hang_ups > 0 || !port.tcp || port.tcp->fd() < 0) {
        port.tcp.reset();
        std::string error;
        port.tcp = plat::open_serial("tcp:" + peer->target, error);
        if (!port.tcp) std::abort(); // the peer always listens at the start of a run
    } else {
        CLEARCOM(0); // what the last run left unread
    }
    port.got.clear();
    plat::install_event_pump(&quiet);
    quiet.idle = 0;

    auto data = std::make_unique<unsigned char[]>(RESPONSE_BUFFER_SIZE);
    size_t requests_sent = 0;
    const int reads = 1 + (choices & 3);
    for (int i = 0; i < reads; ++i) {
        if (requests) {
            SEND_PACKET(command_byte(HandsetCommand::VERIFY_HANDSET), nullptr, 0);
            ++requests_sent;
        }
        if (discards) CLEARCOM(0);
        unsigned char command = 0, length = 0, error = 0;
        MSG_BUFF[0] = 0;
        (void)RECEIVE_NEXT_PACKET(&command, &length, data.get(), &error,
                                  reinterpret_cast<unsigned char *>(MSG_BUFF));
    }
    // Whatever is left: more than the peer sent would be a fault of the device.
    for (size_t n = 0; n <= sent.size() + requests_sent + 1; ++n) {
        const int b = READCOM(0);
        if (b < 0 || b == READCOM_TIMEOUT) break;
    }
    plat::install_event_pump(nullptr);

    // The bytes sent, then an empty line for each request after the chunks were used up (the
    // first one unasked); cut at the second hang-up when the station could not connect again.
    const std::string &got = port.got;
    auto sent_then_lines = [&] {
        if (got.compare(0, sent.size(), sent) != 0 || got.size() < sent.size()) return false;
        const size_t lines = got.size() - sent.size();
        return std::all_of(got.begin() + (long)sent.size(), got.end(),
                           [](char c) { return c == '\n'; }) &&
               lines <= (hang_up_at_end ? 0 : requests_sent + 1);
    };
    if (!discards) {
        if (!sent_then_lines() && !(hang_ups >= 2 && got == sent.substr(0, before_second)))
            std::abort();
    } else { // whatever was dropped, the rest came in order
        const std::string all = sent + std::string(requests_sent + 1, '\n');
        size_t k = 0;
        for (char c : got) {
            while (k < all.size() && all[k] != c) ++k;
            if (k == all.size()) std::abort();
            ++k;
        }
    }

    plat::install_serial(&station->port);
    station->reset();
    return 0;
}
