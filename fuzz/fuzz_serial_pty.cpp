// The handset's port on a pty (the station's --handset /dev/pts/N, as kvb-handset-sim and
// socat give it): what the other end sends, in pieces, the station's reads, writes and
// discards in between, and the other end hanging up. What the station reads is the other
// end's bytes in their order (a discard may drop some, none is made up); what it writes
// arrives whole while the other end is there; once the other end has hung up the port writes
// nowhere and never reopens another pty made under the name.
//
// Input: operations, each a byte and what it takes: 'w' N then N bytes (the other end
// writes), 'r' (the station reads what is pending), 's' N then N bytes (the station writes),
// 'd' (the station throws away what is pending), 'h' (the other end hangs up), 'o' (a new pty
// is made, perhaps under the same name).
#include "platform/serial.h"
#include "platform/serial_backends.h"
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int make_pty(std::string &path) {
    const int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (m < 0 || ::grantpt(m) != 0 || ::unlockpt(m) != 0 ||
        ::ptsname_r(m, name, sizeof name) != 0) {
        if (m >= 0) ::close(m);
        return -1;
    }
    path = name;
    return m;
}

// What the other end reads of the station's n bytes: all of them, or a time-out as the way
// out of a hang.
std::vector<uint8_t> read_master(int m, size_t n) {
    std::vector<uint8_t> got;
    while (got.size() < n) {
        pollfd p{m, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        uint8_t buf[512];
        const ssize_t r = ::read(m, buf, std::min(sizeof buf, n - got.size()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got.insert(got.end(), buf, buf + r);
    }
    return got;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    std::string path;
    int master = make_pty(path);
    if (master < 0) return 0;
    std::string error;
    std::unique_ptr<plat::SerialDevice> port = plat::open_termios_serial(path, error);
    if (!port) {
        ::close(master);
        return 0;
    }
    port->configure({.baud = 19200});
    std::vector<uint8_t> sent; // what the other end wrote, in order
    size_t matched = 0;        // how far the station's reads have come in it
    bool hung_up = false, other_pty = false;
    std::vector<int> others; // ptys made after the first
    // Reads what is pending: each byte the next one sent, or a later one (a discard dropped
    // some); none that the other end did not send.
    auto read_all = [&] {
        for (int b; (b = port->read_byte()) >= 0;) {
            while (matched < sent.size() && sent[matched] != (uint8_t)b) ++matched;
            if (matched == sent.size()) std::abort();
            ++matched;
        }
    };
    for (size_t i = 0; i < size;) {
        const uint8_t op = bytes[i++];
        if (op == 'w' || op == 's') {
            if (i >= size) break;
            const size_t want = bytes[i];
            ++i;
            const size_t n = std::min<size_t>(want, size - i);
            const uint8_t *data = bytes + i;
            i += n;
            if (op == 'w') {
                if (hung_up || n == 0) continue;
                if (::write(master, data, n) == (ssize_t)n) sent.insert(sent.end(), data, data + n);
            } else {
                const bool ok = port->write(data, n);
                if (hung_up && ok && n > 0 && !other_pty) std::abort(); // written to nothing
                if (!hung_up && n > 0) {
                    if (!ok) std::abort();
                    if (read_master(master, n) != std::vector<uint8_t>(data, data + n))
                        std::abort();
                }
            }
        } else if (op == 'r') {
            read_all();
        } else if (op == 'd') {
            port->discard_input();
        } else if (op == 'h' && !hung_up) {
            ::close(master);
            master = -1;
            hung_up = true;
            read_all(); // what was still on its way, then the hang-up
        } else if (op == 'o' && others.size() < 4) {
            std::string p;
            const int m = make_pty(p);
            if (m < 0) continue;
            others.push_back(m);
            if (p == path) other_pty = true; // the name came back for another pty
            // what the new pty's other end writes never reaches the port: more bytes than the
            // first end sent and the port has not read would be its
            static const uint8_t FILL[64] = {};
            if (hung_up && ::write(m, FILL, sizeof FILL) == (ssize_t)sizeof FILL) read_all();
        }
    }
    port.reset();
    if (master >= 0) ::close(master);
    for (int m : others) ::close(m);
    return 0;
}
