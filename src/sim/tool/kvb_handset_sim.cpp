// kvb-handset-sim: the simulated handset as a program of its own, on a new pty or a TCP port,
// so that the station can be run against it through its real serial backends.
//
// On a pty it prints the pty's path on stdout (one line) and serves it until SIGTERM/SIGINT.
// With --tcp PORT it prints "tcp:ADDRESS:PORT" (the station's --handset value) and serves one
// connection at a time; the handset keeps what was stored in it across connections.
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

const char USAGE[] =
    "usage: kvb-handset-sim [options]\n"
    "Runs the simulated handset on a new pty (its path is printed on stdout) or a TCP port.\n"
    "\n"
    "  --tcp PORT           listen on TCP PORT instead (0: any free port); prints\n"
    "                       tcp:ADDRESS:PORT and serves one connection at a time\n"
    "  --bind ADDRESS       IPv4 address to listen on with --tcp (default 127.0.0.1)\n"
    "  --volts V            supply voltage the handset assumes, and its ADC reads at (default\n"
    "                       3.8; the ADC then reads at 3.3, 3.5, 4.2 V in turn, as a board\n"
    "                       test sets them)\n"
    "  --adc V=N            battery ADC reading N at V volts; readings between the points\n"
    "                       are interpolated (default 3.3=160 3.5=200 4.2=60); repeatable\n"
    "  --adc-fixed N        every battery ADC reading is N\n"
    "  --adc-sequence N,..  the readings are these, one per request, in turn and over again\n"
    "  --silent [CMD[@N]]   never answer CMD (every command without CMD); with @N,\n"
    "                       answer its first N-1 requests and none from the Nth on\n"
    "  --bad-checksum [CMD[@N]]\n"
    "                       answer CMD with a wrong checksum (from its Nth request)\n"
    "  --stray [CMD[@N]]    send a stray byte before the answer to CMD (from its Nth)\n"
    "  --error CMD=CODE     answer CMD with error CODE (CMD may be 'all')\n"
    "  --rtc-drift S        the clock reads back S seconds ahead of what was set\n"
    "  --eeprom-size SEL=N  READ EEPROM_OFFSET reports size N for item selector SEL\n"
    "  --replay SOURCE      play the handset's side of a recorded run: SOURCE is a trace\n"
    "                       file, records.db:UUID, or a connection string and a UUID\n"
    "                       (CONNINFO:UUID, or the UUID as the next argument); each\n"
    "                       request gets the run's answer with its recorded delay, one\n"
    "                       the run did not have is told on stderr and simulated\n"
    "  --fast               with --replay: answer at once, without the recorded delays\n"
    "  --verbose            log every request and answer on stderr\n"
    "  --help               this text\n"
    "  --version            the program's version\n"
    "\n"
    "CMD and CODE are numbers such as 0x2C or 44. Ends on SIGTERM or SIGINT.\n";

// The handler stores this one flag and nothing else, volatile sig_atomic_t being a type a handler
// may write; the serving loops test it before each wait.
volatile sig_atomic_t g_stop = 0;
void on_signal(int) {
    g_stop = 1;
}

struct Args {
    sim::HandsetOptions handset;
    // -1 stands for a pty; 0 cannot, since it asks for any free port.
    int tcp_port = -1;
    std::string bind = "127.0.0.1";
    bool verbose = false;
    bool adc_given = false; // the first --adc replaces the default curve
    std::string replay;     // the run whose handset is played
    bool fast = false;
};

[[noreturn]] void usage_error(const std::string &msg) {
    std::fprintf(stderr, "kvb-handset-sim: %s (see --help)\n", msg.c_str());
    std::exit(2);
}

bool is_uuid(const std::string &s) {
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !std::isxdigit((unsigned char)s[i])) return false;
    }
    return true;
}

