// Control charts of a station's measurements, and the alarms they raise before the yield drops.
//
// Each measurement of each station has an individuals chart over the current shift: its centre
// line and sigma come from a baseline, the first `baseline` readings of the shift (sigma: the
// mean moving range of the baseline / 1.128); the readings after the baseline, at most the last
// `points` of them, are judged by the Western Electric rules. A rule that fires anywhere in
// those readings is an alarm, since the reading that completed it first. A measurement whose Cpk
// over the shift (at least `baseline` readings) is below `cpk_min` is an alarm too.
//
// Cost per station: one look-up of its measurements' names, then per measurement three ranges
// of one index (measurements_spc), each at most `baseline`, `points` or a shift's readings.
#pragma once
#include "records/source.h"
#include <cstdint>
#include <string>
#include <vector>

namespace records {

struct SpcConfig {
    int baseline = 20;     // readings of the shift that fix the centre line and sigma
    int points = 50;       // readings after the baseline judged by the rules (the newest)
    double cpk_min = 1.33; // a shift's Cpk below this is an alarm
};

// The four rules, in their usual order and numbers.
enum class SpcRule {
    NONE = 0,
    BEYOND_3_SIGMA = 1, // one reading beyond 3 sigma
    TWO_OF_THREE = 2,   // 2 of 3 in a row beyond 2 sigma, on one side
    FOUR_OF_FIVE = 3,   // 4 of 5 in a row beyond 1 sigma, on one side
    EIGHT_ON_ONE = 4,   // 8 in a row on one side of the centre
};
// "one reading beyond 3 sigma", ...
const char *spc_rule_text(SpcRule r);

// Where each rule first fired in `values` about centre and sigma (sigma > 0): the index of
// the reading that completed its pattern first, or -1. first[0] is rule 1.
struct SpcFirings {
    long first[4] = {-1, -1, -1, -1};
};
SpcFirings western_electric(const std::vector<double> &values, double centre, double sigma);

// The centre (mean) and sigma (mean moving range / 1.128) of a baseline; false with fewer than
// two readings.
bool individuals_limits(const std::vector<double> &baseline, double &centre, double &sigma);

struct SpcPoint {
    double value;
    std::string started_utc, run;
    int attempt;
};
struct SpcChart {
    std::string name, unit;
    bool has_low = false, has_high = false;
    double low = 0, high = 0; // the window of the newest reading
    int baseline_n = 0;       // readings in the baseline so far
    bool limits = false;      // the baseline is complete and has a spread
    double centre = 0, sigma = 0;
    std::vector<SpcPoint> baseline, points; // points: those judged
    SpcFirings firings;
    long shift_n = 0; // readings this shift, their Cpk (shift_n >= baseline and a spread)
    bool has_cpk = false;
    double cpk = 0;
};

// Every measurement's chart of one station over the shift that began at shift_utc.
bool spc_charts(Source &src, const std::string &station, const std::string &shift_utc,
                const SpcConfig &cfg, std::vector<SpcChart> &out, std::string &error);

// The alarms of a station's charts as a JSON array: [{"measurement","rule" (1..4, or "cpk"),
// "text","since","run"}, ...].
std::string spc_alarms_json(const std::vector<SpcChart> &charts, const SpcConfig &cfg,
                            const std::string &shift_utc);
// The charts themselves, for the station's page: {"station","shift_start","baseline",
// "points","cpk_min","alarms":[...],"charts":[...]}.
std::string spc_json(const std::string &station, const std::vector<SpcChart> &charts,
                     const SpcConfig &cfg, const std::string &shift_utc);

} // namespace records
