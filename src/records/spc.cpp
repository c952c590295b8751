/*
 * Reads one station's measurements for the current shift and turns them into control charts,
 * alarms and JSON. spc_charts runs the queries and fills one SpcChart per measurement:
 * individuals_limits sets centre and sigma from the baseline, then western_electric judges the
 * readings that follow it. The JSON functions only format charts already filled, so spc_charts
 * must have run first. Rule number, slot in SpcFirings::first and row in PATTERNS are tied by
 * position: rule n is index n - 1 in both.
 */
#include "records/spc.h"
#include "records/export.h"
#include <algorithm>
#include <cmath>

namespace records {

namespace {

// A rule's pattern: `of` readings in a row of which `count` lie beyond `k` sigma on one side
// (k 0: on one side of the centre). The reading that completes it lies there itself.
struct Pattern {
    SpcRule rule;
    int count, of;
    double k;
    const char *text;
};
// Row order matters: alarms_of reports row r as rule r + 1, so a row that moves must keep step
// with the SpcRule values.
constexpr Pattern PATTERNS[] = {
    {SpcRule::BEYOND_3_SIGMA, 1, 1, 3, "one reading beyond 3 sigma"},
    {SpcRule::TWO_OF_THREE, 2, 3, 2, "2 of 3 in a row beyond 2 sigma on one side"},
    {SpcRule::FOUR_OF_FIVE, 4, 5, 1, "4 of 5 in a row beyond 1 sigma on one side"},
    {SpcRule::EIGHT_ON_ONE, 8, 8, 0, "8 in a row on one side of the centre"},
};
static_assert(std::size(PATTERNS) == 4);

// d2 of a moving range of two: sigma of an individuals chart = mean moving range / d2.
constexpr double D2 = 1.128;

// Cursor::next() returns false at the end of the rows and on failure alike, so this is called
// after each read to tell them apart; on failure it hands the cursor's message to the caller.
bool done(Cursor &c, std::string &error) {
    if (!c.failed()) return true;
    error = c.error;
    return false;
}

std::string opt(bool has, double v) {
    return has ? json_number(v) : "null";
}

} // namespace

const char *spc_rule_text(SpcRule r) {
    for (const Pattern &p : PATTERNS)
        if (p.rule == r) return p.text;
    return "";
}

// Tries each pattern on its own and stops at its first hit, so one reading can complete several
// rules. With centre 10 and sigma 1, the values 12.5, 10, 12.3 complete 2 of 3 at index 2: two of
// the three exceed 12, and first[1] becomes 2.
SpcFirings western_electric(const std::vector<double> &values, double centre, double sigma) {
    SpcFirings f;
    // Written as a negation so that a NaN sigma is turned away along with zero and negative ones;
    // all four entries then stay -1.
    if (!(sigma > 0)) return f;
    for (size_t r = 0; r < std::size(PATTERNS); ++r) {
        const Pattern &p = PATTERNS[r];
        for (size_t i = 0; i < values.size() && f.first[r] < 0; ++i) {
            for (int side : {1, -1}) {
                // The comparison is strict: with k 0, a reading exactly on the centre counts for
                // neither side and so breaks a run of eight.
                auto beyond = [&](size_t j) { return side * (values[j] - centre) > p.k * sigma; };
                if (!beyond(i)) continue;
                int n = 0;
                // Near the start the window is cut short at index 0, which also keeps the unsigned
                // subtraction from wrapping. A short window can still fire: two opening readings
                // beyond 2 sigma complete 2 of 3 at index 1.
                const size_t from = i + 1 >= (size_t)p.of ? i + 1 - p.of : 0;
                for (size_t j = from; j <= i; ++j) n += beyond(j);
                if (n >= p.count) {
                    f.first[r] = (long)i;
                    break;
                }
            }
        }
    }
    return f;
}

// For 10, 12, 11 the centre is 11, the moving ranges are 2 and 1, their mean is 1.5 and sigma is
// 1.5 / 1.128, about 1.33. Equal readings give sigma 0 and still return true, so the caller must
// test for a spread. On false both outputs are left untouched.
bool individuals_limits(const std::vector<double> &baseline, double &centre, double &sigma) {
    if (baseline.size() < 2) return false;
    double sum = 0, mr = 0;
    for (size_t i = 0; i < baseline.size(); ++i) {
        sum += baseline[i];
        if (i) mr += std::fabs(baseline[i] - baseline[i - 1]);
    }
    centre = sum / baseline.size();
    sigma = mr / (baseline.size() - 1) / D2;
    return true;
}

// On false, out may already hold the charts finished before the query that failed.
bool spc_charts(Source &src, const std::string &station, const std::string &shift_utc,
                const SpcConfig &cfg, std::vector<SpcChart> &out, std::string &error) {
    out.clear();
    const std::string B = src.byte_order();
    // The measurements the station read this shift: its days' figures name them (one range of
    // their index), else the readings themselves.
    const bool days = src.records_version() >= MEASUREMENT_DAYS.since;
    // The first branch filters by whole days, using the first ten characters of shift_utc, so it
    // can name a measurement read earlier that day but not in this shift. Such a name drops out
    // below, when its baseline comes back empty.
    auto names =
        days ? src.query("SELECT name FROM measurement_days WHERE day >= ? AND station = ? "
                         "GROUP BY name ORDER BY name" +
                             B,
                         {shift_utc.substr(0, 10), station})
             : src.query("SELECT m.name FROM measurements m JOIN runs r ON r.uuid = m.run_uuid "
                         "WHERE r.station = ? AND r.started_utc" +
                             B + " >= ? GROUP BY m.name ORDER BY m.name" + B,
                         {station, shift_utc});
    std::vector<std::string> list;
    while (names->next()) list.push_back(names->text(0));
    if (!done(*names, error)) return false;
    const bool copies = src.records_version() >=
                        MEASUREMENTS.since_of(MEASUREMENT_COLUMNS[col(MEASUREMENTS, "station")]);
    // This counts as success with no charts, not as an error.
    if (!copies) return true; // readings without their run's station: no chart is cheap enough
    const std::string cols = "SELECT value, started_utc, run_uuid, attempt, unit, low, high FROM "
                             "measurements WHERE station = ? AND name = ? AND value IS NOT NULL "
                             "AND started_utc" +
                             B + " >= ?";
    const std::string order = B + ", attempt";
    // Takes columns by their position in cols, so the two must change together. The unit is the
    // first one found that is not empty. A failed cursor merely ends the loop, so each call needs
    // done() after it.
    auto read = [&](Cursor &c, std::vector<SpcPoint> &to, SpcChart &ch) {
        while (c.next()) {
            to.push_back({c.real(0), c.text(1), c.text(2), (int)c.integer(3)});
            if (ch.unit.empty()) ch.unit = c.text(4);
        }
    };
    for (const std::string &name : list) {
        SpcChart ch;
        ch.name = name;
        auto b = src.query(cols + " ORDER BY started_utc" + order + " ASC LIMIT " +
                               std::to_string(cfg.baseline),
                           {station, name, shift_utc});
        read(*b, ch.baseline, ch);
        if (!done(*b, error)) return false;
        if (ch.baseline.empty()) continue; // no reading that is a number this shift
        ch.baseline_n = (int)ch.baseline.size();
        // the newest reading's window; the judged readings come after the baseline's last
        const SpcPoint &edge = ch.baseline.back();
        // Sorted newest first so that LIMIT keeps the latest readings. With a baseline of 20,
        // points 50 and 90 readings with distinct starts, the baseline holds 1 to 20 and this
        // fetches 41 to 90.
        auto p = src.query(cols + " AND (started_utc" + B + " > ? OR (started_utc = ? AND " +
                               "attempt > ?)) ORDER BY started_utc" + B + " DESC, attempt DESC " +
                               "LIMIT " + std::to_string(cfg.points),
                           {station, name, shift_utc, edge.started_utc, edge.started_utc,
                            std::to_string(edge.attempt)});
        read(*p, ch.points, ch);
        if (!done(*p, error)) return false;
        // Back to oldest first: western_electric reports the earliest index that completes a
        // pattern, and its windows run forward in time.
        std::reverse(ch.points.begin(), ch.points.end());
        auto w = src.query("SELECT low, high FROM measurements WHERE station = ? AND name = ? AND "
                           "started_utc" +
                               B + " >= ? ORDER BY started_utc" + order + " DESC LIMIT 1",
                           {station, name, shift_utc});
        if (w->next()) {
            ch.has_low = !w->is_null(0);
            ch.low = ch.has_low ? w->real(0) : 0;
            ch.has_high = !w->is_null(1);
            ch.high = ch.has_high ? w->real(1) : 0;
        }
        if (!done(*w, error)) return false;
        // Until the baseline is full no limits are set and the firings stay at -1, so the chart is
        // still returned but raises no rule alarm.
        if (ch.baseline_n >= cfg.baseline) {
            std::vector<double> base;
            for (const SpcPoint &x : ch.baseline) base.push_back(x.value);
            // The call must come first, as it is what sets ch.sigma for the test after it.
            ch.limits = individuals_limits(base, ch.centre, ch.sigma) && ch.sigma > 0;
            if (ch.limits) {
                std::vector<double> v;
                for (const SpcPoint &x : ch.points) v.push_back(x.value);
                ch.firings = western_electric(v, ch.centre, ch.sigma);
            }
        }
        // the shift's Cpk against the newest reading's window
        auto s = src.query("SELECT count(value), avg(value), CASE WHEN count(value) > 1 THEN "
                           "(sum(value * value) - sum(value) * sum(value) / count(value)) / "
                           "(count(value) - 1) END FROM measurements WHERE station = ? AND "
                           "name = ? AND value IS NOT NULL AND started_utc" +
                               B + " >= ?",
                           {station, name, shift_utc});
        if (s->next()) {
            ch.shift_n = s->integer(0);
            // The variance is a difference of two sums, which rounding can push just below zero;
            // the clamp keeps sqrt from giving NaN. It is NULL for fewer than two readings, which
            // becomes 0 and rules out a Cpk.
            const double sd = s->is_null(2) ? 0 : std::sqrt(std::max(0.0, s->real(2)));
            if (ch.shift_n >= cfg.baseline && sd > 0 && (ch.has_low || ch.has_high)) {
                const double mean = s->real(1);
                // Starting at infinity lets a window with one limit be judged by that limit alone.
                // With mean 10, sd 0.5, low 8 and high 11, d is 1 and Cpk is 1 / 1.5, about 0.67.
                // A mean outside the window gives a negative Cpk.
                double d = INFINITY;
                if (ch.has_low) d = std::min(d, mean - ch.low);
                if (ch.has_high) d = std::min(d, ch.high - mean);
                ch.has_cpk = true;
                ch.cpk = d / (3 * sd);
            }
        }
        if (!done(*s, error)) return false;
        out.push_back(std::move(ch));
    }
    return true;
}

namespace {

// Appends to an array the caller has opened and will close. The caller's first flag carries the
// comma state from one chart to the next.
void alarms_of(const SpcChart &ch, const SpcConfig &cfg, const std::string &shift_utc,
               std::string &out, bool &first) {
    for (size_t r = 0; r < 4; ++r) {
        const long at = ch.firings.first[r];
        if (at < 0) continue;
        // Firing indexes count within ch.points, not from the start of the shift, so that vector
        // must stay as it was when judged.
        const SpcPoint &p = ch.points[(size_t)at];
        out += std::string(first ? "" : ",") + "{\"measurement\":" + json_string(ch.name) +
               ",\"rule\":" + std::to_string(r + 1) + ",\"text\":" +
               json_string(std::string("rule ") + std::to_string(r + 1) + ": " + PATTERNS[r].text) +
               ",\"since\":" + json_string(p.started_utc) + ",\"run\":" + json_string(p.run) + "}";
        first = false;
    }
    // The unrounded value is compared, so with a minimum of 1.33 a Cpk of 1.328 raises an alarm
    // whose text shows 1.33 on both sides. No single reading causes this alarm, hence the shift
    // start as since and a null run.
    if (ch.has_cpk && ch.cpk < cfg.cpk_min) {
        char text[96];
        std::snprintf(text, sizeof text, "Cpk %.2f below %.2f over the shift", ch.cpk, cfg.cpk_min);
        out += std::string(first ? "" : ",") + "{\"measurement\":" + json_string(ch.name) +
               ",\"rule\":\"cpk\",\"text\":" + json_string(text) +
               ",\"cpk\":" + json_number(ch.cpk) + ",\"since\":" + json_string(shift_utc) +
               ",\"run\":null}";
        first = false;
    }
}

std::string points_json(const std::vector<SpcPoint> &pts) {
    std::string o = "[";
    for (size_t i = 0; i < pts.size(); ++i)
        o += std::string(i ? "," : "") + "{\"value\":" + json_number(pts[i].value) +
             ",\"at\":" + json_string(pts[i].started_utc) + ",\"run\":" + json_string(pts[i].run) +
             ",\"attempt\":" + std::to_string(pts[i].attempt) + "}";
    return o + "]";
}

} // namespace

std::string spc_alarms_json(const std::vector<SpcChart> &charts, const SpcConfig &cfg,
                            const std::string &shift_utc) {
    std::string out = "[";
    bool first = true;
    for (const SpcChart &ch : charts) alarms_of(ch, cfg, shift_utc, out, first);
    return out + "]";
}

// Each alarm appears twice: in the station's list and again inside its own chart.
std::string spc_json(const std::string &station, const std::vector<SpcChart> &charts,
                     const SpcConfig &cfg, const std::string &shift_utc) {
    std::string out =
        "{\"station\":" + json_string(station) + ",\"shift_start\":" + json_string(shift_utc) +
        ",\"baseline\":" + std::to_string(cfg.baseline) +
        ",\"points\":" + std::to_string(cfg.points) + ",\"cpk_min\":" + json_number(cfg.cpk_min) +
        ",\"alarms\":" + spc_alarms_json(charts, cfg, shift_utc) + ",\"charts\":[";
    for (size_t i = 0; i < charts.size(); ++i) {
        const SpcChart &ch = charts[i];
        std::string alarms = "[";
        bool first = true;
        alarms_of(ch, cfg, shift_utc, alarms, first);
        alarms += "]";
        // Without limits, centre, sigma, ucl and lcl are all null rather than the zeros or partial
        // values the chart may hold. With centre 10 and sigma 0.5 they give ucl 11.5 and lcl 8.5.
        out +=
            std::string(i ? "," : "") + "{\"name\":" + json_string(ch.name) +
            ",\"unit\":" + json_string(ch.unit) + ",\"low\":" + opt(ch.has_low, ch.low) +
            ",\"high\":" + opt(ch.has_high, ch.high) +
            ",\"baseline_n\":" + std::to_string(ch.baseline_n) +
            ",\"centre\":" + opt(ch.limits, ch.centre) + ",\"sigma\":" + opt(ch.limits, ch.sigma) +
            ",\"ucl\":" + opt(ch.limits, ch.centre + 3 * ch.sigma) +
            ",\"lcl\":" + opt(ch.limits, ch.centre - 3 * ch.sigma) +
            ",\"shift_n\":" + std::to_string(ch.shift_n) + ",\"cpk\":" + opt(ch.has_cpk, ch.cpk) +
            ",\"alarms\":" + alarms + ",\"baseline_points\":" + points_json(ch.baseline) +
            ",\"judged\":" + points_json(ch.points) + "}";
    }
    return out + "]}";
}

} // namespace records
