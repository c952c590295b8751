#include "station/devices.h"
#include "instruments/gpib.h"
#include "platform/events.h"
#include "platform/fd_io.h"
#include "platform/ioport.h"
#include "platform/keyboard.h"
#include "platform/serial.h"
#include "platform/speaker.h"
#include "platform/trace.h"
#include "platform/version.h"
#include "procedures/board_id.h"
#include "records/limits.h"
#include "screen/presenter.h"
#include "screen/screen.h"
#include "station/backends.h"
#include "station/first_start.h"
#include "station/options.h"
#include "station/records_setup.h"
#include "station/web_view.h"
#include "ui/menus.h"
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace station {

namespace {

std::unique_ptr<plat::SerialDevice> g_serial;
std::unique_ptr<plat::IoPorts> g_jig;
std::unique_ptr<plat::Speaker> g_speaker;
std::unique_ptr<plat::KeySource> g_keys;
std::unique_ptr<scr::Presenter> g_presenter;
// What open_display() opens, as the command line gave it.
struct DisplayChoice {
    std::string display;
    int scale = 1;
    std::string sound;
    bool script_keys = false;
    bool browser_keys = false; // the browser view takes keys (--http-control)
} g_display;
std::string g_snapshot;

volatile std::sig_atomic_t g_end_signal = 0;
volatile std::sig_atomic_t g_snapshot_signal = 0;
// A byte in this pipe wakes the wait when a signal comes: the flags are looked at in pump().
int g_signal_pipe[2] = {-1, -1};

void wake_the_wait() {
    const int saved = errno;
    if (g_signal_pipe[1] >= 0) {
        const char b = 1;
        [[maybe_unused]] ssize_t n = ::write(g_signal_pipe[1], &b, 1); // full: already awake
    }
    errno = saved;
}
void on_end_signal(int) {
    g_end_signal = 1;
    wake_the_wait();
}
void on_snapshot_signal(int) {
    g_snapshot_signal = 1;
    wake_the_wait();
}

void write_snapshot() {
    if (g_snapshot.empty()) return;
    std::string err;
    if (!scr::write_png(g_snapshot, err)) std::fprintf(stderr, "kvbstation: %s\n", err.c_str());
}

// The signals, handled from the wait when their pipe wakes it, outside the signal handler,
// where ending the program is safe.
void take_signals() {
    if (g_snapshot_signal) {
        g_snapshot_signal = 0;
        write_snapshot();
    }
    if (g_end_signal) plat::end_program(1);
}

void install_signals() {
    if (g_signal_pipe[0] < 0 && ::pipe2(g_signal_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        g_signal_pipe[0] = g_signal_pipe[1] = -1;
    if (g_signal_pipe[0] >= 0) {
        plat::watch_fd(g_signal_pipe[0], POLLIN, [](short) {
            char buf[64];
            while (::read(g_signal_pipe[0], buf, sizeof buf) > 0) {
            }
            take_signals();
        });
    } else {
        plat::add_wake_check(take_signals); // a signal still cuts a wait short (EINTR)
    }
    struct sigaction sa {};
    sa.sa_handler = on_end_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a signal cuts the current wait short
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sa.sa_handler = on_snapshot_signal;
    sigaction(SIGUSR1, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN); // a closed socket is a failed write, not the end
}

std::string absolute_path(const std::string &p) {
    std::error_code ec;
    std::filesystem::path a = std::filesystem::absolute(p, ec);
    return ec ? p : a.string();
}

// The snapshot is written at exit and on SIGUSR1: its directory is checked at start, as the
// files opened at start are.
bool snapshot_dir_usable(const std::string &path, std::string &err) {
    const std::string dir = std::filesystem::path(path).parent_path().string();
    struct stat st {};
    int e = 0;
    if (::stat(dir.c_str(), &st) != 0)
        e = errno;
    else if (!S_ISDIR(st.st_mode))
        e = ENOTDIR;
    else if (::access(dir.c_str(), W_OK) != 0)
        e = errno;
    else if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        e = EISDIR;
    if (e == 0) return true;
    err = "cannot write snapshot '" + path + "': " + std::strerror(e);
    return false;
}

// Warnings of the start wait until every option and device has been checked: a start refused
// with exit code 2 says one line, its reason.
std::vector<std::string> g_warnings;

void warn(const std::string &msg) {
    g_warnings.push_back(msg);
}

void tell_warnings() {
    for (const std::string &w : g_warnings)
        std::fprintf(stderr, "kvbstation: warning: %s\n", w.c_str());
    g_warnings.clear();
}

int fail(const std::string &msg) {
    unlock_records();
    g_warnings.clear();
    std::fprintf(stderr, "kvbstation: %s\n", msg.c_str());
    return 2;
}

// The limits the station runs, for the whole of its run: the file given, or limits.toml of the
// start directory when there is one, else the built-in set. A file that cannot be used refuses
// the start (nothing of it applied); one that is read is named on stderr with its set.
bool use_limits_file(const std::string &given, std::string &err) {
    struct stat st {};
    const std::string path =
        !given.empty() ? given
                       : (::stat(records::LIMITS_FILE, &st) == 0 ? records::LIMITS_FILE : "");
    if (path.empty()) return true;
    records::LimitSet set;
    if (!records::read_limits_file(path, set, err)) return false;
    records::install_limits(set);
    std::fprintf(stderr, "kvbstation: limits '%s' revision %s (set %s) from %s\n", set.name.c_str(),
                 set.revision.c_str(), records::limits_id().substr(0, 12).c_str(), path.c_str());
    return true;
}

bool device_missing(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// A USB serial adapter may come up after the station (late at boot, unplugged at the moment):
// a device path that is not there yet is waited for, with one line saying so, and the station
// starts as usual once it is there. Only an absolute path is waited for: a relative name, or a
// path that is there but is no serial device, is the option's own fault (exit code 2). SIGINT
// and SIGTERM end the wait as they end a process that has not started yet.
// True when it waited.
bool wait_for_handset_device(const std::string &path) {
    if (path.empty() || path[0] != '/' || !device_missing(path)) return false;
    std::fprintf(stderr, "kvbstation: waiting for handset device %s ...\n", path.c_str());
    while (device_missing(path)) ::poll(nullptr, 0, 200);
    return true;
}

// A device that has just appeared may still be having its group and mode set by udev: a
// refused open is tried again for a short while before it is the station's failure.
std::unique_ptr<plat::SerialDevice> open_appeared_handset_port(const std::string &given,
                                                               std::string &err) {
    std::unique_ptr<plat::SerialDevice> dev = open_handset_port(given, err);
    for (int tries = 0; !dev && tries < 20; ++tries) {
        ::poll(nullptr, 0, 100);
        dev = open_handset_port(given, err);
    }
    return dev;
}

} // namespace

int open_devices(int argc, char **argv) {
    // A file-size limit (ulimit -f) fails the write that passes it (EFBIG), which every writer
    // reports as a full disk, instead of ending the station without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    Options opt;
    std::string err;
    if (!parse_options(argc, argv, opt, err)) {
        std::fprintf(stderr, "kvbstation: %s (see --help)\n", err.c_str());
        return 2;
    }
    if (opt.help) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    if (opt.version) {
        std::puts("kvbstation " KVB_VERSION " (KVB-Z730 B'd Test PGM Ver " KVB_VERSION ")");
        return 0;
    }
    // Files named on the command line are relative to where the station was started, not to
    // its start directory.
    for (std::string *path : {&opt.keys, &opt.screen_log, &opt.snapshot, &opt.trace, &opt.limits})
        if (!path->empty()) *path = absolute_path(*path);
    if (!configure_records(opt.records, opt.station_id, opt.pc, opt.socket, err)) return fail(err);
    board_id_prompt = opt.board_id == "prompt";
    if (!opt.dir.empty() && ::chdir(opt.dir.c_str()) != 0)
        return fail("cannot use start directory '" + opt.dir + "': " + std::strerror(errno));
    if (!lock_records(err)) return fail(err);
    if (!use_limits_file(opt.limits, err)) return fail(err);

    if (!opt.trace.empty() && !plat::open_trace(opt.trace, err)) return fail(err);
    if (opt.demo) use_demo_defaults();

    g_serial = wait_for_handset_device(opt.handset) ? open_appeared_handset_port(opt.handset, err)
                                                    : open_handset_port(opt.handset, err);
    if (!g_serial) return fail(err);
    plat::install_serial(g_serial.get());

    instruments::use_supply_address(opt.supply_address);
    if (!select_bus(opt.bus, err)) {
        if (opt.bus_given) return fail(err);
        // The default bus may be absent on a station that runs without the power supply; the
        // supply calls then fail and are reported as the station reports any GPIB failure.
        warn(err);
    }

    g_jig = open_jig_ports(opt.jig, err);
    if (!g_jig) return fail(err);
    plat::install_ioports(g_jig.get());

    if (!opt.keys.empty()) {
        g_keys = plat::open_key_script(opt.keys, err);
        if (!g_keys) return fail(err);
        plat::install_key_source(g_keys.get());
    }

    g_display = {opt.display, opt.scale, opt.sound, !opt.keys.empty(),
                 !opt.http_control.empty()}; // opened by open_display

    if (!opt.screen_log.empty()) {
        scr::set_screen_log(opt.screen_log.c_str());
        if (!scr::screen_log_open())
            return fail("cannot open screen log '" + opt.screen_log + "': " + std::strerror(errno));
    }
    if (!opt.snapshot.empty() && !snapshot_dir_usable(opt.snapshot, err)) return fail(err);
    g_snapshot = opt.snapshot;
    if (!start_web_view(opt, !opt.keys.empty(), err)) return fail(err);

    provide_help_file();
    install_signals();
    // The line server's row tells what the station is doing: sent when the menu item running
    // changed (its sender keeps the row alive on its own timer).
    plat::add_wake_check([] { announce_station(running_menu_item()); });
    plat::add_end_action([] {
        plat::speaker().nosound();
        write_snapshot();
        stop_web_view();
        if (g_presenter) g_presenter->close();
        plat::close_trace();
        std::fflush(stdout);
    });
    return -1;
}

int open_display() {
    std::string err;
    const bool display_given = !g_display.display.empty();
    std::string display =
        display_given ? g_display.display : (scr::display_available() ? "sdl" : "headless");
    g_presenter = scr::open_presenter(display, g_display.scale, err);
    if (!g_presenter && display_given) return fail(err);
    if (!g_presenter) {
        warn(err + "; running headless");
        display = "headless";
        g_presenter = scr::open_presenter(display, 1, err);
    }
    if (g_display.script_keys) g_presenter->accept_keys(false); // keys come only from the script
    plat::install_event_pump(g_presenter.get());                // the window's events, its repaints
    // Started where no display is (over ssh, as a service) and given no other way to type: it
    // would wait at its first question with nothing said.
    if (!display_given && display == "headless" && !g_display.script_keys &&
        !g_display.browser_keys)
        std::fprintf(stderr, "kvbstation: no display: running headless; keys come only from a key "
                             "script (--keys) or the browser view (--http with --http-control)\n");

    const bool sound_given = !g_display.sound.empty();
    std::string sound = sound_given ? g_display.sound : (display == "sdl" ? "sdl" : "none");
    g_speaker = plat::open_speaker(sound, err);
    if (!g_speaker && sound_given) return fail(err);
    if (!g_speaker) {
        warn(err + "; no sound");
        g_speaker = plat::open_speaker("none", err);
    }
    plat::install_speaker(g_speaker.get());
    tell_warnings();
    return -1;
}

} // namespace station
