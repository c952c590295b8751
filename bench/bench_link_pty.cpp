// A transaction through a real pty against the kvb-handset-sim program. A pty moves bytes
// without the pacing of a 19200-baud line, so the time measured is what the station (and the
// simulator on the other end) adds to a transaction beyond its bytes' time on the wire; that
// wire time (10 bits a byte at 19200 baud) is reported as wire_ms. Goal: added time at most
// 1 ms per transaction.
#include "link/serial_port.h"
#include "link/transactions.h"
#include "platform/serial.h"
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct SimOnPty {
    pid_t pid = -1;
    std::unique_ptr<plat::SerialDevice> port;

    SimOnPty() {
        char self[4096] = {};
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        std::string dir = n > 0 ? std::string(self, (size_t)n) : std::string("./x");
        dir = dir.substr(0, dir.rfind('/'));
        std::string prog = dir + "/kvb-handset-sim";
        int out[2];
        if (pipe(out) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            execl(prog.c_str(), prog.c_str(), (char *)nullptr);
            _exit(127);
        }
        close(out[1]);
        std::string path;
        char c;
        pollfd p{out[0], POLLIN, 0};
        while (poll(&p, 1, 5000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') path.push_back(c);
        close(out[0]);
        std::string err;
        port = plat::open_serial(path, err);
        if (!port)
            std::fprintf(stderr, "cannot open the simulator's pty '%s': %s\n", path.c_str(),
                         err.c_str());
        plat::install_serial(port.get());
        BAUDSET(19200);
        COMPARM(0, 1, 8);
    }
    ~SimOnPty() {
        plat::install_serial(nullptr);
        port.reset();
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

void transaction(benchmark::State &state, unsigned char command, double wire_bytes) {
    SimOnPty sim;
    if (!sim.port) {
        state.SkipWithError("no simulator on a pty");
        return;
    }
    unsigned char updata[256];
    unsigned char zero = 0;
    for (auto _ : state) {
        unsigned char ok =
            MOBILUNUSEMSGGETDATACOM("", command, &zero, updata, command == 0x29 ? 1 : 0);
        if (!ok) {
            state.SkipWithError("the simulator did not answer");
            break;
        }
    }
    state.counters["wire_ms"] = wire_bytes * 10.0 / 19200.0 * 1000.0;
}

// verify: 5 bytes out, 6 back; battery ADC: 5 out, 7 back; RTC read: 6 out, 13 back.
void BM_VerifyOnPty(benchmark::State &s) {
    transaction(s, 0x01, 11);
}
void BM_BatteryAdcOnPty(benchmark::State &s) {
    transaction(s, 0x2C, 12);
}
void BM_RtcReadOnPty(benchmark::State &s) {
    transaction(s, 0x29, 19);
}

} // namespace

BENCHMARK(BM_VerifyOnPty)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BatteryAdcOnPty)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RtcReadOnPty)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_MAIN();
