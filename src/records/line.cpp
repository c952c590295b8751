#include "records/line.h"
#include "records/export.h"
#include "records/limits_listing.h"
#include "records/pg_store.h"
#include "records/record.h"
#include "records/schema.h"
#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <map>
#include <vector>

namespace records {

static_assert(LIVE_AFTER_S == PgStore::LIVE_S,
              "the tile and the sender tell a live instance alike");

namespace {

// Local midnight of now_ms's day, or (starts given) the start of its shift: the latest start at
// or before its time of day, else the day before's last (mktime carries it over).
int64_t local_start(int64_t now_ms, const std::vector<int> *starts) {
    const time_t t = (time_t)(now_ms / 1000);
    std::tm l{};
    localtime_r(&t, &l);
    int from = 0;
    if (starts && !starts->empty()) {
        const int at = l.tm_hour * 60 + l.tm_min;
        from = starts->back() - 24 * 60;
        for (int s : *starts)
            if (s <= at) from = s;
    }
    l.tm_hour = 0;
    l.tm_min = from;
    l.tm_sec = 0;
    l.tm_isdst = -1;
    return (int64_t)std::mktime(&l) * 1000;
}

std::string opt_text(Cursor &c, int col) {
    return c.is_null(col) ? "null" : json_string(c.text(col));
}
std::string opt_number(Cursor &c, int col) {
    return c.is_null(col) ? "null" : json_number(c.real(col));
}

bool done(Cursor &c, std::string &error) {
    if (!c.failed()) return true;
    error = c.error;
    return false;
}

// The percentages of a row of counts, as the database gives them: first-pass and final yield are
// shares of the boards tested.
std::string percent_sql(const char *part, const char *whole) {
    return std::string("CASE WHEN ") + whole + " > 0 THEN round(1000.0 * " + part + " / " + whole +
           ") / 10 END";
}

// A group of runs' counts, by the report's rule (source.h): runs, aborted, failed, first_pass,
// final_pass, boards (a board retested after an ended run counts once, by its first run),
// final_boards (those boards whose last ended run passed).
std::string counts_sql(Source &src) {
    return yield_counts_sql(src.records_version(), "runs");
}
const char *ENDED = "(failed + final_pass)";

} // namespace

bool parse_shifts(const std::string &text, std::vector<int> &starts_min, std::string &error) {
    std::vector<int> out;
    size_t at = 0;
    while (true) {
        const size_t comma = text.find(',', at);
        const std::string one =
            text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const bool digits =
            one.size() == 5 && one[2] == ':' && std::isdigit((unsigned char)one[0]) &&
            std::isdigit((unsigned char)one[1]) && std::isdigit((unsigned char)one[3]) &&
            std::isdigit((unsigned char)one[4]);
        const int h = digits ? (one[0] - '0') * 10 + (one[1] - '0') : -1;
        const int m = digits ? (one[3] - '0') * 10 + (one[4] - '0') : -1;
        if (h < 0 || h > 23 || m < 0 || m > 59) {
            error = "'" + one + "' is not a time of day of the form HH:MM";
            return false;
        }
        if (!out.empty() && h * 60 + m <= out.back()) {
            error = "the shifts' starts must rise through the day ('" + one + "' comes too late)";
            return false;
        }
        out.push_back(h * 60 + m);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    if (out.size() > 24) {
        error = "at most 24 shifts a day";
        return false;
    }
    starts_min = out;
    return true;
}

int64_t shift_start_ms(int64_t now_ms) {
    static const LineRules DEFAULT;
    return local_start(now_ms, &DEFAULT.shift_starts_min);
}
int64_t shift_start_ms(int64_t now_ms, const std::vector<int> &starts_min) {
    return local_start(now_ms, &starts_min);
}
int64_t day_start_ms(int64_t now_ms) {
    return local_start(now_ms, nullptr);
}

namespace {
// The version from which runs and station rows keep their PC and socket.
constexpr int PC_SINCE = RUN_COLUMNS[col(RUNS, "pc")].since;
} // namespace

bool line_json(Source &src, int64_t now_ms, const std::string &station, std::string &out,
               std::string &error) {
    return line_json(src, now_ms, station, LineRules{}, out, error);
}

bool line_json(Source &src, int64_t now_ms, const std::string &station, const LineRules &rules,
               std::string &out, std::string &error, const TileExtra &extra) {
    const std::string B = src.byte_order();
    const std::string shift = stamp_of(shift_start_ms(now_ms, rules.shift_starts_min)).utc;
    const std::string gone_before = stamp_of(now_ms - GONE_AFTER_S * 1000LL).utc;
    const std::string stations =
        src.records_version() >= STATIONS.since
            ? "stations"
            : "(SELECT CAST(NULL AS TEXT) AS id, CAST(NULL AS TEXT) AS program_version, "
              "CAST(NULL AS TEXT) AS host, CAST(NULL AS TEXT) AS http, CAST(NULL AS TEXT) AS "
              "doing, CAST(NULL AS TEXT) AS last_seen_utc WHERE 1 = 0)";
    // The sender's own row: its queue and another instance seen under the same id (a line
    // server's only; one of before it has none).
    const std::string senders =
        src.postgres() && src.records_version() >= STATION_SENDERS.since
            ? "station_senders"
            : "(SELECT CAST(NULL AS TEXT) AS id, CAST(NULL AS TEXT) AS instance, "
              "CAST(NULL AS INTEGER) AS waiting, CAST(NULL AS INTEGER) AS parked, "
              "CAST(NULL AS TEXT) AS seen_utc, CAST(NULL AS TEXT) AS other_instance, "
              "CAST(NULL AS TEXT) AS other_host, CAST(NULL AS TEXT) AS other_seen_utc "
              "WHERE 1 = 0)";
    const std::string live_after = stamp_of(now_ms - LIVE_AFTER_S * 1000LL).utc;
    // when the station said it stopped (its row's last word; a row of before says nothing)
    const char *stopped =
        src.records_version() >= STATIONS.since_of(STATION_COLUMNS[col(STATIONS, "stopped_utc")])
            ? "st.stopped_utc"
            : "CAST(NULL AS TEXT)";
    // The last (ended) run of a station, found from its end of the index on station and start
    // (ordered by both, so no other index serves it: a station silent for weeks is as quick).
    auto last = [&](const char *col, bool ended) {
        return std::string("(SELECT ") + col + " FROM runs r WHERE r.station = ids.id" +
               (ended ? " AND r.verdict <> 'running'" : "") + " ORDER BY r.station DESC, " +
               "r.started_utc" + B + " DESC LIMIT 1)";
    };
    // Its PC and socket: the station's own row, else its last run (none before they were kept).
    const bool placed = src.records_version() >= PC_SINCE;
    const std::string pc =
        placed ? "coalesce(st.pc, " + last("r.pc", false) + ")" : std::string("CAST(NULL AS TEXT)");
    const std::string socket = placed ? "coalesce(st.socket, " + last("r.socket", false) + ")"
                                      : std::string("CAST(NULL AS INTEGER)");
    const std::string sql =
        "WITH RECURSIVE seen(id) AS (SELECT min(station) FROM runs UNION ALL "
        "SELECT (SELECT min(r.station) FROM runs r WHERE r.station > seen.id) FROM seen "
        "WHERE seen.id IS NOT NULL), "
        "ids AS (SELECT id FROM seen WHERE id IS NOT NULL UNION SELECT id FROM " +
        stations +
        " s), "
        // this shift's runs, counted once for every station
        "sh AS (SELECT station, " +
        counts_sql(src) + " FROM runs WHERE started_utc" + B +
        " >= ? AND verdict <> 'running' GROUP BY station), "
        "t AS (SELECT ids.id AS id, st.program_version AS pv, st.host AS host, st.http AS http, "
        "st.doing AS doing, st.last_seen_utc AS seen, " +
        last("r.program_version", false) + " AS run_pv, " + last("r.procedure", true) +
        " AS proc, " + last("r.verdict", true) + " AS verdict, " +
        last("coalesce(r.ended_utc, r.started_utc)", true) + " AS at, " +
        last("coalesce(r.ended_utc, r.started_utc)", false) +
        " AS touched, coalesce(sh.runs, 0) AS runs, coalesce(sh.failed + sh.final_pass, 0) AS "
        "ended, coalesce(sh.first_pass, 0) AS first_pass, coalesce(sh.final_pass, 0) AS "
        "final_pass, coalesce(sh.boards, 0) AS boards, coalesce(sh.final_boards, 0) AS "
        "final_boards, ss.waiting AS waiting, ss.parked AS "
        "parked, ss.seen_utc AS ss_seen, ss.other_instance AS other_instance, ss.other_host AS "
        "other_host, ss.other_seen_utc AS other_seen, " +
        std::string(stopped) + " AS stopped, " + pc + " AS pc, " + socket +
        " AS socket "
        "FROM ids LEFT JOIN " +
        stations + " st ON st.id = ids.id LEFT JOIN sh ON sh.station = ids.id LEFT JOIN " +
        senders + " ss ON ss.id = ids.id" + (station.empty() ? "" : " WHERE ids.id = ?") +
        ") "
        "SELECT id, coalesce(pv, run_pv), host, http, doing, seen, proc, verdict, at, runs, "
        "ended, first_pass, final_pass, " +
        percent_sql("first_pass", "boards") + ", " + percent_sql("final_boards", "boards") +
        ", CASE WHEN coalesce(seen, '')" + B + " < ? AND coalesce(touched, '')" + B +
        " < ? THEN 1 ELSE 0 END, coalesce(seen, touched), boards, waiting, parked, "
        "CASE WHEN other_instance IS NOT NULL AND other_seen" +
        B + " >= ? AND ss_seen" + B +
        " >= ? THEN 1 ELSE 0 END, other_instance, other_host, other_seen, stopped, final_boards, "
        "pc, socket FROM t ORDER BY id" +
        B;
    std::vector<std::string> params = {shift};
    if (!station.empty()) params.push_back(station);
    params.push_back(gone_before);
    params.push_back(gone_before);
    params.push_back(live_after);
    params.push_back(live_after);
    // the line's limit sets: a tile names its station's set and whether it is the line's newest
    LineLimits limits;
    if (!line_limits(src, limits, error)) {
        src.end_read();
        return false;
    }
    auto c = src.query(sql, params);
    out = "{\"now\":" + json_string(stamp_of(now_ms).utc) +
          ",\"shift_start\":" + json_string(shift) +
          ",\"gone_after_s\":" + std::to_string(GONE_AFTER_S) +
          ",\"yield_target\":" + json_number(rules.yield_target) + ",\"stations\":[";
    bool first = true;
    while (c->next()) {
        out += first ? "{" : ",{";
        first = false;
        out += "\"id\":" + json_string(c->text(0)) + ",\"version\":" + opt_text(*c, 1) +
               ",\"host\":" + opt_text(*c, 2) + ",\"http\":" + opt_text(*c, 3) +
               ",\"doing\":" + opt_text(*c, 4) + ",\"last_seen\":" + opt_text(*c, 16) +
               ",\"pc\":" + opt_text(*c, 26) +
               ",\"socket\":" + (c->is_null(27) ? "null" : std::to_string(c->integer(27))) +
               ",\"gone\":" + (c->integer(15) ? "true" : "false") +
               ",\"stopped\":" + opt_text(*c, 24) + ",\"last_run\":";
        out += c->is_null(7)
                   ? "null"
                   : "{\"procedure\":" + opt_text(*c, 6) + ",\"verdict\":" + opt_text(*c, 7) +
                         ",\"at\":" + opt_text(*c, 8) + "}";
        out += ",\"shift\":{\"runs\":" + std::to_string(c->integer(9)) +
               ",\"ended\":" + std::to_string(c->integer(10)) +
               ",\"first_pass\":" + std::to_string(c->integer(11)) +
               ",\"final_pass\":" + std::to_string(c->integer(12)) +
               ",\"boards\":" + std::to_string(c->integer(17)) +
               ",\"final_boards\":" + std::to_string(c->integer(25)) +
               ",\"first_pass_yield\":" + opt_number(*c, 13) +
               ",\"final_yield\":" + opt_number(*c, 14) + "}";
        // the sender's queue (null: a station that does not say) and another live instance
        // under the same id (null: none)
        out += ",\"queue\":" + (c->is_null(18)
                                    ? std::string("null")
                                    : "{\"waiting\":" + std::to_string(c->integer(18)) +
                                          ",\"parked\":" + std::to_string(c->integer(19)) + "}");
        out += ",\"shared_id\":" + (c->integer(20) ? "{\"instance\":" + opt_text(*c, 21) +
                                                         ",\"host\":" + opt_text(*c, 22) +
                                                         ",\"seen\":" + opt_text(*c, 23) + "}"
                                                   : std::string("null"));
        // the set its last run was judged by (null: none recorded one)
        const auto set = limits.station_set.find(c->text(0));
        const LimitSetRecord *ls =
            set == limits.station_set.end() ? nullptr : limits.find(set->second);
        out += ",\"limit_set\":" +
               (ls ? "{\"id\":" + json_string(ls->id) + ",\"name\":" + json_string(ls->name) +
                         ",\"revision\":" + json_string(ls->revision) +
                         ",\"newest\":" + (ls->id == limits.newest ? "true" : "false") + "}"
                   : std::string("null"));
        // the station's alarms: a list the caller makes (the control charts), empty without one
        out += extra ? extra(c->text(0), c->is_null(8) ? "" : c->text(8)) : ",\"alarms\":[]";
        out += "}";
    }
    out += "]}";
    src.end_read();
    return done(*c, error);
}

namespace {

// Yields of the runs `where` takes, a row per `key` (an expression of the runs' columns), in
// the key's order: [{"<name>":key, "runs", "ended", "first_pass", "final_pass", "boards",
// "final_boards",
// "first_pass_yield", "final_yield"}, ...].
bool yield_rows(Source &src, const std::string &key, const char *name, const std::string &where,
                const std::vector<std::string> &params, std::string &out, std::string &error) {
    const std::string sql =
        "SELECT k, runs, " + std::string(ENDED) + ", first_pass, final_pass, " +
        percent_sql("first_pass", "boards") + ", " + percent_sql("final_boards", "boards") +
        ", boards, final_boards FROM (SELECT " + key + " AS k, " + counts_sql(src) + " FROM runs" +
        where + " GROUP BY " + key + ") y ORDER BY k" + src.byte_order();
    auto c = src.query(sql, params);
    out += "[";
    bool first = true;
    while (c->next()) {
        out += std::string(first ? "{\"" : ",{\"") + name + "\":" + json_string(c->text(0)) +
               ",\"runs\":" + std::to_string(c->integer(1)) +
               ",\"ended\":" + std::to_string(c->integer(2)) +
               ",\"first_pass\":" + std::to_string(c->integer(3)) +
               ",\"final_pass\":" + std::to_string(c->integer(4)) +
               ",\"boards\":" + std::to_string(c->integer(7)) +
               ",\"final_boards\":" + std::to_string(c->integer(8)) +
               ",\"first_pass_yield\":" + opt_number(*c, 5) +
               ",\"final_yield\":" + opt_number(*c, 6) + "}";
        first = false;
    }
    out += "]";
    return done(*c, error);
}

// The failing steps of the runs `runs_of` takes (a condition on runs r), most first (at most
// 20). The step that failed first in each failed attempt counts: a first-pass loss in the first
// attempt of a run that did not pass at once, a final failure in the last attempt of a failed
// run. Skipped steps never count.
bool pareto_json(Source &src, const std::string &runs_of, const std::vector<std::string> &params,
                 std::string &out, std::string &error) {
    const std::string B = src.byte_order();
    auto p = src.query(
        "SELECT name, first_fail, final_fail FROM (SELECT s.name AS name, "
        "sum(CASE WHEN f.attempt = 1 AND (r.attempts > 1 OR r.verdict = 'fail') THEN 1 ELSE 0 "
        "END) AS first_fail, "
        "sum(CASE WHEN f.attempt >= r.attempts AND r.verdict = 'fail' THEN 1 ELSE 0 END) AS "
        "final_fail "
        "FROM (SELECT s.run_uuid AS run_uuid, s.attempt AS attempt, min(s.seq) AS seq FROM steps s "
        "JOIN runs r ON r.uuid = s.run_uuid WHERE" +
            runs_of +
            " AND s.verdict = 'fail' GROUP BY s.run_uuid, s.attempt) f "
            "JOIN steps s ON s.run_uuid = f.run_uuid AND s.seq = f.seq "
            "JOIN runs r ON r.uuid = f.run_uuid GROUP BY s.name) x "
            "WHERE first_fail + final_fail > 0 ORDER BY first_fail DESC, final_fail DESC, name" +
            B + " LIMIT 20",
        params);
    out += "[";
    bool first = true;
    while (p->next()) {
        out += std::string(first ? "" : ",") + "{\"step\":" + json_string(p->text(0)) +
               ",\"first_attempt\":" + std::to_string(p->integer(1)) +
               ",\"final\":" + std::to_string(p->integer(2)) + "}";
        first = false;
    }
    out += "]";
    return done(*p, error);
}

// Each measurement of the runs `runs_of` takes against its window (the window of its latest
// reading): count, mean, standard deviation, least, greatest, outside the window, marginal
// passes (within a guard band; none before readings kept it), Cpk.
// `readings_of` is the same condition on the readings' own copies of their run's station and
// start (schema 7): one range of the index on both (measurements_station) on the server, without
// a run looked up for each reading.
bool measurements_json(Source &src, const std::string &runs_of, const std::string &readings_of,
                       const std::vector<std::string> &params, std::string &out,
                       std::string &error) {
    const std::string B = src.byte_order();
    const bool copies = src.records_version() >=
                        MEASUREMENTS.since_of(MEASUREMENT_COLUMNS[col(MEASUREMENTS, "station")]);
    const std::string marginal =
        src.records_version() >=
                MEASUREMENTS.since_of(MEASUREMENT_COLUMNS[col(MEASUREMENTS, "marginal")])
            ? "sum(CASE WHEN m.marginal <> 0 THEN 1 ELSE 0 END)"
            : "0";
    const std::string from =
        copies ? "measurements m WHERE" + readings_of
               : "measurements m JOIN runs r ON r.uuid = m.run_uuid WHERE" + runs_of;
    auto m =
        src.query("SELECT m.name, min(m.unit), count(m.value), avg(m.value), "
                  "CASE WHEN count(m.value) > 1 THEN (sum(m.value * m.value) - sum(m.value) * "
                  "sum(m.value) / count(m.value)) / (count(m.value) - 1) END, "
                  "min(m.value), max(m.value), "
                  "sum(CASE WHEN m.value IS NULL OR (m.low IS NOT NULL AND m.value < m.low) OR "
                  "(m.high IS NOT NULL AND m.value > m.high) THEN 1 ELSE 0 END), "
                  "min(m.low), max(m.high), " +
                      marginal + " FROM " + from + " GROUP BY m.name ORDER BY m.name" + B,
                  params);
    out += "[";
    bool first = true;
    while (m->next()) {
        const bool has_mean = !m->is_null(3), has_var = !m->is_null(4);
        const double mean = has_mean ? m->real(3) : 0;
        const double sd = has_var ? std::sqrt(std::max(0.0, m->real(4))) : 0;
        // Cpk: the nearer limit's distance from the mean in three standard deviations.
        std::string cpk = "null";
        if (has_mean && has_var && sd > 0 && (!m->is_null(8) || !m->is_null(9))) {
            double d = INFINITY;
            if (!m->is_null(8)) d = std::min(d, mean - m->real(8));
            if (!m->is_null(9)) d = std::min(d, m->real(9) - mean);
            cpk = json_number(d / (3 * sd));
        }
        out += std::string(first ? "" : ",") + "{\"name\":" + json_string(m->text(0)) +
               ",\"unit\":" + opt_text(*m, 1) + ",\"count\":" + std::to_string(m->integer(2)) +
               ",\"mean\":" + opt_number(*m, 3) +
               ",\"sd\":" + (has_var ? json_number(sd) : "null") + ",\"min\":" + opt_number(*m, 5) +
               ",\"max\":" + opt_number(*m, 6) + ",\"outside\":" + std::to_string(m->integer(7)) +
               ",\"marginal\":" + std::to_string(m->integer(10)) + ",\"low\":" + opt_number(*m, 8) +
               ",\"high\":" + opt_number(*m, 9) + ",\"cpk\":" + cpk + "}";
        first = false;
    }
    out += "]";
    return done(*m, error);
}

} // namespace

bool station_json(Source &src, const std::string &station, int64_t now_ms,
                  const std::string &since_utc, const std::string &until_utc, std::string &out,
                  std::string &error) {
    return station_json(src, station, now_ms, since_utc, until_utc, LineRules{}, out, error);
}

bool station_json(Source &src, const std::string &station, int64_t now_ms,
                  const std::string &since_utc, const std::string &until_utc,
                  const LineRules &rules, std::string &out, std::string &error) {
    const std::string B = src.byte_order();
    std::string tile;
    if (!line_json(src, now_ms, station, rules, tile, error)) return false;
    // the tile alone, out of the line's answer
    const size_t open = tile.find("\"stations\":[");
    std::string one = tile.substr(open + 12, tile.size() - open - 12 - 2);
    out = "{\"station\":" + json_string(station) + ",\"since\":" + json_string(since_utc) +
          ",\"until\":" + json_string(until_utc) +
          ",\"yield_target\":" + json_number(rules.yield_target) +
          ",\"tile\":" + (one.empty() ? "null" : one);
    const std::string where = " WHERE station = ? AND started_utc" + B + " >= ? AND started_utc" +
                              B + " < ? AND verdict <> 'running'";
    const std::vector<std::string> params = {station, since_utc, until_utc};
    // per hour and per day: the first 13 and 10 characters of the runs' starts
    out += ",\"per_hour\":";
    if (!yield_rows(src, "substr(started_utc, 1, 13)", "at", where, params, out, error))
        return false;
    out += ",\"per_day\":";
    if (!yield_rows(src, "substr(started_utc, 1, 10)", "at", where, params, out, error))
        return false;
    // the last 24 hours, whatever the period
    out += ",\"per_hour_24h\":";
    if (!yield_rows(src, "substr(started_utc, 1, 13)", "at",
                    " WHERE station = ? AND started_utc" + B + " >= ? AND verdict <> 'running'",
                    {station, stamp_of((now_ms / 3600000 - 23) * 3600000).utc}, out, error))
        return false;

    const std::string runs_of =
        " r.station = ? AND r.started_utc" + B + " >= ? AND r.started_utc" + B + " < ?";
    out += ",\"pareto\":";
    if (!pareto_json(src, runs_of, params, out, error)) return false;
    out += ",\"measurements\":";
    const std::string readings_of =
        " m.station = ? AND m.started_utc" + B + " >= ? AND m.started_utc" + B + " < ?";
    if (!measurements_json(src, runs_of, readings_of, params, out, error)) return false;

    Filter f;
    f.station = station;
    f.limit = 20;
    std::string last;
    if (!runs_json(src, f, last, error)) return false;
    out += ",\"last_runs\":" + last + "}";
    src.end_read();
    return true;
}

namespace {

// Each run's header with its failing step: the first failing step of the last attempt that
// lost, read in one statement for all of them.
bool runs_array(Source &src, const std::vector<Run> &runs, std::string &out, std::string &error) {
    struct Failing {
        int attempt;
        std::string name, failure;
    };
    std::map<std::string, Failing> failing;
    std::string in;
    std::vector<std::string> params;
    for (const Run &r : runs) {
        in += in.empty() ? "?" : ", ?";
        params.push_back(r.uuid);
    }
    if (!params.empty()) {
        const bool texts =
            src.records_version() >= STEPS.since_of(STEP_COLUMNS[col(STEPS, "failure")]);
        auto c = src.query(std::string("SELECT run_uuid, attempt, name, ") +
                               (texts ? "failure" : "CAST(NULL AS TEXT)") +
                               " FROM steps WHERE verdict = 'fail' AND run_uuid IN (" + in +
                               ") ORDER BY run_uuid, attempt DESC, seq",
                           params);
        while (c->next())
            failing.try_emplace(c->text(0), Failing{(int)c->integer(1), c->text(2),
                                                    c->is_null(3) ? "" : c->text(3)});
        if (!done(*c, error)) return false;
    }
    out = "[";
    for (size_t i = 0; i < runs.size(); ++i) {
        std::string one = run_json(runs[i]);
        one.pop_back(); // its closing brace
        const auto f = failing.find(runs[i].uuid);
        one += ",\"failing_step\":" +
               (f == failing.end() ? std::string("null")
                                   : "{\"name\":" + json_string(f->second.name) +
                                         ",\"attempt\":" + std::to_string(f->second.attempt) +
                                         ",\"failure\":" + json_string(f->second.failure) + "}") +
               "}";
        out += (i ? "," : "") + one;
    }
    out += "]";
    return true;
}

} // namespace

bool runs_json(Source &src, const Filter &f, std::string &out, std::string &error) {
    std::vector<Run> runs;
    const bool ok = list_runs(src, f, runs, error) && runs_array(src, runs, out, error);
    src.end_read();
    return ok;
}

bool board_json(Source &src, const std::string &board, std::string &out, std::string &error) {
    Filter f;
    f.board = board;
    f.limit = 1000;
    std::vector<Run> runs;
    std::string list;
    bool ok = list_runs(src, f, runs, error);
    if (ok) {
        std::reverse(runs.begin(), runs.end()); // oldest first
        ok = runs_array(src, runs, list, error);
    }
    src.end_read();
    if (!ok) return false;
    out = "{\"board\":" + json_string(board) + ",\"runs\":" + list + "}";
    return true;
}

bool overview_json(Source &src, int64_t now_ms, const LineRules &rules, std::string &out,
                   std::string &error) {
    const std::string B = src.byte_order();
    const std::string shift = stamp_of(shift_start_ms(now_ms, rules.shift_starts_min)).utc;
    // the hour 23 hours before this one, from its start: 24 rows at most
    const std::string day = stamp_of((now_ms / 3600000 - 23) * 3600000).utc;
    out = "{\"shift_start\":" + json_string(shift) + ",\"since_24h\":" + json_string(day) +
          ",\"pareto\":";
    bool ok = pareto_json(src, " r.started_utc" + B + " >= ?", {shift}, out, error);
    if (ok) {
        out += ",\"per_hour\":";
        ok = yield_rows(src, "substr(started_utc, 1, 13)", "at",
                        " WHERE started_utc" + B + " >= ? AND verdict <> 'running'", {day}, out,
                        error);
    }
    out += "}";
    src.end_read();
    return ok;
}

bool yield_json(Source &src, const Filter &f, std::string &out, std::string &error) {
    std::vector<std::string> params;
    std::string where;
    auto add = [&](const std::string &cond, const std::string &v) {
        where += where.empty() ? " WHERE " : " AND ";
        where += cond;
        params.push_back(v);
    };
    const std::string B = src.byte_order();
    if (!f.station.empty()) add("station = ?", f.station);
    if (!f.procedure.empty()) add("procedure = ?", f.procedure);
    if (!f.since_utc.empty()) add("started_utc" + B + " >= ?", f.since_utc);
    if (!f.until_utc.empty()) add("started_utc" + B + " < ?", f.until_utc);
    out = "{\"since\":" + json_string(f.since_utc) + ",\"until\":" + json_string(f.until_utc) +
          ",\"stations\":";
    const bool ok = yield_rows(src, "station", "station", where, params, out, error);
    out += "}";
    src.end_read();
    return ok;
}

} // namespace records
