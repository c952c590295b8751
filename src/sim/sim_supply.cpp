/*
 * Plays one or more bench supplies in memory behind the bus transport interface. A write finds the
 * supply at the address and hands it the text, which is split at ';', looked up in one command
 * table and run against that supply's fields; queries leave answers in a queue from which a later
 * read takes one at a time. The supplies live in process-wide statics, so they outlast the
 * transport. After each message the first supply's voltage and output state are copied to world(),
 * which is how the handset gets its power.
 */
#include "sim/sim_supply.h"
#include "platform/events.h"
#include "sim/world.h"
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

using namespace instruments;

namespace {

constexpr const char *SIM_USAGE = "sim[:current=AMPS][,baseline=AMPS][,address=N[+N...]]";
constexpr double MAX_VOLTS = 35.0;
constexpr double MAX_AMPS = 10.0;

// Told apart by identity, not by address number, so a further supply leaves world() alone whatever
// it is set to.
void publish(const SimSupply &s) {
    if (&s != &sim_supply()) return; // the handset sees the first supply's terminals only
    world().volts = s.volts;
    world().output_on = s.output_on;
}

// The number has to fill the text, trailing white space aside: "3.8V" fails at the V. Both range
// tests are false for a NaN, so that is refused too. v is written even on failure, so callers
// parse into a local first.
bool parse_number(const std::string &arg, double lo, double hi, double &v) {
    char *end = nullptr;
    v = std::strtod(arg.c_str(), &end);
    while (end && std::isspace((unsigned char)*end)) ++end;
    return end != arg.c_str() && end && *end == '\0' && v >= lo && v <= hi;
}

bool parse_switch(const std::string &arg, bool &on) {
    const bool is_on = arg == "1" || arg == "ON";
    if (!is_on && arg != "0" && arg != "OFF") return false;
    on = is_on;
    return true;
}

// fmt has to hold exactly one conversion for a double. With current_text set, reading() is not
// called, so neither the baseline countdown nor the noise moves on.
void format_reply(SimSupply &s, const char *fmt) {
    if (s.current_text) {
        s.replies.push_back(*s.current_text);
        return;
    }
    char buf[40];
    std::snprintf(buf, sizeof buf, fmt, s.reading());
    s.replies.emplace_back(buf);
}

// One command of either language. False when it was not understood.
using Handler = bool (*)(SimSupply &, const std::string &arg);

struct Command {
    const char *header;
    Handler run;
};

bool set_volts(SimSupply &s, const std::string &a) {
    double v;
    if (!parse_number(a, 0.0, MAX_VOLTS, v)) return false;
    s.volts = v;
    return true;
}
bool set_limit(SimSupply &s, const std::string &a) {
    double v;
    if (!parse_number(a, 0.0, MAX_AMPS, v)) return false;
    s.current_limit = v;
    return true;
}
bool set_output(SimSupply &s, const std::string &a) {
    return parse_switch(a, s.output_on);
}
// Milder than reset(): the current limit, error count, command log and language stay. Clearing
// replies also drops answers queued by earlier commands of the same message, so "IOUT?;CLR" leaves
// nothing to read.
bool clear_state(SimSupply &s, const std::string &a) {
    if (!a.empty()) return false;
    s.volts = 0.0;
    s.output_on = false;
    s.replies.clear();
    return true;
}
bool clear_status(SimSupply &, const std::string &a) {
    return a.empty();
}
// Records the choice and nothing more: the command lookup does not consult it, so both languages
// work either way.
bool select_language(SimSupply &s, const std::string &a) {
    const bool compat = a == "COMP" || a == "COMPATIBILITY";
    if (!compat && a != "TMSL" && a != "SCPI") return false;
    s.compatibility = compat;
    return true;
}
bool query_current_compat(SimSupply &s, const std::string &a) {
    if (!a.empty()) return false;
    format_reply(s, "%.4f");
    return true;
}
bool query_current_scpi(SimSupply &s, const std::string &a) {
    if (!a.empty()) return false;
    // Gives sign and exponent: 0.008 A reads +8.00000000E-03 here and 0.0080 in the compatibility
    // form.
    format_reply(s, "%+.8E");
    return true;
}
bool query_volts(SimSupply &s, const std::string &a) {
    if (!a.empty()) return false;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.3f", s.volts);
    s.replies.emplace_back(buf);
    return true;
}

// Both languages side by side: HP6632 compatibility commands, then the SCPI forms of the HP3632.
const Command COMMANDS[] = {
    {"SYST:LANG", select_language},
    {"SYSTEM:LANGUAGE", select_language},
    {"CLR", clear_state},
    {"*RST", clear_state},
    {"*CLS", clear_status},
    {"VSET", set_volts},
    {"VOLT", set_volts},
    {"VOLTAGE", set_volts},
    {"ISET", set_limit},
    {"CURR", set_limit},
    {"CURRENT", set_limit},
    {"OUT", set_output},
    {"OUTP", set_output},
    {"OUTPUT", set_output},
    {"IOUT?", query_current_compat},
    {"MEAS:CURR?", query_current_scpi},
    {"MEASURE:CURRENT?", query_current_scpi},
    {"VOUT?", query_volts},
    {"VOLT?", query_volts},
};

std::string trim_upper(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    std::string t = s.substr(b, e - b + 1);
    for (char &c : t) c = (char)std::toupper((unsigned char)c);
    return t;
}

} // namespace

