/*
 * Turns the command line into an Options record and builds the help text. parse_options looks
 * names up in VALUE_OPTIONS and stores text values straight into the record, while the three
 * numeric options wait as text until the loop ends. Then the --demo defaults fill what was not
 * given, and check_values has the last word on numbers and fixed choices. The usage text is
 * written separately from the table, so a new option needs an entry in both.
 */
#include "station/options.h"
#include "platform/speaker.h"
#include "records/record.h"
#include "screen/presenter.h"
#include "station/backends.h"
#include <cstdlib>
#include <cstring>

namespace station {

namespace {
// The demo's supply: the bench draws 1.5 mA through the jig before the handset is inserted, so
// the sleep-current test has a baseline to take away.
constexpr const char *DEMO_BUS = "sim:baseline=0.0015";

// Ties an option name to the Options member it fills, through a pointer to member. A row sets
// either field or list; when list is set, parse_options does not touch field, which may then be
// null.
struct ValueOption {
    const char *name;
    std::string Options::*field;
    std::vector<std::string> Options::*list = nullptr; // an option that may be given again
};
// Names must match whole; there are no abbreviations. --scale, --supply-address and --socket are
// absent because their values are numbers and need a range check before they are stored.
const ValueOption VALUE_OPTIONS[] = {
    {"--dir", &Options::dir},
    {"--handset", &Options::handset},
    {"--bus", &Options::bus},
    {"--jig", &Options::jig},
    {"--display", &Options::display},
    {"--keys", &Options::keys},
    {"--screen-log", &Options::screen_log},
    {"--snapshot", &Options::snapshot},
    {"--sound", &Options::sound},
    {"--trace", &Options::trace},
    {"--records", &Options::records},
    {"--station-id", &Options::station_id},
    {"--pc", &Options::pc},
    {"--http", &Options::http},
    {"--http-control", &Options::http_control},
    {"--http-host", nullptr, &Options::http_hosts},
    {"--board-id", &Options::board_id},
    {"--limits", &Options::limits},
};
// One option of the usage text: the option and its value in a column of 22, then what it is,
// wrapped into lines of at most 95 characters; an option too long for its column has its text
// on the lines below it.
void usage_line(std::string &out, const std::string &option, const std::string &text) {
    constexpr size_t COLUMN = 22, WIDTH = 95;
    if (text.empty()) {
        out += "  " + option + "\n";
        return;
    }
    // Two leading blanks, the column of 22 and one more blank put the text at offset 25.
    const size_t indent = COLUMN + 3;
    std::string line = "  " + option;
    // two blanks at least after the option, else the text starts on the next line, as man pages
    // show it
    if (line.size() + 2 <= indent) {
        line += std::string(indent - line.size(), ' ');
    } else {
        out += line + "\n";
        line = std::string(indent, ' ');
    }
    size_t start = 0;
    bool first_word = true;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        // The 1 is the blank before the word. The first word is exempt, so a word too long for the
        // width never leaves an empty line before it; words are not split.
        if (!first_word && line.size() + 1 + word.size() > WIDTH) {
            out += line + "\n";
            line = std::string(indent, ' ') + word;
        } else {
            line += (first_word ? "" : " ") + word;
        }
        first_word = false;
        start = end + 1;
    }
    out += line + "\n";
}

// The values of the options that take one of a few, once all are read.
bool check_values(Options &opt, const std::string &scale_text, const std::string &address_text,
                  const std::string &socket_text, std::string &error) {
    // Empty means the option was not given, since parse_options refuses empty values; the default
    // in Options then stays.
    if (!socket_text.empty()) {
        char *end = nullptr;
        const long n = std::strtol(socket_text.c_str(), &end, 10);
        // A character left at end refuses "3x" as well as "abc", where strtol stops at the first
        // letter. A number too big for long comes back as the largest long and fails the range
        // test, so the cast to int below cannot cut anything off.
        if (!end || *end || n < 1 || n > records::MAX_SOCKET) {
            error = "option '--socket' wants the PC's socket number from 1 to " +
                    std::to_string(records::MAX_SOCKET) + ", not '" + socket_text + "'";
            return false;
        }
        opt.socket = (int)n;
    }
    if (!address_text.empty()) {
        char *end = nullptr;
        long a = std::strtol(address_text.c_str(), &end, 10);
        // 0 is a valid address and also what strtol returns for text without digits, so only the
        // test of end tells the two apart.
        if (!end || *end || a < 0 || a > 30) {
            error = "option '--supply-address' wants a GPIB primary address from 0 to 30, not '" +
                    address_text + "'";
            return false;
        }
        opt.supply_address = (int)a;
    }
    if (!scale_text.empty()) {
        char *end = nullptr;
        long s = std::strtol(scale_text.c_str(), &end, 10);
        if (!end || *end || s < 1 || s > 8) {
            error = "option '--scale' wants a whole number from 1 to 8, not '" + scale_text + "'";
            return false;
        }
        opt.scale = (int)s;
    }
    // Empty is let through because it stands for the automatic choice; board_id below has no such
    // case, as its default is "none".
    if (!opt.display.empty() && opt.display != "sdl" && opt.display != "headless") {
        error = "option '--display' wants sdl or headless, not '" + opt.display + "'";
        return false;
    }
    if (opt.board_id != "prompt" && opt.board_id != "none") {
        error = "option '--board-id' wants prompt or none, not '" + opt.board_id + "'";
        return false;
    }
    // pcspkr may name its input device (pcspkr:DEVICE), which the speaker's opening checks.
    const bool pcspkr = opt.sound.substr(0, opt.sound.find(':')) == "pcspkr";
    if (!opt.sound.empty() && opt.sound != "sdl" && !pcspkr && opt.sound != "none") {
        error = "option '--sound' wants sdl, pcspkr or none, not '" + opt.sound + "'";
        return false;
    }
    return true;
}

} // namespace