// "0x2C" (hex) or "44" (decimal) within lo..hi.
bool parse_int(const std::string &s, long lo, long hi, long &v) {
    if (s.empty()) return false;
    // The base is given explicitly rather than left to strtol, so "010" is ten, not octal eight.
    // "0x" alone is too short to count as hex and fails at the x.
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    char *end = nullptr;
    // strtol clamps an overflowing number and tells it through errno, which it does not clear on
    // success.
    errno = 0;
    v = std::strtol(s.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    return errno == 0 && end != s.c_str() + (hex ? 2 : 0) && *end == '\0' && v >= lo && v <= hi;
}

long need_int(const std::string &opt, const std::string &s, long lo, long hi) {
    long v = 0;
    if (!parse_int(s, lo, hi, v))
        usage_error(opt + ": '" + s + "' is not a number from " + std::to_string(lo) + " to " +
                    std::to_string(hi));
    return v;
}

double need_volts(const std::string &opt, const std::string &s) {
    char *end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    // The range test is negated as a whole so that a NaN, for which both comparisons are false, is
    // refused as well.
    if (s.empty() || *end != '\0' || !(v >= 0.0 && v <= 30.0))
        usage_error(opt + ": '" + s + "' is not a voltage");
    return v;
}

// A fault option with an optional command after it: --silent, --silent 0x2C, and the command's
// request it begins at: --silent 0x2C@2 (the first answered, the fault from the second on).
sim::HandsetFault &fault_for(Args &a, int argc, char **argv, int &i) {
    int key = sim::ALL_COMMANDS;
    long cmd = 0, from = 0; // 0: no @N given
    // The next argument belongs to the option if its part before '@' is a number from 0 to 255;
    // otherwise it is left for parse_args(). "--silent 0x2C@2" gives cmd 44 and from 2, while in
    // "--silent --tcp 0" the word --tcp is no number and the fault is for every command.
    if (i + 1 < argc) {
        const std::string next = argv[i + 1];
        const size_t at = next.find('@');
        if (parse_int(next.substr(0, at), 0, 255, cmd)) {
            if (at != std::string::npos) from = need_int(argv[i], next.substr(at + 1), 1, 1000000);
            key = (int)cmd;
            // i is parse_args()'s own loop counter, so this makes it skip the argument used here.
            ++i;
        }
    }
    // one entry per command: its faults begin together, at the request last named
    sim::HandsetFault &f = a.handset.faults[key];
    // Without @N an earlier start for the same command stays: "--silent 0x2C@3 --stray 0x2C" has
    // both begin at the third request.
    if (from > 0) f.from = (int)from;
    return f;
}

// --adc V=N: the curve's reading at V (the first one given replaces the built-in curve).
void add_adc_point(Args &a, const std::string &opt, const std::string &v) {
    const size_t eq = v.find('=');
    if (eq == std::string::npos) usage_error(opt + ": expected V=N, got '" + v + "'");
    const double volts = need_volts(opt, v.substr(0, eq));
    const int reading = (int)need_int(opt, v.substr(eq + 1), 0, 255);
    auto &curve = a.handset.adc_curve;
    // Clears the built-in curve once; adc_given keeps the points given afterwards. "--adc 3.3=100
    // --adc 4.2=50 --adc 3.3=120" ends as 3.3=120 and 4.2=50.
    if (!a.adc_given) curve.clear();
    a.adc_given = true;
    auto same = std::find_if(curve.begin(), curve.end(),
                             [&](const sim::AdcPoint &p) { return p.volts == volts; });
    if (same != curve.end())
        same->reading = reading;
    else
        curve.push_back({volts, reading});
}

// --adc-sequence N,N,...: readings the ADC gives one after another (each option's go after the
// last one's).
std::vector<int> adc_sequence(const std::string &opt, const std::string &v) {
    std::vector<int> seq;
    size_t start = 0;
    // With <= a closing comma yields an empty last piece, which need_int() refuses: "10,20," ends
    // the program with a message.
    while (start <= v.size()) {
        size_t comma = v.find(',', start);
        if (comma == std::string::npos) comma = v.size();
        seq.push_back((int)need_int(opt, v.substr(start, comma - start), 0, 255));
        start = comma + 1;
    }
    return seq;
}

// One pass from left to right, in which i also moves over the values. --help and --version leave
// at once, so a bad option before them is still reported and one after them is not seen.
Args parse_args(int argc, char **argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage_error(opt + " needs a value");
            return argv[++i];
        };
        if (opt == "--help" || opt == "-h") {
            std::fputs(USAGE, stdout);
            std::exit(0);
        } else if (opt == "--version") {
            std::puts("kvb-handset-sim " KVB_VERSION);
            std::exit(0);
        } else if (opt == "--tcp") {
            a.tcp_port = (int)need_int(opt, value(), 0, 65535);
        } else if (opt == "--bind") {
            a.bind = value();
        } else if (opt == "--volts") {
            a.handset.fixed_volts = need_volts(opt, value());
        } else if (opt == "--adc") {
            add_adc_point(a, opt, value());
        } else if (opt == "--adc-fixed") {
            a.handset.adc_fixed = (int)need_int(opt, value(), 0, 255);
        } else if (opt == "--adc-sequence") {
            for (int reading : adc_sequence(opt, value()))
                a.handset.adc_sequence.push_back(reading);
        } else if (opt == "--silent") {
            fault_for(a, argc, argv, i).silent = true;
        } else if (opt == "--bad-checksum") {
            fault_for(a, argc, argv, i).bad_checksum = true;
        } else if (opt == "--stray") {
            fault_for(a, argc, argv, i).stray = true;
        } else if (opt == "--error") {
            const std::string v = value();
            const size_t eq = v.find('=');
            if (eq == std::string::npos) usage_error(opt + ": expected CMD=CODE, got '" + v + "'");
            const std::string cmd = v.substr(0, eq);
            const int key = cmd == "all" ? sim::ALL_COMMANDS : (int)need_int(opt, cmd, 0, 255);
            a.handset.faults[key].error = (int)need_int(opt, v.substr(eq + 1), 0, 255);
        } else if (opt == "--rtc-drift") {
            a.handset.rtc_drift_s = need_int(opt, value(), -4000000000L, 4000000000L);
        } else if (opt == "--eeprom-size") {
            const std::string v = value();
            const size_t eq = v.find('=');
            if (eq == std::string::npos) usage_error(opt + ": expected SEL=N, got '" + v + "'");
            a.handset.eeprom_item_size[(int)need_int(opt, v.substr(0, eq), 0, 255)] =
                (int)need_int(opt, v.substr(eq + 1), 0, 65535);
        } else if (opt == "--replay") {
            // A UUID in the next argument is joined on with a space, one of the two separators
            // replay_trace() looks for in front of it.
            a.replay = value();
            // "CONNINFO UUID" given as two arguments
            if (i + 1 < argc && is_uuid(argv[i + 1])) a.replay += std::string(" ") + argv[++i];
        } else if (opt == "--fast") {
            a.fast = true;
        } else if (opt == "--verbose" || opt == "-v") {
            a.verbose = true;
        } else {
            usage_error("unknown option '" + opt + "'");
        }
    }
    sim::standalone_defaults(a.handset);
    return a;
}