void SimSupply::reset() {
    volts = 0.0;
    current_limit = 0.0;
    output_on = false;
    remote = false;
    compatibility = false;
    errors = 0;
    received.clear();
    replies.clear();
    noise_state = 1;
    publish(*this);
}

double SimSupply::reading() {
    // Returns before the countdown, so queries made with the output off do not use up baseline
    // readings.
    if (!output_on) return 0.0;
    double draw = load_amps;
    if (baseline_readings > 0) {
        --baseline_readings;
        draw = baseline_amps;
    }
    // Unsigned arithmetic wraps, so overflow is well defined. With the default set-up and the
    // output on, the first step after reset() gives 1015568748, unit about 0.2365, and so 0.008 -
    // 0.527 * 0.00015, about 0.00792 A, which IOUT? shows as 0.0079.
    noise_state = noise_state * 1664525u + 1013904223u;
    double unit = (double)(noise_state >> 8) / (double)(1u << 24); // 0 .. 1
    double amps = draw + (2.0 * unit - 1.0) * noise_amps;
    // A limit of 0, as after reset(), counts as no limit. The floor at 0 is for noise that would
    // take a small draw negative.
    if (current_limit > 0.0) amps = std::min(amps, current_limit);
    return std::max(amps, 0.0);
}

// "VSET 3.8; OUT 1; IOUT?" runs three commands in order and leaves one reply. A command that fails
// adds to errors, and the ones after it still run.
void SimSupply::receive(const std::string &message) {
    remote = true;
    replies.clear(); // a new message discards an answer nobody read
    size_t start = 0;
    for (;;) {
        size_t semi = message.find(';', start);
        std::string cmd = trim_upper(message.substr(start, semi - start));
        if (!cmd.empty()) {
            received.push_back(cmd);
            size_t sp = cmd.find(' ');
            const std::string head = cmd.substr(0, sp);
            const std::string arg = sp == std::string::npos ? "" : trim_upper(cmd.substr(sp));
            const Command *c = std::find_if(std::begin(COMMANDS), std::end(COMMANDS),
                                            [&](const Command &k) { return head == k.header; });
            if (c == std::end(COMMANDS) || !c->run(*this, arg)) ++errors;
        }
        if (semi == std::string::npos) break;
        start = semi + 1;
    }
    // Published once per message, so world() gets the state after its last command and none in
    // between.
    publish(*this);
}

SimSupply &sim_supply() {
    static SimSupply s;
    return s;
}

std::vector<SimSupply> &more_sim_supplies() {
    static std::vector<SimSupply> more;
    return more;
}

SimSupply *sim_supply_at(int addr) {
    if (addr == sim_supply().address) return &sim_supply();
    for (SimSupply &s : more_sim_supplies())
        if (s.address == addr) return &s;
    return nullptr;
}

namespace {

struct SimTransport final : Transport {
    std::string name() const override { return "sim"; }
    BusResult clear_interface() override { return bus_ok(); }
    void set_timeout_ms(int ms) override { timeout_ = ms; }
    int timeout_ms() const override { return timeout_; }

    BusResult write(int addr, const std::string &text) override {
        SimSupply *at = sim_supply_at(addr);
        if (!at) return bus_fail(BusError::NO_LISTENER);
        SimSupply &s = *at;
        s.receive(text);
        return bus_ok((long)text.size(), true);
    }

