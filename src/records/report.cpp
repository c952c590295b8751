// The report's figures, each an aggregate the database computes over the period: the program
// sends the queries and keeps their answers (a few rows each), never the records' rows.
#include "records/report.h"
#include "records/limits.h"
#include "records/rollup_sql.h"
#include "records/schema.h"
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

// --- the period: whole days from the days' figures, the rest from the rows ------------------

constexpr int V9 = RUN_DAYS.since; // the days' figures

std::string day_moved(const std::string &day, int days) {
    time_t secs;
    int ms;
    if (!parse_time(day, secs, ms)) return day;
    return time_text(secs + (time_t)days * 86400, 0).substr(0, 10);
}

// The period as the whole days the days' figures give (first_day to last_day, both included,
// empty: open) and the periods the rows give: the parts of days at its ends, or all of it when
// the records keep no days' figures or a trend of hours is asked for.
struct Span {
    bool days = false;
    std::string first_day, last_day;
    std::vector<ReportRequest> rows;
};
Span span_of(Source &src, const ReportRequest &req, const std::string &bucket) {
    Span s;
    if (src.records_version() < V9 || bucket == "hour") {
        s.rows.push_back(req);
        return s;
    }
    static const std::string MIDNIGHT = "T00:00:00.000Z";
    s.days = true;
    if (!req.since.empty()) {
        const std::string d = req.since.substr(0, 10);
        s.first_day = req.since == d + MIDNIGHT ? d : day_moved(d, 1);
        if (s.first_day != d) {
            ReportRequest head = req;
            head.until = s.first_day + MIDNIGHT;
            if (req.until.empty() || head.until < req.until) s.rows.push_back(head);
        }
    }
    if (!req.until.empty()) {
        const std::string d = req.until.substr(0, 10);
        s.last_day = day_moved(d, -1);
        if (req.until != d + MIDNIGHT) {
            ReportRequest tail = req;
            tail.since = d + MIDNIGHT;
            s.rows.push_back(tail);
        }
    }
    if (!s.first_day.empty() && !s.last_day.empty() && s.first_day > s.last_day) {
        s = {};
        s.rows.push_back(req);
    }
    return s;
}

// The conditions on the days' figures of the span (a table with day, station and procedure).
Where days_where(const Span &sp, const ReportRequest &r, const std::string &table) {
    Where w;
    if (!sp.first_day.empty()) w.add(table + ".day >= ?", sp.first_day);
    if (!sp.last_day.empty()) w.add(table + ".day <= ?", sp.last_day);
    if (!r.station.empty()) w.add(table + ".station = ?", r.station);
    if (!r.procedure.empty()) w.add(table + ".procedure = ?", r.procedure);
    return w;
}

// Parts of one answer, each with its parameters, joined by UNION ALL.
struct Parts {
    std::string sql;
    std::vector<std::string> params;
    void add(const std::string &part, const std::vector<std::string> &p) {
        sql += (sql.empty() ? "" : " UNION ALL ") + part;
        params.insert(params.end(), p.begin(), p.end());
    }
};

// --- yields ------------------------------------------------------------------------------------

