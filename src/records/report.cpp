// The report's figures, each an aggregate the database computes over the period: the program
// sends the queries and keeps their answers (a few rows each), never the records' rows.
#include "records/report.h"
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>

namespace records {

std::string step_key(const std::string &name) {
    std::string o;
    bool in_bracket = false;
    for (char c : name) {
        if (c == '[') {
            in_bracket = true;
            o += "[ ]";
            continue;
        }
        if (c == ']') {
            in_bracket = false;
            continue;
        }
        if (in_bracket) continue;
        if (c == ' ' && (o.empty() || o.back() == ' ')) continue;
        o += c;
    }
    while (!o.empty() && o.back() == ' ') o.pop_back();
    return o;
}

namespace {

constexpr int V3 = 3, V7 = 7; // schema versions: steps per attempt; a measurement's run in it

// "YYYY-MM-DD[THH:MM[:SS[.mmm]]][Z]" as seconds since the epoch (UTC) and milliseconds.
bool parse_time(const std::string &t, time_t &secs, int &ms) {
    int y, mo, d, h = 0, mi = 0, s = 0, n = 0;
    ms = 0;
    if (std::sscanf(t.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &n) != 3 || n != 10) return false;
    size_t at = 10;
    if (at < t.size() && t[at] == 'T') {
        if (std::sscanf(t.c_str() + at, "T%2d:%2d%n", &h, &mi, &n) != 2 || n != 6) return false;
        at += 6;
        if (at < t.size() && t[at] == ':') {
            if (std::sscanf(t.c_str() + at, ":%2d%n", &s, &n) != 1 || n != 3) return false;
            at += 3;
            if (at < t.size() && t[at] == '.') {
                if (std::sscanf(t.c_str() + at, ".%3d%n", &ms, &n) != 1 || n != 4) return false;
                at += 4;
            }
        }
        if (at < t.size() && t[at] == 'Z') ++at;
    }
    if (at != t.size() || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
        return false;
    std::tm u{};
    u.tm_year = y - 1900;
    u.tm_mon = mo - 1;
    u.tm_mday = d;
    u.tm_hour = h;
    u.tm_min = mi;
    u.tm_sec = s;
    secs = timegm(&u);
    return true;
}

std::string time_text(time_t secs, int ms) {
    std::tm u{};
    gmtime_r(&secs, &u);
    char b[96];
    std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", u.tm_year + 1900,
                  u.tm_mon + 1, u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec, ms);
    return b;
}

// Text a value binds as: every digit it has.
std::string num(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

std::optional<double> opt_real(Cursor &c, int col) {
    if (c.is_null(col)) return std::nullopt;
    const double v = c.real(col);
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

// The conditions that pick the period's runs (or the rows that carry a run's station and
// start), their parameters in order.
struct Where {
    std::string sql;
    std::vector<std::string> params;
    void add(const std::string &cond, const std::string &v) {
        sql += " AND " + cond;
        params.push_back(v);
    }
};
Where where_of(const ReportRequest &r, const std::string &time, const std::string &station,
               const std::string &procedure) {
    Where w;
    if (!r.since.empty()) {
        w.add(time + " >= ?", r.since);
        if (time == "r.started_utc")
            w.add("substr(r.started_utc, 1, 10) >= ?", r.since.substr(0, 10));
    }
    if (!r.until.empty()) {
        w.add(time + " < ?", r.until);
        if (time == "r.started_utc")
            w.add("substr(r.started_utc, 1, 10) <= ?", r.until.substr(0, 10));
    }
    if (!r.station.empty()) w.add(station + " = ?", r.station);
    if (!r.procedure.empty() && !procedure.empty()) w.add(procedure + " = ?", r.procedure);
    return w;
}

bool failed(Cursor &c, std::string &error) {
    if (!c.failed()) return false;
    error = c.error;
    return true;
}

// --- yields ------------------------------------------------------------------------------------

bool read_yields(Source &src, const ReportRequest &req, ReportData &d, std::string &error) {
    const Where w = where_of(req, "r.started_utc", "r.station", "r.procedure");
    auto counts = [](const char *from) {
        return std::string("sum(n), sum(ab), sum(f), sum(fp), sum(fin), sum(bo) FROM ") + from;
    };
    // a board retested after an ended run counts once in first-pass yield, by its first run
    const std::string retest = retest_sql(src.records_version(), "r");
    auto grouped = [&](const std::string &key) {
        return "SELECT " + key +
               " AS k, r.station AS st, count(*) AS n, "
               "sum(CASE WHEN r.verdict IN ('aborted', 'running') THEN 1 ELSE 0 END) AS ab, "
               "sum(CASE WHEN r.verdict = 'fail' THEN 1 ELSE 0 END) AS f, "
               "sum(CASE WHEN r.verdict = 'pass' AND r.attempts <= 1 AND NOT " +
               retest +
               " THEN 1 ELSE 0 END) AS fp, "
               "sum(CASE WHEN r.verdict = 'pass' THEN 1 ELSE 0 END) AS fin, "
               "sum(CASE WHEN r.verdict IN ('pass', 'fail') AND NOT " +
               retest + " THEN 1 ELSE 0 END) AS bo FROM runs r WHERE 1 = 1" + w.sql + " GROUP BY " +
               key + ", r.station";
    };
    // per day and station, and their sums: per day, per station, over all
    const std::string sql = "WITH y AS (" + grouped("substr(r.started_utc, 1, 10)") +
                            ") SELECT 0, k, st, n, ab, f, fp, fin, bo FROM y"
                            " UNION ALL SELECT 1, k, NULL, " +
                            counts("y GROUP BY k") + " UNION ALL SELECT 2, NULL, st, " +
                            counts("y GROUP BY st") + " UNION ALL SELECT 3, NULL, NULL, " +
                            counts("y");
    auto read = [&](Cursor &c, YieldRow &y, int from) {
        y.key = c.is_null(from) ? "" : c.text(from);
        y.station = c.is_null(from + 1) ? "" : c.text(from + 1);
        y.runs = (long)c.integer(from + 2);
        y.aborted = (long)c.integer(from + 3);
        y.failed = (long)c.integer(from + 4);
        y.first_pass = (long)c.integer(from + 5);
        y.final_pass = (long)c.integer(from + 6);
        y.boards = (long)c.integer(from + 7);
    };
    auto c = src.aggregate(sql, w.params);
    while (c->next()) {
        YieldRow y;
        read(*c, y, 1);
        switch (c->integer(0)) {
        case 0: d.table.push_back(y); break;
        case 1: d.per_day.push_back(y); break;
        case 2: d.per_station.push_back(y); break;
        default:
            if (!c->is_null(3)) d.total = y;
        }
    }
    if (failed(*c, error)) return false;
    auto by_key = [](const YieldRow &a, const YieldRow &b) {
        return a.key != b.key ? a.key < b.key : a.station < b.station;
    };
    for (auto *v : {&d.table, &d.per_day, &d.per_station}) std::sort(v->begin(), v->end(), by_key);
    if (d.bucket == "day") {
        d.trend = d.table;
        return true;
    }
    auto t = src.aggregate("SELECT " + grouped("substr(r.started_utc, 1, 13)").substr(7), w.params);
    while (t->next()) {
        YieldRow y;
        read(*t, y, 0);
        y.key += ":00";
        d.trend.push_back(y);
    }
    if (failed(*t, error)) return false;
    std::sort(d.trend.begin(), d.trend.end(), by_key);
    return true;
}

// --- Pareto of failing steps
// ----------------------------------------------------------------------

bool read_pareto(Source &src, const ReportRequest &req, ReportData &d, std::string &error) {
    const Where w = where_of(req, "r.started_utc", "r.station", "r.procedure");
    // The step that failed in each lost attempt (the first failing one of the attempt): a
    // first-attempt failure when the run went on or failed, a final failure in the last
    // attempt of a failed run. Only runs that lost an attempt are looked at.
    const std::string sql =
        "SELECT s.name, "
        "sum(CASE WHEN s.attempt = 1 AND (r.attempts > 1 OR r.verdict = 'fail') THEN 1 ELSE 0 "
        "END), "
        "sum(CASE WHEN r.verdict = 'fail' AND s.attempt >= r.attempts AND s.attempt = (SELECT "
        "max(t.attempt) FROM steps t WHERE t.run_uuid = s.run_uuid AND t.verdict = 'fail') "
        "THEN 1 ELSE 0 END) "
        "FROM runs r JOIN steps s ON s.run_uuid = r.uuid AND s.verdict = 'fail' "
        "WHERE (r.verdict = 'fail' OR r.attempts > 1)" +
        w.sql +
        " AND s.seq = (SELECT min(t.seq) FROM steps t WHERE t.run_uuid = s.run_uuid AND "
        "t.attempt = s.attempt AND t.verdict = 'fail') GROUP BY s.name";
    // Counts as a database of any content may hold them: added without overflow, held at the
    // largest count.
    auto add = [](long a, long b) {
        long sum;
        return __builtin_add_overflow(a, b, &sum) ? (b < 0 ? LONG_MIN : LONG_MAX) : sum;
    };
    std::map<std::string, ParetoRow> by_step; // a record of schema 2 names a step by its line
    auto c = src.aggregate(sql, w.params);
    while (c->next()) {
        ParetoRow &p = by_step[step_key(c->text(0))];
        p.first = add(p.first, (long)c->integer(1));
        p.final = add(p.final, (long)c->integer(2));
    }
    if (failed(*c, error)) return false;
    for (auto &[k, p] : by_step) {
        if (add(p.first, p.final) == 0) continue;
        p.step = k;
        d.pareto.push_back(p);
    }
    std::stable_sort(d.pareto.begin(), d.pareto.end(), [&](const ParetoRow &a, const ParetoRow &b) {
        return add(a.first, a.final) > add(b.first, b.final);
    });
    return true;
}

// --- distributions: measurements and run durations
// -------------------------------------------------

// Where a series' values come from: its rows, the columns of its name, value, window, station
// and start, and what picks the period.
struct SeriesSource {
    std::string from, key, value, unit, low, high, single, station, time, procedure;
};

SeriesSource measurement_source(Source &src, const ReportRequest &req) {
    const int v = src.records_version();
    SeriesSource s;
    s.key = "m.name";
    s.value = "m.value";
    s.unit = "m.unit";
    // a file of schema 2 kept an open limit as an infinite one
    s.low = v >= V3 ? "m.low" : "CASE WHEN m.low >= -1.7976931348623157e308 THEN m.low END";
    s.high = v >= V3 ? "m.high" : "CASE WHEN m.high <= 1.7976931348623157e308 THEN m.high END";
    s.single = v >= V3 ? "m.single_precision" : "0";
    if (v >= V7 && req.procedure.empty()) {
        s.from = "measurements m";
        s.station = "m.station";
        s.time = "m.started_utc";
    } else { // the run says where and when
        s.from = "measurements m JOIN runs r ON r.uuid = m.run_uuid";
        s.station = "r.station";
        s.time = "r.started_utc";
        s.procedure = "r.procedure";
    }
    return s;
}

SeriesSource duration_source() {
    return {.from = "runs r",
            .key = "r.procedure",
            .value = "r.duration_s",
            .unit = "''",
            .low = "NULL",
            .high = "NULL",
            .single = "0",
            .station = "r.station",
            .time = "r.started_utc",
            .procedure = "r.procedure"};
}

// Decimal places of a value's shortest text (0 to 9, else 17): its resolution. A value judged
// as a 32-bit float is taken at that float's precision.
std::string places_sql(const std::string &v, const std::string &single) {
    std::string o = "CASE WHEN " + v + " = round(" + v + ") THEN 0";
    for (int d = 1; d <= 9; ++d) {
        const std::string p = "1e" + std::to_string(d);
        o += " WHEN abs(round(" + v + " * " + p + ") / " + p + " - " + v + ") <= " + single +
             " * abs(" + v + ") * 6e-8 THEN " + std::to_string(d);
    }
    return o + " ELSE 17 END";
}

std::string finite(const std::string &v) {
    return v + " BETWEEN -1.7976931348623157e308 AND 1.7976931348623157e308";
}

struct Layout {
    double lo = 0, hi = 0; // the data's extent
    int places = 0;
    std::string newest; // start of the newest reading, which gives the window
    // the bins
    double width = 1, first = 0; // first: index of the first bin's centre (centre = i * width)
    long count = 1;
};

// Bins that follow the data's resolution: the finest decimal step of its values (whole ADC
// counts; a current's 0.0001 A), widened by 2, 5, 10, ... only when the span would need more
// than MAX_BINS bins. Bins are centred on multiples of their width, so a value lies at the
// centre of its bin and a lone value is drawn at its value; the window's limits are within the
// range drawn, with a bin to spare at each end.
void lay_out(Layout &l, std::optional<double> low, std::optional<double> high) {
    double lo = l.lo, hi = l.hi;
    if (low) lo = std::min(lo, *low);
    if (high) hi = std::max(hi, *high);
    constexpr double MAX_BINS = 300;
    // Spans are taken by halves: readings at both ends of the double range (1e308 and
    // -1e308) would overflow a whole difference to infinity.
    const double half_span = hi / 2 - lo / 2;
    double width = std::pow(10.0, -l.places);
    static const double STEPS[] = {2, 2.5, 2}; // 1, 2, 5, 10, 20, 50, ...
    for (int k = 0; half_span / (width / 2) + 3 > MAX_BINS && std::isfinite(width * 2.5); ++k)
        width *= STEPS[k % 3];
    l.width = width;
    l.first = std::round(lo / width) - 1;
    const double last = std::round(hi / width) + 1;
    const double bins = last - l.first + 1;
    l.count = bins >= 1 && bins <= MAX_BINS + 3 ? (long)bins : 1;
}

void finish_stats(Stats &s, double c, double s1, double s2, const std::optional<double> &low,
                  const std::optional<double> &high) {
    if (s.n <= 0) return;
    const double n = (double)s.n;
    const double mean = c + s1 / n;
    if (std::isfinite(mean)) s.mean = mean;
    if (s.n < 2) return;
    const double var = std::max(0.0, (s2 - s1 * s1 / n) / (n - 1));
    if (!std::isfinite(var)) return;
    s.sd = std::sqrt(var);
    if (!s.mean || *s.sd <= 0 || (!low && !high)) return;
    double k = INFINITY;
    if (high) k = std::min(k, *high - *s.mean);
    if (low) k = std::min(k, *s.mean - *low);
    s.cpk = k / (3 * *s.sd);
}

// The extent, resolution and windows of each series the condition takes (the window of its
// newest reading).
bool read_layouts(Source &src, const SeriesSource &s, const std::string &cond,
                  const std::vector<std::string> &params, std::map<std::string, Layout> &layouts,
                  std::map<std::string, Series> &series, std::string &error) {
    auto c = src.aggregate("SELECT " + s.key + ", " + s.unit + ", " + s.low + ", " + s.high +
                               ", min(" + s.value + "), max(" + s.value + "), max(" +
                               places_sql(s.value, s.single) + "), max(" + s.time + ") FROM " +
                               s.from + cond + " GROUP BY 1, 2, 3, 4",
                           params);
    while (c->next()) {
        const std::string name = c->text(0);
        const bool fresh = !layouts.count(name);
        Layout &l = layouts[name];
        Series &x = series[name];
        const double lo = c->real(4), hi = c->real(5);
        const std::string newest = c->text(7);
        l.lo = fresh ? lo : std::min(l.lo, lo);
        l.hi = fresh ? hi : std::max(l.hi, hi);
        l.places = std::max(l.places, std::clamp((int)c->integer(6), 0, 17));
        if (fresh || newest > l.newest) {
            l.newest = newest;
            x.name = name;
            x.unit = c->text(1);
            x.low = opt_real(*c, 2);
            x.high = opt_real(*c, 3);
        }
    }
    return !failed(*c, error);
}

// Each series whole: its stations' bins, and their sum as its histogram.
void add_series(std::map<std::string, Series> &series, std::map<std::string, Layout> &layouts,
                std::map<std::string, std::map<std::string, Series::PerStation>> &per_station,
                std::vector<Series> &out) {
    for (auto &[name, x] : series) {
        const Layout &l = layouts[name];
        x.hist.width = l.width;
        x.hist.min = (l.first - 0.5) * l.width;
        x.hist.bins.assign((size_t)l.count, 0);
        for (auto &[st, p] : per_station[name]) {
            if (p.bins.empty()) p.bins.assign((size_t)l.count, 0);
            for (size_t i = 0; i < p.bins.size(); ++i) x.hist.bins[i] += p.bins[i];
            x.stations.push_back(std::move(p));
        }
        out.push_back(std::move(x));
    }
}

bool read_series(Source &src, const ReportRequest &req, const SeriesSource &s,
                 std::vector<Series> &out, std::string &error) {
    const Where w = where_of(req, s.time, s.station, s.procedure);
    const std::string cond = " WHERE " + finite(s.value) + w.sql;
    std::map<std::string, Layout> layouts;
    std::map<std::string, Series> series;
    if (!read_layouts(src, s, cond, w.params, layouts, series, error)) return false;
    if (series.empty()) return true;
    // The bins and sums of each series per station, their sums per series.
    std::string values;
    std::vector<std::string> params;
    for (auto &[name, l] : layouts) {
        const Series &x = series[name];
        lay_out(l, x.low, x.high);
        const double min = (l.first - 0.5) * l.width;
        const double top = std::min(min + l.width * (double)l.count, DBL_MAX);
        values += std::string(values.empty() ? "" : ", ") +
                  "(CAST(? AS TEXT), CAST(? AS DOUBLE PRECISION), CAST(? AS DOUBLE PRECISION), "
                  "CAST(? AS DOUBLE PRECISION), CAST(? AS INTEGER), CAST(? AS DOUBLE PRECISION), "
                  "CAST(NULLIF(?, '') AS DOUBLE PRECISION), CAST(NULLIF(?, '') AS DOUBLE "
                  "PRECISION))";
        const double centre = l.lo / 2 + l.hi / 2;
        for (const std::string &p :
             {name, num(min), num(top), num(l.width), std::to_string(l.count), num(centre),
              x.low ? num(*x.low) : std::string(), x.high ? num(*x.high) : std::string()})
            params.push_back(p);
    }
    for (const std::string &p : w.params) params.push_back(p);
    const std::string v = s.value;
    // width_bucket on PostgreSQL; on SQLite the bin's number in whole arithmetic
    const std::string bin =
        src.postgres()
            ? "LEAST(GREATEST(width_bucket(" + v + ", l.lo, l.top, l.n) - 1, 0), l.n - 1)"
            : "max(0, min(l.n - 1, CAST((" + v + " - l.lo) / l.w AS INTEGER)))";
    const std::string sums = "sum(k), sum(s1), sum(s2), sum(o) FROM b GROUP BY ";
    const std::string sql =
        "WITH l(name, lo, top, w, n, c, low, high) AS (VALUES " + values + "), b AS (SELECT " +
        s.key + " AS name, " + s.station + " AS st, " + bin + " AS bin, count(*) AS k, sum(" + v +
        " - l.c) AS s1, sum((" + v + " - l.c) * (" + v + " - l.c)) AS s2, sum(CASE WHEN " + v +
        " < l.low OR " + v + " > l.high THEN 1 ELSE 0 END) AS o FROM " + s.from +
        " JOIN l ON l.name = " + s.key + cond +
        " GROUP BY 1, 2, 3) SELECT name, st, bin, k, s1, s2, o FROM b UNION ALL SELECT "
        "name, st, NULL, " +
        sums + "name, st UNION ALL SELECT name, NULL, NULL, " + sums + "name";
    std::map<std::string, std::map<std::string, Series::PerStation>> per_station;
    auto c = src.aggregate(sql, params);
    while (c->next()) {
        const std::string name = c->text(0);
        if (!series.count(name)) continue;
        Series &x = series[name];
        const Layout &l = layouts[name];
        const long k = (long)c->integer(3);
        if (c->is_null(1)) { // the series
            x.all.n = k;
            x.all.outside = (long)c->integer(6);
            finish_stats(x.all, l.lo / 2 + l.hi / 2, c->real(4), c->real(5), x.low, x.high);
            continue;
        }
        Series::PerStation &p = per_station[name][c->text(1)];
        p.station = c->text(1);
        if (c->is_null(2)) { // one station
            p.stats.n = k;
            p.stats.outside = (long)c->integer(6);
            finish_stats(p.stats, l.lo / 2 + l.hi / 2, c->real(4), c->real(5), x.low, x.high);
            continue;
        }
        const long i = (long)c->integer(2);
        if (p.bins.empty()) p.bins.assign((size_t)l.count, 0);
        if (i >= 0 && i < l.count) p.bins[(size_t)i] += k;
    }
    if (failed(*c, error)) return false;
    add_series(series, layouts, per_station, out);
    return true;
}

// --- the failed runs
// ------------------------------------------------------------------------------

bool read_failed_runs(Source &src, const ReportRequest &req, ReportData &d, std::string &error) {
    const Where w = where_of(req, "r.started_utc", "r.station", "r.procedure");
    auto c = src.aggregate("SELECT r.uuid, r.started_utc, r.station, r.procedure, r.attempts FROM "
                           "runs r WHERE r.verdict = 'fail'" +
                               w.sql + " ORDER BY r.started_utc DESC, r.uuid" + src.byte_order() +
                               " LIMIT " + std::to_string(std::max(0, req.failed_runs)),
                           w.params);
    while (c->next())
        d.failed_runs.push_back(
            {c->text(0), c->text(1), c->text(2), c->text(3), (int)c->integer(4)});
    return !failed(*c, error);
}

} // namespace

bool check_report_request(ReportRequest &r, std::string &error) {
    for (std::string *t : {&r.since, &r.until}) {
        if (t->empty()) continue;
        time_t secs;
        int ms;
        if (!parse_time(*t, secs, ms)) {
            error = "'" + *t + "' is not a time of the form YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS]";
            return false;
        }
        *t = time_text(secs, ms);
    }
    if (!r.since.empty() && !r.until.empty() && r.until < r.since) {
        error = "the period ends (" + r.until + ") before it begins (" + r.since + ")";
        return false;
    }
    return true;
}

bool request_of_filter(const Filter &f, ReportRequest &r, std::string &error) {
    r.station = f.station;
    r.procedure = f.procedure;
    r.since = f.since;
    r.until.clear();
    if (!f.until.empty()) { // the whole last day
        time_t secs;
        int ms;
        if (!parse_time(f.until, secs, ms)) {
            error = "'" + f.until + "' is not a day of the form YYYY-MM-DD";
            return false;
        }
        r.until = time_text(secs + 86400, 0);
    }
    // instants, where the filter has them (a server's period: this shift; one of year 9999
    // is no end)
    if (!f.since_utc.empty()) r.since = f.since_utc;
    if (!f.until_utc.empty()) r.until = f.until_utc.rfind("9999", 0) == 0 ? "" : f.until_utc;
    return check_report_request(r, error);
}

bool make_report_data(Source &src, const ReportRequest &req0, ReportData &d, std::string &error) {
    ReportRequest req = req0;
    if (!check_report_request(req, error)) return false;
    d = {};
    d.since = req.since;
    d.until = req.until;
    d.station = req.station;
    d.bucket = "day";
    time_t a, b;
    int ms;
    if (!req.since.empty() && !req.until.empty() && parse_time(req.since, a, ms) &&
        parse_time(req.until, b, ms) && b - a <= 2 * 86400)
        d.bucket = "hour"; // a shift or a day: its hours
    return read_yields(src, req, d, error) && read_pareto(src, req, d, error) &&
           read_series(src, req, measurement_source(src, req), d.measurements, error) &&
           read_series(src, req, duration_source(), d.durations, error) &&
           read_failed_runs(src, req, d, error);
}

} // namespace records
