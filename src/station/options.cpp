#include "station/options.h"
#include <cstdlib>
#include <cstring>

namespace station {

const char *USAGE =
    "usage: kvbstation [options]\n"
    "  --dir DIR              start directory (KVBZ730.CFG, KVB.HLP, def.cal, BATTERY/ ...)\n"
    "  --handset DEV          handset serial device, tcp:HOST:PORT or sim (default /dev/ttyS0)\n"
    "  --bus TRANSPORT        GPIB transport: sim, scpi-tcp:HOST:PORT, prologix:DEV,\n"
    "                         prologix-tcp:HOST:PORT, linux-gpib (default linux-gpib)\n"
    "  --jig PORTS            jig ports: none, ioport[:BASE], tcp:HOST:PORT, sim (default none)\n"
    "  --display sdl|headless presenter (default sdl when a display is available)\n"
    "  --scale N              SDL window scale (default 1)\n"
    "  --keys PATH            key script (file or FIFO); keys then come only from it\n"
    "  --screen-log PATH      append one line per text drawn\n"
    "  --snapshot PATH        PNG of the screen at exit and on SIGUSR1\n"
    "  --sound sdl|pcspkr|none speaker (default sdl with the SDL display, else none)\n"
    "  --trace PATH           timestamped trace of every serial byte and bus message\n"
    "  --demo                 --handset sim --bus sim:baseline=0.0015 --jig sim\n"
    "  --help, --version\n";

namespace {
// The demo's supply: the bench draws 1.5 mA through the jig before the handset is inserted, so
// the sleep-current test has a baseline to take away.
constexpr const char *DEMO_BUS = "sim:baseline=0.0015";

struct ValueOption {
    const char *name;
    std::string Options::*field;
};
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
};
} // namespace

bool parse_options(int argc, char **argv, Options &opt, std::string &error) {
    bool handset_given = false, jig_given = false, demo = false;
    std::string scale_text;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i], value;
        bool has_inline = false;
        if (size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
            has_inline = true;
        }
        if (a == "--help") {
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
        const bool is_scale = a == "--scale";
        if (!vo && !is_scale) {
            error = "unknown option '" + std::string(argv[i]) + "'";
            return false;
        }
        if (!has_inline) {
            if (i + 1 >= argc) {
                error = "option '" + a + "' needs a value";
                return false;
            }
            value = argv[++i];
        }
        if (value.empty()) {
            error = "option '" + a + "' needs a value";
            return false;
        }
        if (is_scale) {
            scale_text = value;
            continue;
        }
        opt.*(vo->field) = value;
        if (a == "--handset") handset_given = true;
        if (a == "--jig") jig_given = true;
        if (a == "--bus") opt.bus_given = true;
    }
    if (demo) {
        if (!handset_given) opt.handset = "sim";
        if (!opt.bus_given) opt.bus = DEMO_BUS;
        if (!jig_given) opt.jig = "sim";
        opt.bus_given = true;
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
    if (!opt.display.empty() && opt.display != "sdl" && opt.display != "headless") {
        error = "option '--display' wants sdl or headless, not '" + opt.display + "'";
        return false;
    }
    if (!opt.sound.empty() && opt.sound != "sdl" && opt.sound != "pcspkr" && opt.sound != "none") {
        error = "option '--sound' wants sdl, pcspkr or none, not '" + opt.sound + "'";
        return false;
    }
    return true;
}

} // namespace station