bool read_yields(Source &src, const ReportRequest &req, ReportData &d, std::string &error) {
    // the days' figures count the boards that finally passed from schema 13: before it, the
    // runs themselves are counted
    Span sp = span_of(src, req, d.bucket);
    if (sp.days &&
        src.records_version() < RUN_DAYS.since_of(RUN_DAY_COLUMNS[col(RUN_DAYS, "final_boards")])) {
        sp = Span{};
        sp.rows.push_back(req);
    }
    const std::string COUNTS =
        "runs, aborted, failed, first_pass, final_pass, boards, final_boards";
    auto sums = [](const char *from) {
        return std::string("sum(runs), sum(aborted), sum(failed), sum(first_pass), "
                           "sum(final_pass), sum(boards), sum(final_boards) FROM ") +
               from;
    };
    // a board retested after an ended run counts once in first-pass yield, by its first run
    const std::string counts = yield_counts_sql(src.records_version(), "r");
    auto grouped = [&](const std::string &key, const Where &w) {
        return "SELECT " + key + " AS k, r.station AS st, " + counts + " FROM runs r WHERE 1 = 1" +
               w.sql + " GROUP BY " + key + ", r.station";
    };
    // per day and station (the days' figures, and the rows of the days in part), and their
    // sums: per day, per station, over all
    Parts y;
    if (sp.days) {
        const Where w = days_where(sp, req, "run_days");
        y.add("SELECT day AS k, station AS st, " + sums("run_days WHERE 1 = 1") + w.sql +
                  " GROUP BY day, station",
              w.params);
    }
    for (const ReportRequest &part : sp.rows) {
        const Where w = where_of(part, "r.started_utc", "r.station", "r.procedure");
        y.add(grouped("substr(r.started_utc, 1, 10)", w), w.params);
    }
    const std::string sql = "WITH y (k, st, " + COUNTS + ") AS (" + y.sql + ") SELECT 0, k, st, " +
                            COUNTS +
                            " FROM y"
                            " UNION ALL SELECT 1, k, NULL, " +
                            sums("y GROUP BY k") + " UNION ALL SELECT 2, NULL, st, " +
                            sums("y GROUP BY st") + " UNION ALL SELECT 3, NULL, NULL, " + sums("y");
    auto read = [&](Cursor &c, YieldRow &y, int from) {
        y.key = c.is_null(from) ? "" : c.text(from);
        y.station = c.is_null(from + 1) ? "" : c.text(from + 1);
        y.runs = (long)c.integer(from + 2);
        y.aborted = (long)c.integer(from + 3);
        y.failed = (long)c.integer(from + 4);
        y.first_pass = (long)c.integer(from + 5);
        y.final_pass = (long)c.integer(from + 6);
        y.boards = (long)c.integer(from + 7);
        y.final_boards = (long)c.integer(from + 8);
    };
    auto c = src.aggregate(sql, y.params);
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
    const Where w = where_of(req, "r.started_utc", "r.station", "r.procedure");
    auto t = src.aggregate(grouped("substr(r.started_utc, 1, 13)", w), w.params);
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
    // The step that failed in each lost attempt (KVB_PARETO_WHERE): the days' figures, and the
    // rows of the days in part. Only runs that lost an attempt are looked at.
    const Span sp = span_of(src, req, d.bucket);
    Parts p;
    if (sp.days) {
        const Where w = days_where(sp, req, "step_days");
        p.add("SELECT step, sum(first_fail), sum(final_fail) FROM step_days WHERE 1 = 1" + w.sql +
                  " GROUP BY step",
              w.params);
    }
    for (const ReportRequest &part : sp.rows) {
        const Where w = where_of(part, "r.started_utc", "r.station", "r.procedure");
        p.add("SELECT s.name, " KVB_PARETO_COUNTS " FROM runs r JOIN steps s ON s.run_uuid = "
              "r.uuid AND s.verdict = 'fail' WHERE " KVB_PARETO_WHERE +
                  w.sql + " GROUP BY s.name",
              w.params);
    }
    // Counts as a database of any content may hold them: added without overflow, held at the
    // largest count.
    auto add = [](long a, long b) {
        long sum;
        return __builtin_add_overflow(a, b, &sum) ? (b < 0 ? LONG_MIN : LONG_MAX) : sum;
    };
    std::map<std::string, ParetoRow> by_step; // a record of schema 2 names a step by its line
    auto c = src.aggregate(p.sql, p.params);
    while (c->next()) {
        ParetoRow &row = by_step[step_key(c->text(0))];
        row.first = add(row.first, (long)c->integer(1));
        row.final = add(row.final, (long)c->integer(2));
    }
    if (failed(*c, error)) return false;
    for (auto &[k, row] : by_step) {
        if (add(row.first, row.final) == 0) continue;
        row.step = k;
        d.pareto.push_back(row);
    }
    std::stable_sort(d.pareto.begin(), d.pareto.end(), [&](const ParetoRow &a, const ParetoRow &b) {
        return add(a.first, a.final) > add(b.first, b.final);
    });
    return true;
}