    BusResult read(int addr, size_t max, std::string &reply) override {
        SimSupply *at = sim_supply_at(addr);
        if (!at) return bus_fail(BusError::NO_LISTENER);
        SimSupply &s = *at;
        if (s.silent || s.replies.empty()) {
            plat::wait_events(timeout_, plat::WAIT_NONE); // the bus waits out its time-out
            return bus_fail(BusError::TIMEOUT);
        }
        // The reply leaves the queue before it is cut, so the part beyond max is lost to later
        // reads: with max 4, "0.0079" gives "0.00" and whole is false.
        reply = s.replies.front();
        s.replies.pop_front();
        bool whole = reply.size() <= max;
        if (!whole) reply.resize(max);
        return bus_ok((long)reply.size(), whole);
    }

    BusResult go_to_local(int addr) override {
        SimSupply *s = sim_supply_at(addr);
        if (!s) return bus_fail(BusError::NO_LISTENER);
        s->remote = false;
        return bus_ok();
    }

    int timeout_ = DEFAULT_TIMEOUT_MS;
};

} // namespace

// "N+N+...": distinct bus addresses of 0-30.
bool parse_addresses(const std::string &text, std::vector<int> &out) {
    // Filled as the text is read, so after a failure out may hold the addresses before the bad
    // one.
    out.clear();
    size_t start = 0;
    for (;;) {
        const size_t plus = std::min(text.find('+', start), text.size());
        const std::string one = text.substr(start, plus - start);
        char *end = nullptr;
        const long a = std::strtol(one.c_str(), &end, 10);
        // An empty piece fails, so "5+" and "5++7" are refused; so is a number with anything after
        // it.
        if (one.empty() || !end || *end || a < 0 || a > MAX_BUS_ADDRESS) return false;
        if (std::find(out.begin(), out.end(), (int)a) != out.end()) return false;
        out.push_back((int)a);
        if (plus == text.size()) return true;
        start = plus + 1;
    }
}

std::unique_ptr<Transport> open_sim_transport(const std::string &args, std::string &error) {
    SimSupply &s = sim_supply();
    std::vector<int> addresses = {5};
    // Settings, separated by commas: current=AMPS (the handset's draw), baseline=AMPS (the
    // bench's draw before the handset is inserted, for the first measurement).
    size_t start = 0;
    // The test is <= so that a closing comma yields one more, empty setting, which is refused.
    // After the last setting start is one past the end and the loop stops.
    while (!args.empty() && start <= args.size()) {
        const size_t comma = std::min(args.find(',', start), args.size());
        const std::string setting = args.substr(start, comma - start);
        const size_t eq = setting.find('=');
        const std::string key = setting.substr(0, eq);
        double amps = 0;
        const bool address = key == "address" && eq != std::string::npos;
        if (address ? !parse_addresses(setting.substr(eq + 1), addresses)
                    : eq == std::string::npos || (key != "current" && key != "baseline") ||
                          !parse_number(setting.substr(eq + 1), 0.0, MAX_AMPS, amps)) {
            error = "sim: unknown setting '" + setting + "' (" + SIM_USAGE + ")";
            return nullptr;
        }
        if (address) {
            // taken below
        } else if (key == "current") {
            s.load_amps = amps;
        } else {
            s.baseline_amps = amps;
            s.baseline_readings = SIM_BASELINE_READINGS;
        }
        start = comma + 1;
    }
    // Each supply is found as the bench was left: 3.80 V, 3.0 A limit, output on, so a station
    // that does not drive the supply (no power supply in its configuration) still powers the
    // simulated handset.
    s.address = addresses[0];
    // reset() comes first because it zeroes what is set after it; the second publish is needed
    // since reset() has already told world() of 0 V.
    auto left_on = [](SimSupply &one) {
        one.reset();
        one.volts = 3.8;
        one.current_limit = 3.0;
        one.output_on = true;
        publish(one);
    };
    left_on(s);
    std::vector<SimSupply> &more = more_sim_supplies();
    more.clear();
    for (size_t i = 1; i < addresses.size(); ++i) {
        // Copying s carries over the load, noise and baseline settings; each copy then counts down
        // its own baseline readings.
        more.push_back(s);
        more.back().address = addresses[i];
        left_on(more.back());
    }
    return std::make_unique<SimTransport>();
}

const plat::BackendKind<instruments::Transport> BUS_KIND = {
    .name = "sim",
    .argument = plat::Argument::OPTIONAL,
    .open = open_sim_transport,
    .usage = SIM_USAGE,
};

} // namespace sim