std::string usage() {
    std::string u = "usage: kvbstation [options]\n";
    // The defaults named in these texts are typed by hand and have to follow the initialisers in
    // Options, unlike the backend forms, which come from the tables.
    usage_line(u, "--dir DIR", "start directory (KVBZ730.CFG, KVB.HLP, def.cal, BATTERY/ ...)");
    usage_line(u, "--handset DEV",
               "handset port: " + plat::usage_list(serial_kinds()) + " (default /dev/ttyS0)");
    usage_line(u, "--bus TRANSPORT",
               "GPIB transport: " + plat::usage_list(bus_kinds()) + " (default linux-gpib)");
    usage_line(u, "--supply-address N",
               "the supply's GPIB primary address, 0-30 (default 5: NI-488.2 DEV5, HP-IB 705)");
    usage_line(u, "--jig PORTS", "jig ports: " + plat::usage_list(jig_kinds()) + " (default none)");
    usage_line(u, "--display KIND",
               "presenter: " + plat::usage_list(scr::PRESENTER_KINDS) +
                   " (default sdl when a display is available)");
    usage_line(u, "--scale N", "SDL window scale (default 1)");
    usage_line(u, "--keys PATH", "key script (file or FIFO); keys then come only from it");
    usage_line(u, "--screen-log PATH", "append one line per text drawn");
    usage_line(u, "--snapshot PATH", "PNG of the screen at exit and on SIGUSR1");
    usage_line(u, "--sound KIND",
               "speaker: " + plat::usage_list(plat::SPEAKER_KINDS) +
                   " (default sdl with the SDL display, else none)");
    usage_line(u, "--trace PATH", "timestamped trace of every serial byte and bus message");
    usage_line(u, "--records CONNINFO|none",
               "also send the test records to a PostgreSQL server (postgresql://... or key=value "
               "...), or keep none (default: records.db in the start directory only)");
    usage_line(u, "--station-id ID", "station name in the test records (default the host name)");
    usage_line(u, "--pc NAME",
               "the PC in the test records, its sockets' common name (default the host name)");
    // The range here is literal, while check_values takes its upper limit from
    // records::MAX_SOCKET; the two change together.
    usage_line(u, "--socket N",
               "the PC's socket this station serves, 1-99, in the test records (default none)");
    usage_line(u, "--http [ADDR:]PORT",
               "serve the live screen to browsers (address 127.0.0.1 if none)");
    usage_line(u, "--http-control TOKEN",
               "the page may type keys with this token (@FILE: the token is in FILE)");
    usage_line(u, "--http-host NAME",
               "another name the browser view answers for, with its port or NAME:PORT "
               "(again for more; its address, localhost and the host's names always)");
    usage_line(u, "--board-id prompt|none",
               "ask for the board's serial number (a barcode scanner types it) before each board "
               "test and battery calibration, kept in its test record; not in jig mode (default "
               "none)");
    usage_line(u, "--limits PATH",
               "the limits file (TOML) the readings are judged by (default limits.toml in the "
               "start directory when there, else the built-in limits)");
    // Built from DEMO_BUS, so the help shows the same transport that --demo sets.
    usage_line(u, "--demo", std::string("--handset sim --bus ") + DEMO_BUS + " --jig sim");
    usage_line(u, "-h, --help, --version", "");
    return u;
}