// --- distributions: measurements and run durations
// -------------------------------------------------

// Where a series' values come from: its rows, the columns of its name, value, window, station
// and start, and what picks the period; its days' figures; the index its bins are counted
// through one by one (none: the period's rows are read once).
struct SeriesSource {
    std::string from, key, value, unit, low, high, single, station, time, procedure;
    struct Days {
        std::string table, key, unit, low, high, smallest, largest, places, newest, n, outside, ref,
            s1, s2;
    } days;
    std::string bins_table, bins_key, bins_value, bins_station, bins_time;
    // the server's days' cells: their table and the column of the series' name (none: none)
    std::string cells, cells_key;
    bool guarded = false; // the series are limits of a set (a guard band drawn with its window)
};

constexpr int V11 = MEASUREMENT_CELLS.since; // the days' cells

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
        if (v >= V9 && !src.postgres())
            s.bins_table = "measurements", s.bins_key = "name", s.bins_value = "value",
            s.bins_station = "station", s.bins_time = "started_utc";
    } else { // the run says where and when
        s.from = "measurements m JOIN runs r ON r.uuid = m.run_uuid";
        s.procedure = "r.procedure";
        s.station = "r.station";
        s.time = "r.started_utc";
    }
    if (v >= V11 && src.postgres()) s.cells = "measurement_cells", s.cells_key = "name";
    s.guarded = true;
    s.days = {"measurement_days",
              "name",
              "unit",
              "CASE WHEN low >= -" KVB_MAX_REAL " THEN low END",
              "CASE WHEN high <= " KVB_MAX_REAL " THEN high END",
              "smallest",
              "largest",
              "places",
              "newest",
              "n",
              "outside",
              "ref",
              "s1",
              "s2"};
    return s;
}

SeriesSource duration_source(Source &src) {
    SeriesSource s;
    s.from = "runs r";
    s.key = "r.procedure";
    s.value = "r.duration_s";
    s.unit = "''";
    s.low = "NULL";
    s.high = "NULL";
    s.single = "0";
    s.station = "r.station";
    s.time = "r.started_utc";
    s.procedure = "r.procedure";
    s.days = {"run_days",   "procedure", "''",    "NULL", "NULL",    "dur_min", "dur_max",
              "dur_places", "day",       "dur_n", "0",    "dur_ref", "dur_s1",  "dur_s2"};
    if (src.records_version() >= V9 && !src.postgres())
        s.bins_table = "runs", s.bins_key = "procedure", s.bins_value = "duration_s",
        s.bins_station = "station", s.bins_time = "started_utc";
    if (src.records_version() >= V11 && src.postgres())
        s.cells = "duration_cells", s.cells_key = "procedure";
    return s;
}

