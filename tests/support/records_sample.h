// Made-up runs of the station's procedures, with the steps and measurements a board test and
// a sleep-current test give, for the records tests and the report benchmark.
#pragma once
#include "records/record.h"
#include <cstdint>
#include <random>
#include <string>

namespace testsupport {

// One battery reading's acceptance range: low and high both still pass, and typical is the centre
// that the noise is added to.
struct Window {
    const char *name;
    double low, high, typical;
};
// sample_run skips the first 12 characters of each name to label the step, so "Battery ADC OFF
// (3.3 V)" becomes "OFF (3.3 V) reading". An added entry needs the same 12-character prefix.
inline constexpr Window SAMPLE_WINDOWS[] = {
    {"Battery ADC OFF (3.3 V)", 152, 210, 160},
    {"Battery ADC TALK (3.5 V)", 184, 242, 200},
    {"Battery ADC FULL (4.2 V)", 40, 98, 60},
};

// Run number i of a made-up line: the same i gives the same run.
inline records::Run sample_run(uint64_t i, int stations = 4, int days = 30) {
    // The odd multiplier wraps modulo 2^64 without mapping two values of i to one seed. All
    // randomness comes from g, so adding or moving a draw changes everything drawn after it.
    std::mt19937_64 g(i * 0x9E3779B97F4A7C15ULL + 1);
    std::normal_distribution<double> noise(0, 1);
    records::Run r;
    char uuid[40];
    // The run number fills the last group, which keeps the identifiers distinct for i below 2^48
    // and the text at 36 characters.
    std::snprintf(uuid, sizeof uuid, "%08llx-0000-4000-8000-%012llx",
                  (unsigned long long)(g() & 0xFFFFFFFF), (unsigned long long)i);
    r.uuid = uuid;
    // The remainder needs stations, and below it days, to be above zero; 4 gives station-1 to
    // station-4.
    r.station = "station-" + std::to_string(1 + (int)(g() % (uint64_t)stations));
    r.program_version = "1.06";
    const bool sleep = g() % 5 == 0;
    r.procedure = sleep ? "sleep current" : "board test";
    const int64_t start = 1767225600000LL + (int64_t)(g() % (uint64_t)days) * 86400000LL +
                          (int64_t)(g() % 86400000ULL);
    r.started = records::stamp_of(start);
    r.attempts = g() % 10 == 0 ? 2 : 1;
    r.hw_version = "MVT1.100";
    bool pass = true;
    auto measurement = [&](const char *name, double v, const char *unit, std::optional<double> low,
                           std::optional<double> high, bool ok, int attempt) {
        records::Measurement m;
        m.name = name;
        m.value = v;
        m.unit = unit;
        m.low = low;
        m.high = high;
        m.verdict = ok ? "pass" : "fail";
        m.attempt = attempt;
        r.measurements.push_back(m);
    };
    // Running clock in milliseconds: each step starts where the one before it ended and takes 300
    // to 999 ms.
    int64_t at = start;
    auto step = [&](const std::string &name, bool ok, int attempt) {
        records::Step s;
        s.name = name;
        s.verdict = ok ? "pass" : "fail";
        s.started_utc = records::stamp_of(at).utc;
        const int64_t took = 300 + (int64_t)(g() % 700);
        at += took;
        s.at_utc = records::stamp_of(at).utc;
        s.duration_s = (double)took / 1000.0;
        s.attempt = attempt;
        if (!ok) s.failure = "FAIL.. " + name;
        r.steps.push_back(s);
    };
    if (sleep) {
        measurement("sleep current baseline", 0.0002 + 0.00005 * noise(g), "A", std::nullopt,
                    std::nullopt, true, 1);
        for (int k = 0; k < 10; ++k) {
            const double v = 0.009 + 0.0015 * noise(g);
            // The bounds are strict: 0.012 passes and exactly 0.0135 does not. A value above 0.03
            // counts as ok too.
            const bool ok = (v > 0.0057 && v < 0.0135) || v > 0.03;
            pass = pass && ok;
            measurement("sleep current", v, "A", 0.0057, 0.0135, ok, 1);
        }
        step("current limits", pass, 1);
    } else {
        static const char *STEPS[] = {"presence", "EEPROM full reset", "WAP reset", "clock write",
                                      "store battery block"};
        // Only the last attempt decides the run's verdict; failures of an earlier one stay in its
        // steps and measurements.
        for (int a = 1; a <= r.attempts; ++a) {
            bool attempt_ok = true;
            for (const Window &w : SAMPLE_WINDOWS) {
                // With OFF centred on 160, noise of -1 gives 151, just under the limit of 152.
                const double v = std::round(w.typical + 9 * noise(g));
                const bool ok = v >= w.low && v <= w.high;
                if (a == r.attempts) pass = pass && ok;
                measurement(w.name, v, "ADC", w.low, w.high, ok, a);
                // attempt_ok is updated after this call, so the failing step is still recorded and
                // later ones are left out, while measurements go on to the last window.
                if (attempt_ok) step(std::string(w.name + 12) + " reading", ok, a);
                attempt_ok = attempt_ok && ok;
            }
            for (const char *s : STEPS) {
                const bool ok = g() % 200 != 0;
                if (a == r.attempts) pass = pass && ok;
                if (attempt_ok) step(s, ok, a);
                attempt_ok = attempt_ok && ok;
            }
        }
    }
    r.ended = records::stamp_of(start + (sleep ? 42000 : 31000) + (int64_t)(g() % 4000));
    r.duration_s = (double)(r.ended.ms - r.started.ms) / 1000.0;
    r.verdict = g() % 100 == 0 ? "aborted" : pass ? "pass" : "fail";
    // This verdict overrides pass and fail: the run keeps its start but loses its end, steps and
    // measurements.
    if (r.verdict == std::string("aborted")) {
        r.ended = {};
        r.steps.clear();
        r.measurements.clear();
    }
    return r;
}

} // namespace testsupport