// Goes to stderr because stdout carries the path or address that a caller reads.
void log_bytes(const char *dir, const uint8_t *data, size_t n) {
    std::fprintf(stderr, "%s", dir);
    for (size_t i = 0; i < n; ++i) std::fprintf(stderr, " %02x", data[i]);
    std::fputc('\n', stderr);
}

// Waits for input on fd (SIGTERM/SIGINT are let through only here). False when the program
// is to end.
bool wait_readable(int fd, const sigset_t &waitmask) {
    // True means that fd has something to tell, be it input, a hang-up or an error; the call that
    // follows finds out which. A failed poll counts as a request to end.
    for (;;) {
        if (g_stop) return false;
        pollfd p{fd, POLLIN, 0};
        // ppoll() lets the signals in and waits as one step. A signal that came just after the
        // g_stop test stays pending until here, interrupts the wait with EINTR, and the next turn
        // sees the flag.
        int r = ::ppoll(&p, 1, nullptr, &waitmask);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            std::fprintf(stderr, "kvb-handset-sim: poll: %s\n", std::strerror(errno));
            return false;
        }
        return true;
    }
}

// A steady clock, so that setting the wall clock does not shift the recorded delays. The times
// handed to the replay all have to come from here, as they are compared with one another.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The run's trace lines. A run in a records database is read by kvb-records (beside this
// program, or on the PATH): the records are a layer above the simulated equipment.
std::string replay_trace(const std::string &source) {
    std::string db, uuid;
    // 38 is the least a database source can have: one character, a separator and the 36 of the
    // UUID. "records.db:" and a UUID make 47, so at is 11 and db becomes "records.db". A UUID on
    // its own leaves at 0 and is opened as a file.
    const size_t at = source.size() >= 38 ? source.size() - 36 : 0;
    if (at && (source[at - 1] == ':' || source[at - 1] == ' ') && is_uuid(source.substr(at))) {
        db = source.substr(0, at - 1);
        uuid = source.substr(at);
    }
    if (db.empty()) {
        std::ifstream in(source, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "kvb-handset-sim: cannot read the replay's trace '%s': %s\n",
                         source.c_str(), std::strerror(errno));
            std::exit(2);
        }
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }
    char self[4096];
    // readlink() does not end the text with a zero, hence the byte kept free for it.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string tool = "kvb-records";
    if (n > 0) {
        self[n] = 0;
        std::string dir(self);
        dir = dir.substr(0, dir.rfind('/') + 1);
        if (::access((dir + "kvb-records").c_str(), X_OK) == 0) tool = dir + "kvb-records";
    }
    int out[2];
    // Both ends close at the exec; the copy dup2() makes on descriptor 1 does not carry the flag
    // and stays open for the tool's output.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "kvb-handset-sim: pipe: %s\n", std::strerror(errno));
        std::exit(1);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        const char *args[] = {tool.c_str(), "--db", db.c_str(), "trace", uuid.c_str(), nullptr};
        ::execvp(args[0], const_cast<char *const *>(args));
        // Reached when the exec failed. _exit() ends the child without running the parent's exit
        // handlers or flushing its copied stdio buffers, and status 127 fails the parent's check
        // below.
        std::fprintf(stderr, "kvb-handset-sim: cannot run %s: %s\n", tool.c_str(),
                     std::strerror(errno));
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent had to close its own write end first, or read() would not report the end of the
    // output. The pipe is emptied before waitpid(), since a tool with more output than the pipe
    // holds would otherwise wait for a reader while this waits for it to exit.
    std::string trace;
    char buf[65536];
    ssize_t r;
    while ((r = ::read(out[0], buf, sizeof buf)) > 0 || (r < 0 && errno == EINTR))
        if (r > 0) trace.append(buf, (size_t)r);
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Covers a failed fork, for which the read above met the end at once, and a tool that was
    // killed or reported an error. Whatever text had arrived is dropped, so a run is not played
    // from part of its trace.
    if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "kvb-handset-sim: the run's exchange could not be read (%s)\n",
                     source.c_str());
        std::exit(2);
    }
    return trace;
}