// Decimal places of a value's shortest text (KVB_PLACES): its resolution.
std::string places_sql(const std::string &v, const std::string &single) {
    std::string o = KVB_PLACES("@v", "@s");
    for (const auto &[name, text] : {std::pair<std::string, std::string>{"@v", v}, {"@s", single}})
        for (size_t at = 0; (at = o.find(name, at)) != std::string::npos; at += text.size())
            o.replace(at, name.size(), text);
    return o;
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
    constexpr double MAX_BINS = KVB_EXTENT_BINS + 3;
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

// The rows of a VALUES list: each value bound as text and cast to its SQL type.
struct Values {
    std::string sql;
    std::vector<std::string> params;
    void row(const std::vector<std::pair<const char *, std::string>> &cols) {
        sql += sql.empty() ? "(" : ", (";
        for (size_t i = 0; i < cols.size(); ++i) {
            sql += std::string(i ? ", " : "") + "CAST(? AS " + cols[i].first + ")";
            params.push_back(cols[i].second);
        }
        sql += ")";
    }
};

// The extent, resolution and windows of each series (the window of its newest reading): the
// days' figures, and the rows of the days in part.
bool read_layouts(Source &src, const ReportRequest &req, const SeriesSource &s, const Span &sp,
                  std::map<std::string, Layout> &layouts, std::map<std::string, Series> &series,
                  std::string &error) {
    const SeriesSource::Days &dd = s.days;
    Parts p;
    if (sp.days) {
        const Where w = days_where(sp, req, dd.table);
        p.add("SELECT " + dd.key + ", " + dd.unit + ", " + dd.low + ", " + dd.high + ", min(" +
                  dd.smallest + "), max(" + dd.largest + "), max(" + dd.places + "), max(" +
                  dd.newest + ") FROM " + dd.table + " WHERE " + dd.n + " > 0" + w.sql +
                  " GROUP BY 1, 2, 3, 4",
              w.params);
    }
    for (const ReportRequest &part : sp.rows) {
        const Where w = where_of(part, s.time, s.station, s.procedure);
        p.add("SELECT " + s.key + ", " + s.unit + ", " + s.low + ", " + s.high + ", min(" +
                  s.value + "), max(" + s.value + "), max(" + places_sql(s.value, s.single) +
                  "), max(" + s.time + ") FROM " + s.from + " WHERE " + finite(s.value) + w.sql +
                  " GROUP BY 1, 2, 3, 4",
              w.params);
    }
    auto c = src.aggregate(p.sql, p.params);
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

using PerStations = std::map<std::string, std::map<std::string, Series::PerStation>>;

// Count, readings outside their window and the sums about the centre of the extent, per
// series and station and per series: the days' figures, and the rows of the days in part.
bool read_stats(Source &src, const ReportRequest &req, const SeriesSource &s, const Span &sp,
                std::map<std::string, Layout> &layouts, std::map<std::string, Series> &series,
                PerStations &per_station, std::string &error) {
    const SeriesSource::Days &dd = s.days;
    Values l;
    for (auto &[name, lay] : layouts)
        l.row({{"TEXT", name}, {"DOUBLE PRECISION", num(lay.lo / 2 + lay.hi / 2)}});
    Parts p;
    if (sp.days) {
        const Where w = days_where(sp, req, dd.table);
        const std::string d = dd.table + ".", shift = "(" + d + dd.ref + " - l.c)";
        p.add("SELECT " + d + dd.key + ", " + d + "station, sum(" + d + dd.n + "), sum(" +
                  (dd.outside == "0" ? "0" : d + dd.outside) + "), sum(" + d + dd.n + " * " +
                  shift + " + " + d + dd.s1 + "), sum(" + d + dd.s2 + " + 2 * " + shift + " * " +
                  d + dd.s1 + " + " + d + dd.n + " * " + shift + " * " + shift + ") FROM " +
                  dd.table + " JOIN l ON l.name = " + d + dd.key + " WHERE " + d + dd.n + " > 0" +
                  w.sql + " GROUP BY 1, 2",
              w.params);
    }
    const std::string v = s.value;
    for (const ReportRequest &part : sp.rows) {
        const Where w = where_of(part, s.time, s.station, s.procedure);
        p.add("SELECT " + s.key + ", " + s.station + ", count(*), sum(CASE WHEN " + v + " < " +
                  s.low + " OR " + v + " > " + s.high + " THEN 1 ELSE 0 END), sum(" + v +
                  " - l.c), sum((" + v + " - l.c) * (" + v + " - l.c)) FROM " + s.from +
                  " JOIN l ON l.name = " + s.key + " WHERE " + finite(v) + w.sql + " GROUP BY 1, 2",
              w.params);
    }
    std::vector<std::string> params = l.params;
    params.insert(params.end(), p.params.begin(), p.params.end());
    auto c = src.aggregate(
        "WITH l(name, c) AS (VALUES " + l.sql + "), u(name, st, k, o, s1, s2) AS (" + p.sql +
            ") SELECT name, st, sum(k), sum(o), sum(s1), sum(s2) FROM u GROUP BY name, st "
            "UNION ALL SELECT name, NULL, sum(k), sum(o), sum(s1), sum(s2) FROM u GROUP BY name",
        params);
    while (c->next()) {
        const std::string name = c->text(0);
        if (!series.count(name)) continue;
        Series &x = series[name];
        const Layout &lay = layouts[name];
        Stats *st = &x.all;
        if (!c->is_null(1)) {
            Series::PerStation &ps = per_station[name][c->text(1)];
            ps.station = c->text(1);
            ps.bins.assign((size_t)lay.count, 0);
            st = &ps.stats;
        }
        st->n = (long)c->integer(2);
        st->outside = (long)c->integer(3);
        finish_stats(*st, lay.lo / 2 + lay.hi / 2, c->real(4), c->real(5), x.low, x.high);
    }
    return !failed(*c, error);
}

// The groups (day, station, series) of the period whose days' cells some bin of their series'
// layout would split, as the rows of a VALUES list (none: empty).
bool split_cells(Source &src, const ReportRequest &req, const SeriesSource &s, const Span &sp,
                 const std::map<std::string, Layout> &layouts, Values &split, std::string &error) {
    struct Rule {
        const char *sql;
        int widths; // the bins' width, as often as the rule names it
    };
    static const Rule RULES[] = {{KVB_CELLS_WIDER("c", "CAST(? AS DOUBLE PRECISION)"), 1},
                                 {KVB_CELLS_2_UNDER_5("c", "CAST(? AS DOUBLE PRECISION)"), 2}};
    const std::string key = "c." + s.cells_key;
    const Where dw = days_where(sp, req, "c");
    std::string sql; // UNION, not UNION ALL: each group once
    std::vector<std::string> params;
    for (const auto &[name, lay] : layouts)
        for (const Rule &rule : RULES) {
            sql += std::string(sql.empty() ? "" : " UNION ") + "SELECT c.day, c.station, " + key +
                   " FROM " + s.cells + " c WHERE " + key + " = ? AND " + rule.sql + dw.sql;
            params.push_back(name);
            params.insert(params.end(), (size_t)rule.widths, num(lay.width));
            params.insert(params.end(), dw.params.begin(), dw.params.end());
        }
    auto c = src.aggregate(sql, params);
    while (c->next()) split.row({{"TEXT", c->text(0)}, {"TEXT", c->text(1)}, {"TEXT", c->text(2)}});
    return !failed(*c, error);
}

constexpr size_t MAX_SPLIT_DAYS = 5000;

// Rows of (series, station, bin, count) of the period, for the layouts l: on the server the
// whole days from their cells when told (those of the groups `cells_split` names, and the parts
// of days, from their rows), each put in its bin by width_bucket; on records.db the rows, each put
// in its bin by whole arithmetic. The server's bin is taken from a function in FROM: with the bin
// written in the select list the planner counts on as many bins as values and sorts them all
// instead of counting them in a table of a few thousand.
std::string binned_rows(Source &src, const ReportRequest &req, const SeriesSource &s,
                        const Span &sp, const Values *cells_split,
                        std::vector<std::string> &params) {
    // each part counted on its own: of a union the server counts on as many bins as rows
    static const std::string BY_BIN = " GROUP BY 1, 2, 3";
    auto binned = [&](const std::string &from, const std::string &v, const std::string &key,
                      const std::string &station, const std::string &count) {
        if (!src.postgres())
            return "SELECT " + key + " AS name, " + station + " AS st, max(0, min(l.n - 1, CAST((" +
                   v + " - l.lo) / l.w + " KVB_BIN_NUDGE " AS INTEGER))) AS i, sum(" + count +
                   ") AS k FROM " + from + " JOIN l ON l.name = " + key;
        return "SELECT " + key + " AS name, " + station +
               " AS st, LEAST(GREATEST(b.i - 1, 0), l.n - 1) AS i, sum(" + count + ") AS k FROM " +
               from + " JOIN l ON l.name = " + key + " CROSS JOIN LATERAL width_bucket(" + v +
               " + l.w * " KVB_BIN_NUDGE ", l.lo, l.top, l.n) AS b(i)";
    };
    auto rows = [&](const ReportRequest &part, const std::string &also) {
        const Where w = where_of(part, s.time, s.station, s.procedure);
        params.insert(params.end(), w.params.begin(), w.params.end());
        return binned(s.from + also, s.value, s.key, s.station, "1") + " WHERE " + finite(s.value) +
               w.sql + BY_BIN;
    };
    if (!cells_split) return rows(req, "");
    const Values &split = *cells_split;
    const std::string key = "c." + s.cells_key;
    const std::string split_rows = "(VALUES " + split.sql + ") split(day, station, name)";
    const Where dw = days_where(sp, req, "c");
    std::string u = binned(s.cells + " c", "c.value", key, "c.station", "CAST(c.n AS INTEGER)") +
                    " WHERE 1 = 1" + dw.sql;
    params.insert(params.end(), dw.params.begin(), dw.params.end());
    if (!split.sql.empty()) {
        u += " AND NOT EXISTS (SELECT 1 FROM " + split_rows +
             " WHERE split.day = c.day AND split.station = c.station AND split.name = " + key + ")";
        params.insert(params.end(), split.params.begin(), split.params.end());
    }
    u += BY_BIN;
    for (const ReportRequest &part : sp.rows) u += " UNION ALL " + rows(part, "");
    if (!split.sql.empty()) {
        params.insert(params.end(), split.params.begin(), split.params.end());
        u += " UNION ALL " + rows(req, " JOIN " + split_rows + " ON split.station = " + s.station +
                                           " AND split.name = " + s.key + " AND " + s.time +
                                           " >= split.day AND " + s.time + " < split.day || 'T99'");
    }
    return u;
}

// The bins of each series per station: on records.db each bin is one range of an index,
// counted through it (bins_table; the first bin from the least finite number, the last up to
// infinity, which it leaves out); otherwise the rows binned_rows gives (on the server the days'
// cells and the rows of the rest) are put in their bins in one pass.
bool read_bins(Source &src, const ReportRequest &req, const SeriesSource &s, const Span &sp,
               std::map<std::string, Layout> &layouts, PerStations &per_station,
               std::string &error) {
    size_t pairs = 0;
    for (auto &[name, m] : per_station) pairs += m.size();
    std::string sql;
    std::vector<std::string> params;
    if (!s.bins_table.empty() && pairs <= 2000) {
        Values p;
        for (auto &[name, m] : per_station) {
            const Layout &lay = layouts[name];
            for (auto &[st, ps] : m)
                p.row({{"TEXT", name},
                       {"TEXT", st},
                       {"DOUBLE PRECISION", num((lay.first - 0.5) * lay.width)},
                       {"DOUBLE PRECISION", num(lay.width)},
                       {"INTEGER", std::to_string(lay.count)}});
        }
        const Where w = where_of(req, "x." + s.bins_time, "x." + s.bins_station, "");
        const std::string x = "x." + s.bins_value;
        sql = "WITH RECURSIVE p(name, st, lo, w, n) AS (VALUES " + p.sql +
              "), b(name, st, i, lo, w, n) AS (SELECT name, st, 0, lo, w, n FROM p UNION ALL "
              "SELECT name, st, i + 1, lo, w, n FROM b WHERE i + 1 < n) SELECT name, st, i, "
              "(SELECT count(*) FROM " +
              s.bins_table + " x WHERE x." + s.bins_key + " = b.name AND x." + s.bins_station +
              " = b.st AND " + x +
              " >= CASE WHEN b.i = 0 THEN -" KVB_MAX_REAL " ELSE b.lo + b.i * b.w END AND " + x +
              " < CASE WHEN b.i = b.n - 1 THEN 9e999 ELSE b.lo + (b.i + 1) * b.w END" + w.sql +
              ") FROM b";
        params = p.params;
        params.insert(params.end(), w.params.begin(), w.params.end());
    } else {
        Values l;
        for (auto &[name, lay] : layouts) {
            const double min = (lay.first - 0.5) * lay.width;
            const double top = std::min(min + lay.width * (double)lay.count, DBL_MAX);
            l.row({{"TEXT", name},
                   {"DOUBLE PRECISION", num(min)},
                   {"DOUBLE PRECISION", num(top)},
                   {"DOUBLE PRECISION", num(lay.width)},
                   {"INTEGER", std::to_string(lay.count)}});
        }
        Values split;
        bool cells = !s.cells.empty() && sp.days;
        if (cells && !split_cells(src, req, s, sp, layouts, split, error)) return false;
        // a period of many split days is counted from its rows (their names would pass the
        // server's limit of 65,535 parameters a statement, and the cells would save little)
        if (split.params.size() > 3 * MAX_SPLIT_DAYS) cells = false;
        params = l.params;
        // l is read in each part of the union (on the server as part of each, so each part
        // may be counted by parallel workers)
        sql = std::string("WITH l(name, lo, top, w, n) AS ") +
              (src.postgres() ? "NOT MATERIALIZED " : "") + "(VALUES " + l.sql +
              ") SELECT name, st, i, sum(k) FROM (" +
              binned_rows(src, req, s, sp, cells ? &split : nullptr, params) +
              ") u GROUP BY 1, 2, 3";
    }
    auto c = src.aggregate(sql, params);
    while (c->next()) {
        const std::string name = c->text(0);
        if (!layouts.count(name) || c->is_null(1)) continue;
        const Layout &lay = layouts[name];
        Series::PerStation &ps = per_station[name][c->text(1)];
        if (ps.station.empty()) { // readings the sums did not see (never so in a sound database)
            ps.station = c->text(1);
            ps.bins.assign((size_t)lay.count, 0);
        }
        const long i = (long)c->integer(2);
        if (i >= 0 && i < lay.count) ps.bins[(size_t)i] += (long)c->integer(3);
    }
    return !failed(*c, error);
}

// Each series whole: its stations' bins, and their sum as its histogram.
void add_series(std::map<std::string, Series> &series, std::map<std::string, Layout> &layouts,
                PerStations &per_station, std::vector<Series> &out) {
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

// The limit of a set that judged a series: the one of its name, else the only one of its unit
// and window (a reading is named by its procedure, "Battery ADC TALK (3.5 V)", its limit by the
// set, "TALK"); none when no limit, or more than one, fits.
const Limit *limit_of_series(const LimitSet &set, const Series &x) {
    if (const Limit *l = set.find(x.name)) return l;
    const Limit *found = nullptr;
    for (const Limit &l : set.limits) {
        if (l.unit != x.unit || !x.low || *x.low != l.low || x.high != l.high) continue;
        if (found) return nullptr;
        found = &l;
    }
    return found;
}

// Each series' guard band: that of the limit set of its newest reading's run (the run that
// started then and holds a reading of it), which gave the window drawn; none when that run
// recorded no set or its set's text cannot be read.
bool read_guards(Source &src, const std::map<std::string, Layout> &layouts,
                 std::map<std::string, Series> &series, std::string &error) {
    if (src.records_version() < LIMIT_SETS.since) return true;
    const std::string B = src.byte_order();
    std::map<std::string, std::optional<LimitSet>> sets; // by id, each read once
    for (auto &[name, x] : series) {
        auto c = src.query("SELECT r.limit_set FROM runs r WHERE r.started_utc" + B +
                               " = ? AND r.limit_set IS NOT NULL AND EXISTS (SELECT 1 FROM "
                               "measurements m WHERE m.run_uuid = r.uuid AND m.name = ?) "
                               "ORDER BY r.uuid LIMIT 1",
                           {layouts.at(name).newest, name});
        std::string id;
        while (c->next()) id = c->text(0);
        if (failed(*c, error)) return false;
        if (id.empty()) continue;
        if (!sets.count(id)) {
            LimitSetRecord rec;
            LimitSet set;
            std::string why;
            if (load_limit_set(src, id, rec, why) && limits_of_text(rec.text, set, why))
                sets[id] = set;
            else
                sets[id] = std::nullopt;
        }
        if (!sets[id]) continue;
        if (const Limit *l = limit_of_series(*sets[id], x)) x.guard = l->guard;
    }
    return true;
}

bool read_series(Source &src, const ReportRequest &req, const SeriesSource &s,
                 std::vector<Series> &out, std::string &error, const std::string &bucket) {
    const Span sp = span_of(src, req, bucket);
    std::map<std::string, Layout> layouts;
    std::map<std::string, Series> series;
    if (!read_layouts(src, req, s, sp, layouts, series, error)) return false;
    if (series.empty()) return true;
    for (auto &[name, l] : layouts) lay_out(l, series[name].low, series[name].high);
    PerStations per_station;
    if (!read_stats(src, req, s, sp, layouts, series, per_station, error) ||
        !read_bins(src, req, s, sp, layouts, per_station, error) ||
        (s.guarded && !read_guards(src, layouts, series, error)))
        return false;
    add_series(series, layouts, per_station, out);
    return true;
}

// --- the failed runs
// ------------------------------------------------------------------------------

bool read_failed_runs(Source &src, const ReportRequest &req, ReportData &d, std::string &error) {
    const Where w = where_of(req, "r.started_utc", "r.station", "r.procedure");
    const int v = src.records_version();
    const bool boards = v >= RUNS.since_of(RUN_COLUMNS[col(RUNS, "board_id")]);
    const bool texts = v >= STEPS.since_of(STEP_COLUMNS[col(STEPS, "failure")]);
    // the first failing step of the run's last attempt that lost
    auto failing = [](const char *what) {
        return std::string("(SELECT s.") + what +
               " FROM steps s WHERE s.run_uuid = r.uuid AND s.verdict = 'fail' ORDER BY "
               "s.attempt DESC, s.seq LIMIT 1)";
    };
    auto c = src.aggregate("SELECT r.uuid, r.started_utc, r.station, r.procedure, r.attempts, " +
                               std::string(boards ? "r.board_id" : "CAST(NULL AS TEXT)") + ", " +
                               failing("name") + ", " +
                               (texts ? failing("failure") : "CAST(NULL AS TEXT)") +
                               " FROM runs r WHERE r.verdict = 'fail'" + w.sql +
                               " ORDER BY r.started_utc DESC, r.uuid" + src.byte_order() +
                               " LIMIT " + std::to_string(std::max(0, req.failed_runs)),
                           w.params);
    auto opt = [&](int i) { return c->is_null(i) ? std::string() : c->text(i); };
    while (c->next())
        d.failed_runs.push_back({c->text(0), c->text(1), c->text(2), c->text(3), (int)c->integer(4),
                                 opt(5), opt(6), opt(7)});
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

// --- sockets ----------------------------------------------------------------------------------

// The runs of the period that say their PC and socket, counted per socket (from the rows: the
// days' figures are kept per station). Records of before sockets were kept have none.
bool read_sockets(Source &src, const ReportRequest &req, ReportData &d, std::string &error) {
    constexpr int SOCKET_SINCE = RUN_COLUMNS[col(RUNS, "socket")].since;
    if (src.records_version() < SOCKET_SINCE) return true;
    const Where w = where_of(req, "r.started_utc", "r.station", "r.procedure");
    auto c = src.aggregate(
        "SELECT r.pc, r.socket, " + yield_counts_sql(src.records_version(), "r") +
            " FROM runs r WHERE r.socket IS NOT NULL" + w.sql + " GROUP BY r.pc, r.socket",
        w.params);
    while (c->next()) {
        SocketYield s;
        s.pc = c->is_null(0) ? "" : c->text(0);
        s.socket = (int)c->integer(1);
        s.yield.runs = (long)c->integer(2);
        s.yield.aborted = (long)c->integer(3);
        s.yield.failed = (long)c->integer(4);
        s.yield.first_pass = (long)c->integer(5);
        s.yield.final_pass = (long)c->integer(6);
        s.yield.boards = (long)c->integer(7);
        d.sockets.push_back(s);
    }
    if (failed(*c, error)) return false;
    std::sort(d.sockets.begin(), d.sockets.end(), [](const SocketYield &a, const SocketYield &b) {
        return a.pc != b.pc ? a.pc < b.pc : a.socket < b.socket;
    });
    return true;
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
           read_series(src, req, measurement_source(src, req), d.measurements, error, d.bucket) &&
           read_series(src, req, duration_source(src), d.durations, error, d.bucket) &&
           read_failed_runs(src, req, d, error) && read_sockets(src, req, d, error);
}

} // namespace records