// Stops at the first error, so opt may be partly filled when false comes back; error is set only
// then.
bool parse_options(int argc, char **argv, Options &opt, std::string &error) {
    bool handset_given = false, jig_given = false, demo = false;
    std::string scale_text, address_text, socket_text;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i], value;
        bool has_inline = false;
        // Only the first '=' splits, so "--bus=sim:baseline=0.0015" gives the name "--bus" and the
        // value "sim:baseline=0.0015".
        if (size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
            has_inline = true;
        }
        if (a == "--help" || a == "-h") {
            // Parsing goes on after --help and --version, so a bad option further along still
            // makes the call fail.
            opt.help = true;
            continue;
        }
        if (a == "--version") {
            opt.version = true;
            continue;
        }
        if (a == "--demo") {
            demo = true;
            continue;
        }
        const ValueOption *vo = nullptr;
        for (const ValueOption &o : VALUE_OPTIONS)
            if (a == o.name) vo = &o;
        const bool is_scale = a == "--scale", is_address = a == "--supply-address",
                   is_socket = a == "--socket";
        if (!vo && !is_scale && !is_address && !is_socket) {
            error = "unknown option '" + std::string(argv[i]) + "'";
            return false;
        }
        if (!has_inline) {
            if (i + 1 >= argc) {
                error = "option '" + a + "' needs a value";
                return false;
            }
            // Moving i on keeps the loop from reading the value as the next option.
            value = argv[++i];
        }
        // Catches both "--dir=" and an empty argument after "--dir". The rest of the code relies
        // on this to read an empty string as not given.
        if (value.empty()) {
            error = "option '" + a + "' needs a value";
            return false;
        }
        // A repeated numeric option replaces the earlier text, so only the last one is checked.
        if (is_scale || is_address || is_socket) {
            (is_scale ? scale_text : is_address ? address_text : socket_text) = value;
            continue;
        }
        // list is tested first because the --http-host row has a null field, which must not be
        // dereferenced.
        if (vo->list)
            (opt.*(vo->list)).push_back(value);
        else
            opt.*(vo->field) = value;
        // Noted separately because the values cannot tell: "--jig none" equals the default, yet
        // must survive --demo.
        if (a == "--handset") handset_given = true;
        if (a == "--jig") jig_given = true;
        if (a == "--bus") opt.bus_given = true;
    }
    // Applied after the loop so the place of --demo does not matter: "--jig none --demo" and
    // "--demo --jig none" both keep "none".
    if (demo) {
        opt.demo = true;
        if (!handset_given) opt.handset = "sim";
        if (!opt.bus_given) opt.bus = DEMO_BUS;
        if (!jig_given) opt.jig = "sim";
        // Has to follow the test of bus_given above, otherwise the demo transport would not be
        // set. From here on the flag also counts the bus chosen by --demo as given.
        opt.bus_given = true;
    }
    return check_values(opt, scale_text, address_text, socket_text, error);
}

} // namespace station
