// The station's platform set up for a fuzz target: virtual clock (a silent port times out at
// once), an in-memory handset port, and an operator who answers the file-name box with the
// name a target gives (none: the box is cancelled), presses the keys a target scripted and
// then Esc at every wait. The file dialogs answer without drawing, so a run costs the parsing
// and not the screen.
#pragma once
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/memory_serial.h"
#include "platform/serial.h"
#include "procedures/calfiles.h"
#include "screen/screen.h"
#include "ui/dialogs.h"
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <initializer_list>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace fuzzst {

inline std::string next_file_name;    // what the operator types into the next file-name box
inline std::deque<int> scripted_keys; // what the operator presses before Esc

inline int answer_name(const char *, char *b, int maxlen, int, int) {
    std::snprintf(b, (size_t)maxlen + 1, "%s", next_file_name.c_str());
    next_file_name.clear();
    return b[0] ? 1 : 0;
}
inline void answer_box(const char *, int, int, int) {}

// The scripted keys one at a time, then Esc at every wait.
struct Operator final : plat::KeySource {
    void pump(bool buffer_empty) override {
        if (!buffer_empty) return;
        int key = plat::KEY_ESC;
        if (!scripted_keys.empty()) {
            key = scripted_keys.front();
            scripted_keys.pop_front();
        }
        plat::key_buffer().push(key);
    }
};

// Keys an input can script: answers and moves of the boxes, editing keys and a few characters.
inline constexpr int KEY_CHOICES[] = {
    plat::KEY_ENTER,
    plat::KEY_ESC,
    plat::KEY_LEFT,
    plat::KEY_RIGHT,
    plat::KEY_UP,
    plat::KEY_DOWN,
    plat::KEY_PGUP,
    plat::KEY_PGDN,
    plat::KEY_HOME,
    plat::KEY_END,
    plat::KEY_INS,
    plat::KEY_DEL,
    plat::KEY_TAB,
    plat::KEY_BACKSPACE,
    '0',
    '1',
    '7',
    '9',
    'a',
    'Z',
    ' ',
    '-',
    '.',
    0xB0,
};
constexpr size_t MAX_SCRIPTED_KEYS = 31;

// Takes the operator's keys from the head of an input: a count byte (its low five bits), then
// one byte per key, chosen from KEY_CHOICES. Returns the number of bytes taken.
inline size_t take_keys(const uint8_t *bytes, size_t size) {
    if (size == 0) return 0;
    size_t n = std::min<size_t>(bytes[0] & MAX_SCRIPTED_KEYS, size - 1);
    for (size_t i = 0; i < n; ++i)
        scripted_keys.push_back(KEY_CHOICES[bytes[1 + i] % std::size(KEY_CHOICES)]);
    return 1 + n;
}

struct Station {
    plat::VirtualClock clock;
    plat::MemorySerial port;
    Operator op;

    Station() {
        plat::install_clock(&clock);
        plat::install_serial(&port);
        plat::install_key_source(&op);
        plat::install_event_pump(nullptr);
        plat::install_end_handler([](int) { std::abort(); }); // nothing here may end the program
        scr::reset_screen();
        AUTOBDFLAG = 1;
        calfile_dialogs = {answer_name, answer_box};
        install_calfile_hooks();
    }
    // Back to a quiet start. Called at the end of every input too, so that an input frees what
    // it allocated (the fuzzer checks for leaks after an input that did not).
    void reset() {
        port.rx = {};
        port.tx = {};
        next_file_name.clear();
        scripted_keys.clear();
        plat::key_buffer().flush();
        clock.delays.clear(); // ten million runs of delays would fill the memory
    }
};

// Where the fuzzer's report goes: the target's stderr as it was when the fuzzer started it.
// Taken at the target's initialisation, before the fuzzer closes the target's own stderr and
// stdout for the runs (-close_fd_mask).
inline int report_fd() {
    static const int fd = ::dup(2);
    return fd;
}

// Stops the target on trouble of its own (not a finding in the station's code), saying why in
// the fuzzer's report.
[[noreturn]] inline void fail(const std::string &why) {
    std::string text = "fuzz target: " + why;
    if (DIR *d = ::opendir("/proc/self/fd")) { // a descriptor the station leaks would show here
        long open_fds = -3;                    // ".", ".." and this listing's own
        while (::readdir(d)) ++open_fds;
        ::closedir(d);
        text += " (" + std::to_string(open_fds) + " descriptors open)";
    }
    text += "\n";
    const int fd = report_fd() >= 0 ? report_fd() : 2;
    if (::write(fd, text.data(), text.size()) < 0) {
        // nowhere left to say it; the abort below is the report
    }
    std::abort();
}

// A private working directory as the current directory, in memory where there is a tmpfs (a
// run costs the parsing, not the disk), removed with the files named at exit.
inline void enter_work_dir(const char *target, std::initializer_list<const char *> files) {
    static std::string dir;
    static std::vector<std::string> names;
    for (const char *base : {"/dev/shm", "/tmp"}) {
        std::string templ = std::string(base) + "/kvb-" + target + "-XXXXXX";
        if (mkdtemp(templ.data())) {
            dir = templ;
            break;
        }
    }
    if (dir.empty() || chdir(dir.c_str()) != 0)
        fail(std::string("no work directory for ") + target + ": " + std::strerror(errno));
    names.assign(files.begin(), files.end());
    (void)report_fd();
    std::atexit([] {
        for (const std::string &f : names) std::remove(f.c_str());
        if (chdir("/") == 0) rmdir(dir.c_str());
    });
}

// The input as a file.
inline void write_file(const char *name, const uint8_t *bytes, size_t size) {
    FILE *f = std::fopen(name, "wb");
    if (!f) fail(std::string("cannot open ") + name + " for writing: " + std::strerror(errno));
    if (size && std::fwrite(bytes, 1, size, f) != size)
        fail(std::string("cannot write ") + name + ": " + std::strerror(errno));
    if (std::fclose(f) != 0)
        fail(std::string("cannot write ") + name + ": " + std::strerror(errno));
}

} // namespace fuzzst