// Set in main() when a run is replayed, and serve() then takes the other path. Being global, it
// keeps its place in the run from one connection to the next.
std::unique_ptr<sim::ReplayHandset> g_replay;

// CLOSED: this user of the port is gone and the next may come. STOP: the program is to end.
enum class Served { CLOSED, STOP };

// Writes what the replayed handset has due now.
bool send_due(int fd, const Args &a) {
    std::vector<uint8_t> out = g_replay->due(now_ms());
    if (out.empty()) return true;
    if (a.verbose) log_bytes("tx", out.data(), out.size());
    int err = 0;
    if (!plat::write_all(fd, out.data(), out.size(), 5000, err)) {
        std::fprintf(stderr, "kvb-handset-sim: write: %s\n", std::strerror(err));
        // A time-out means that the other side is connected but not reading; the write is given up
        // and the connection goes on. Other errors end it.
        return err == ETIMEDOUT;
    }
    return true;
}

// The replayed handset: answers when they fall due, between the station's bytes.
Served serve_replay(int fd, const Args &a, const sigset_t &waitmask) {
    uint8_t buf[512];
    for (;;) {
        if (g_stop) return Served::STOP;
        if (!send_due(fd, a)) return Served::CLOSED;
        const int64_t next = g_replay->next_due_ms();
        timespec ts{}, *timeout = nullptr;
        if (next >= 0) {
            // A byte may have fallen due since send_due(), and ppoll() refuses a negative time,
            // hence the floor at 0. A wait of 1250 ms becomes 1 s and 250000000 ns.
            const int64_t wait = std::max<int64_t>(0, next - now_ms());
            ts.tv_sec = wait / 1000;
            ts.tv_nsec = (wait % 1000) * 1000000;
            timeout = &ts;
        }
        pollfd p{fd, POLLIN, 0};
        const int r = ::ppoll(&p, 1, timeout, &waitmask);
        if (r < 0 && errno == EINTR) continue;
        // 0 is the time-out: a byte is due, and the top of the loop sends it.
        if (r <= 0) continue;
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (got <= 0) return Served::CLOSED;
        if (a.verbose) log_bytes("rx", buf, (size_t)got);
        g_replay->feed(buf, (size_t)got, now_ms());
    }
}

