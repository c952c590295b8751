// Bytes as kvb-handset-sim's command line: the input split at NUL bytes into at most 64
// arguments after the program name, parsed as the program parses its own. Whatever the
// arguments, the parse ends with exit code 0 (--help, --version) or 2 (a bad option, named on
// stderr), or gives a simulated handset that answers a request.
//
// The program's parser lives in its main file, which is compiled in here with its main
// renamed; its exits unwind back here (every header it uses is read first, so that only the
// program's own calls are renamed).
#include "fuzz_argv.h"
#include "platform/fd_io.h"
#include "platform/version.h"
#include "sim/handset.h"
#include "sim/replay.h"
#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {
struct Exited {
    int code;
};
} // namespace
namespace std {
[[noreturn]] void fuzz_exit(int code) {
    throw Exited{code};
}
} // namespace std
#define exit fuzz_exit
#define main kvb_handset_sim_main
#include "../src/sim/tool/kvb_handset_sim.cpp"
#undef main
#undef exit

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    FuzzArgv cl("kvb-handset-sim", bytes, size);

    Args a;
    try {
        a = parse_args(cl.argc(), cl.argv.data());
    } catch (const Exited &e) {
        if (e.code != 0 && e.code != 2) std::abort();
        return 0;
    }
    if (a.tcp_port < -1 || a.tcp_port > 65535) std::abort();
    sim::HandsetModel model(a.handset);
    for (uint8_t command : {0x01, 0x29, 0x2C, 0x24})
        (void)model.feed(sim::request_packet(command, {}));
    return 0;
}
