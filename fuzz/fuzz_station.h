// The station's platform set up for a fuzz target: virtual clock (a silent port times out at
// once), an in-memory handset port, and an operator who answers the file-name box with the
// name a target gives (none: the box is cancelled) and every other box with Esc. The file
// dialogs answer without drawing, so a run costs the parsing and not the screen.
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
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzzst {

inline std::string next_file_name; // what the operator types into the next file-name box

inline int answer_name(const char *, char *b, int maxlen, int, int) {
    std::snprintf(b, (size_t)maxlen + 1, "%s", next_file_name.c_str());
    next_file_name.clear();
    return b[0] ? 1 : 0;
}
inline void answer_box(const char *, int, int, int) {}

// Any key the station waits for is Esc.
struct Operator final : plat::KeySource {
    void pump(bool buffer_empty) override {
        if (buffer_empty) plat::key_buffer().push(plat::KEY_ESC);
    }
};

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
        CALFILE_DIALOGS = {answer_name, answer_box};
        INSTALL_CALFILE_HOOKS();
    }
    // Back to a quiet start. Called at the end of every input too, so that an input frees what
    // it allocated (the fuzzer checks for leaks after an input that did not).
    void reset() {
        port.rx = {};
        port.tx = {};
        next_file_name.clear();
        plat::key_buffer().flush();
    }
};

} // namespace fuzzst