// Feeds what arrives on fd to the handset and writes its answers back.
Served serve(int fd, sim::HandsetModel &model, const Args &a, const sigset_t &waitmask) {
    if (g_replay) return serve_replay(fd, a, waitmask);
    uint8_t buf[512];
    for (;;) {
        // wait_readable() also gives false after a poll error, which so ends the program and not
        // just this connection.
        if (!wait_readable(fd, waitmask)) return Served::STOP;
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (r <= 0) return Served::CLOSED;
        if (a.verbose) log_bytes("rx", buf, (size_t)r);
        std::vector<uint8_t> answer = model.feed(buf, (size_t)r);
        if (answer.empty()) continue;
        if (a.verbose) log_bytes("tx", answer.data(), answer.size());
        int err = 0;
        if (!plat::write_all(fd, answer.data(), answer.size(), 5000, err)) {
            std::fprintf(stderr, "kvb-handset-sim: write: %s\n", std::strerror(err));
            if (err != ETIMEDOUT) return Served::CLOSED;
        }
    }
}

int run_pty(sim::HandsetModel &model, const Args &a, const sigset_t &waitmask) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char path[128];
    // grantpt() and unlockpt() must come before the slave can be opened; the chain stops at the
    // first failure, so errno is that call's.
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, path, sizeof path) != 0) {
        std::fprintf(stderr, "kvb-handset-sim: cannot make a pty: %s\n", std::strerror(errno));
        return 1;
    }
    // Holding the slave open keeps the master from seeing a hang-up between two users of the
    // port; raw mode from the start, so that nothing is echoed or translated.
    int slave = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (slave < 0 || ::tcgetattr(slave, &t) != 0) {
        std::fprintf(stderr, "kvb-handset-sim: cannot open %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, B19200);
    ::cfsetospeed(&t, B19200);
    ::tcsetattr(slave, TCSANOW, &t);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // Printed once the port is in raw mode, since a reader may open the path as soon as it sees
    // it. The flush matters when stdout is a pipe, where the line would otherwise stay in the
    // buffer.
    std::printf("%s\n", path);
    std::fflush(stdout);
    while (serve(master, model, a, waitmask) == Served::CLOSED && !g_stop) {
        // The master does not close while the slave is held; a read error is not retried fast.
        ::usleep(100000);
    }
    ::close(slave);
    ::close(master);
    return 0;
}

int run_tcp(sim::HandsetModel &model, const Args &a, const sigset_t &waitmask) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)a.tcp_port);
    if (::inet_pton(AF_INET, a.bind.c_str(), &sa.sin_addr) != 1) {
        std::fprintf(stderr, "kvb-handset-sim: --bind: '%s' is not an IPv4 address\n",
                     a.bind.c_str());
        return 2;
    }
    int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets a restarted program take the port again while connections of the last one are still in
    // TIME_WAIT.
    int one = 1;
    ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t len = sizeof sa;
    // getsockname() writes the port really bound back into sa, which matters for --tcp 0: the line
    // printed below then shows the port the system chose. Clients that come while one is being
    // served wait in the queue of listen().
    if (ls < 0 || ::bind(ls, (sockaddr *)&sa, sizeof sa) != 0 || ::listen(ls, 4) != 0 ||
        ::getsockname(ls, (sockaddr *)&sa, &len) != 0) {
        std::fprintf(stderr, "kvb-handset-sim: cannot listen on %s:%d: %s\n", a.bind.c_str(),
                     a.tcp_port, std::strerror(errno));
        return 1;
    }
    std::printf("tcp:%s:%u\n", a.bind.c_str(), (unsigned)ntohs(sa.sin_port));
    std::fflush(stdout);
    while (wait_readable(ls, waitmask)) {
        int c = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0) continue;
        if (a.verbose) std::fprintf(stderr, "connected\n");
        // Each connection gets the same model, which is how stored data lasts between them.
        Served how = serve(c, model, a, waitmask);
        ::close(c);
        if (a.verbose) std::fprintf(stderr, "disconnected\n");
        if (how == Served::STOP) break;
    }
    ::close(ls);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    Args a = parse_args(argc, argv);

    // SIGTERM and SIGINT are blocked except inside ppoll(), so none is lost between the check
    // of the stop flag and the wait.
    struct sigaction act {};
    // The handler has to be in place before the signals are let through. SIGPIPE is ignored below
    // so that writing to a closed connection fails with an error instead of ending the program.
    act.sa_handler = on_signal;
    sigemptyset(&act.sa_mask);
    ::sigaction(SIGTERM, &act, nullptr);
    ::sigaction(SIGINT, &act, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t block, waitmask;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGINT);
    ::sigprocmask(SIG_BLOCK, &block, &waitmask);
    // waitmask starts as the mask the program was started with; taking both signals out lets them
    // through in ppoll() even if the caller had them blocked.
    sigdelset(&waitmask, SIGTERM);
    sigdelset(&waitmask, SIGINT);

    if (a.fast && a.replay.empty()) usage_error("--fast goes with --replay");
    if (!a.replay.empty()) {
        const std::string trace = replay_trace(a.replay);
        // Read here to check the trace and give the reason if it is bad; the events are not used
        // further, and the replay gets the text itself.
        std::vector<sim::TraceEvent> events;
        std::string why;
        if (!sim::read_trace(trace, events, why)) {
            std::fprintf(stderr, "kvb-handset-sim: the replay's trace '%s': %s\n", a.replay.c_str(),
                         why.c_str());
            return 2;
        }
        g_replay = std::make_unique<sim::ReplayHandset>(trace, a.fast, now_ms(),
                                                        sim::stderr_report("kvb-handset-sim"));
    }
    // Made for a replay too, where serve() leaves it unused.
    sim::HandsetModel model(a.handset);
    return a.tcp_port >= 0 ? run_tcp(model, a, waitmask) : run_pty(model, a, waitmask);
}
