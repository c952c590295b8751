#include "records/source.h"
#include "records/schema.h"
#include <cmath>
#include <cstdio>
#include <optional>

namespace records {

namespace {

// The columns read, by the schema version that has them: a version 2 file has no step
// times, no result lines, and limits of ±inf where there were none.
constexpr int V3 = 3;
constexpr int V7 = 7; // runs keep their board id

std::string run_columns(int version) {
    return std::string("uuid, station, program_version, procedure, started_utc, started_local, "
                       "ended_utc, ended_local, duration_s, jig_mode, attempts, hw_version, "
                       "verdict, ") +
           (version >= V3 ? "result_file" : "NULL") + (version >= V7 ? ", board_id" : ", NULL");
}

std::string step_columns(int version) {
    return std::string("run_uuid, name, verdict, at_utc, attempt, ") +
           (version >= V3 ? "started_utc, duration_s, failure" : "NULL, NULL, NULL");
}

std::string measurement_columns(int version) {
    return std::string("run_uuid, name, value, unit, low, high, verdict, attempt, ") +
           (version >= V3 ? "single_precision, reply" : "0, NULL");
}

const char *RESULT_LINE_COLUMNS = "run_uuid, text, verdict";

std::optional<double> finite_or_none(Cursor &c, int col) {
    if (c.is_null(col)) return std::nullopt;
    const double v = c.real(col);
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

void read_run_header(Cursor &c, Run &r) {
    r.uuid = c.text(0);
    r.station = c.text(1);
    r.program_version = c.text(2);
    r.procedure = c.text(3);
    r.started.utc = c.text(4);
    r.started.local = c.text(5);
    r.ended.utc = c.is_null(6) ? "" : c.text(6);
    r.ended.local = c.is_null(7) ? "" : c.text(7);
    r.duration_s = c.is_null(8) ? 0 : c.real(8);
    r.jig_mode = c.integer(9) != 0;
    r.attempts = (int)c.integer(10);
    r.hw_version = c.text(11);
    r.verdict = c.text(12);
    r.result_file = c.is_null(13) ? "" : c.text(13);
    r.board_id = c.is_null(14) ? "" : c.text(14);
    r.steps.clear();
    r.measurements.clear();
    r.result_lines.clear();
}

void read_step(Cursor &c, Step &s) { // columns after run_uuid
    s.name = c.text(1);
    s.verdict = c.text(2);
    s.at_utc = c.text(3);
    s.attempt = (int)c.integer(4);
    s.started_utc = c.is_null(5) ? "" : c.text(5);
    s.duration_s = c.is_null(6) ? std::nullopt : std::optional<double>(c.real(6));
    s.failure = c.is_null(7) ? "" : c.text(7);
}

void read_measurement(Cursor &c, Measurement &m) {
    m.name = c.text(1);
    // a value of a version 2 file that was no number was kept as an infinite one
    m.value = c.is_null(2) ? std::nullopt : std::optional<double>(c.real(2));
    m.unit = c.text(3);
    m.low = finite_or_none(c, 4);
    m.high = finite_or_none(c, 5);
    m.verdict = c.text(6);
    m.attempt = (int)c.integer(7);
    m.single = c.integer(8) != 0;
    m.reply = c.is_null(9) ? "" : c.text(9);
}

void read_result_line(Cursor &c, ResultLine &l) {
    l.text = c.text(1);
    l.verdict = c.text(2);
}

// WHERE clause of a filter over runs, its parameters in order. Records of a schema without
// board ids have no run of any board.
std::string where_of(const Filter &f, int version, std::vector<std::string> &params) {
    std::string w;
    auto add = [&](const char *cond, const std::string &v) {
        w += w.empty() ? " WHERE " : " AND ";
        w += cond;
        params.push_back(v);
    };
    if (!f.procedure.empty()) add("procedure = ?", f.procedure);
    if (!f.verdict.empty()) add("verdict = ?", f.verdict);
    if (!f.station.empty()) add("station = ?", f.station);
    if (!f.board.empty()) add(version >= V7 ? "board_id = ?" : "NULL = ?", f.board);
    if (!f.since.empty()) add("started_utc >= ?", f.since);
    if (!f.until.empty()) add("started_utc < ?", f.until + "T99"); // the whole last day
    if (!f.since_utc.empty()) add("started_utc >= ?", f.since_utc);
    if (!f.until_utc.empty()) add("started_utc < ?", f.until_utc);
    return w;
}

bool fail_from(Cursor &c, std::string &error) {
    if (!c.failed()) return true;
    error = c.error;
    return false;
}

} // namespace

int Source::records_version() {
    return schema_version();
}

bool check_filter(const Filter &f, std::string &error) {
    for (const std::string *d : {&f.since, &f.until}) {
        if (d->empty()) continue;
        int y, m, dd;
        char tail;
        if (d->size() != 10 || std::sscanf(d->c_str(), "%4d-%2d-%2d%c", &y, &m, &dd, &tail) != 3 ||
            m < 1 || m > 12 || dd < 1 || dd > 31 || (*d)[4] != '-' || (*d)[7] != '-') {
            error = "'" + *d + "' is not a day of the form YYYY-MM-DD";
            return false;
        }
    }
    if (!f.verdict.empty() && f.verdict != PASS && f.verdict != FAIL && f.verdict != ABORTED &&
        f.verdict != RUNNING) {
        error = "verdict '" + f.verdict + "' is none of pass, fail, aborted, running";
        return false;
    }
    return true;
}

bool list_runs(Source &src, const Filter &f, std::vector<Run> &out, std::string &error) {
    std::vector<std::string> params;
    const int version = src.records_version();
    std::string sql = "SELECT " + run_columns(version) + " FROM runs" +
                      where_of(f, version, params) + " ORDER BY started_utc DESC, uuid";
    if (f.limit >= 0) sql += " LIMIT " + std::to_string(f.limit);
    auto c = src.query(sql, params);
    while (c->next()) {
        out.emplace_back();
        read_run_header(*c, out.back());
    }
    return fail_from(*c, error);
}

bool load_run(Source &src, const std::string &uuid, Run &out, std::string &error) {
    const int version = src.records_version();
    auto c = src.query("SELECT " + run_columns(version) + " FROM runs WHERE uuid = ?", {uuid});
    bool found = false;
    while (c->next()) {
        read_run_header(*c, out);
        found = true;
    }
    if (!fail_from(*c, error)) return false;
    if (!found) {
        error = "no run " + uuid + " in " + src.describe();
        return false;
    }
    auto s = src.query(
        "SELECT " + step_columns(version) + " FROM steps WHERE run_uuid = ? ORDER BY seq", {uuid});
    while (s->next()) {
        out.steps.emplace_back();
        read_step(*s, out.steps.back());
    }
    if (!fail_from(*s, error)) return false;
    auto m = src.query("SELECT " + measurement_columns(version) +
                           " FROM measurements WHERE run_uuid = ? ORDER BY seq",
                       {uuid});
    while (m->next()) {
        out.measurements.emplace_back();
        read_measurement(*m, out.measurements.back());
    }
    if (!fail_from(*m, error) || version < V3) return fail_from(*m, error);
    auto l = src.query(std::string("SELECT ") + RESULT_LINE_COLUMNS +
                           " FROM result_lines WHERE run_uuid = ? ORDER BY seq",
                       {uuid});
    while (l->next()) {
        out.result_lines.emplace_back();
        read_result_line(*l, out.result_lines.back());
    }
    return fail_from(*l, error);
}

namespace {

// The rows of one child table in key order, taken run by run.
template <class Row, void (*READ)(Cursor &, Row &)> struct Children {
    std::unique_ptr<Cursor> c;
    bool ok = false;
    std::string key;
    explicit Children(std::unique_ptr<Cursor> cursor) : c(std::move(cursor)) { advance(); }
    void advance() {
        ok = c->next();
        key = ok ? c->text(0) : "";
    }
    void take(const std::string &uuid, std::vector<Row> &out) {
        // rows of runs that are not in this set (never the case in a sound database) are passed
        while (ok && key < uuid) advance();
        while (ok && key == uuid) {
            out.emplace_back();
            READ(*c, out.back());
            advance();
        }
    }
};

} // namespace

bool for_each_run(Source &src, const Filter &f, const std::function<void(const Run &)> &fn,
                  std::string &error) {
    // A cursor per table in key order, merged: a run's steps, measurements and result lines
    // follow it directly, so even a very large database is read once without holding it in
    // memory.
    const int version = src.records_version();
    std::vector<std::string> params;
    const std::string where = where_of(f, version, params);
    std::string runs_sql = "SELECT " + run_columns(version) + " FROM runs" + where;
    std::string sub = "SELECT uuid FROM runs" + where;
    if (f.limit >= 0) {
        runs_sql += " ORDER BY started_utc DESC, uuid LIMIT " + std::to_string(f.limit);
        sub += " ORDER BY started_utc DESC, uuid LIMIT " + std::to_string(f.limit);
        runs_sql = "SELECT * FROM (" + runs_sql + ") AS r";
    }
    const std::string by_key = std::string(src.byte_order());
    runs_sql += " ORDER BY uuid" + by_key;
    const bool all = where.empty() && f.limit < 0;
    const std::string in = all ? "" : " WHERE run_uuid IN (" + sub + ")";
    const std::vector<std::string> child_params = all ? std::vector<std::string>{} : params;
    auto child = [&](const std::string &columns, const char *table) {
        return src.query("SELECT " + columns + " FROM " + table + in + " ORDER BY run_uuid" +
                             by_key + ", seq",
                         child_params);
    };
    auto rc = src.query(runs_sql, params);
    Children<Step, read_step> steps(child(step_columns(version), "steps"));
    Children<Measurement, read_measurement> ms(child(measurement_columns(version), "measurements"));
    // a version 2 file has no result lines: an empty answer in their place
    Children<ResultLine, read_result_line> lines(
        version >= V3 ? child(RESULT_LINE_COLUMNS, "result_lines")
                      : src.query("SELECT NULL, NULL, NULL WHERE 0 = 1", {}));
    Run r;
    while (rc->next()) {
        read_run_header(*rc, r);
        steps.take(r.uuid, r.steps);
        ms.take(r.uuid, r.measurements);
        lines.take(r.uuid, r.result_lines);
        fn(r);
    }
    return fail_from(*rc, error) && fail_from(*steps.c, error) && fail_from(*ms.c, error) &&
           fail_from(*lines.c, error);
}

const char *const RETEST_SQL =
    "(runs.board_id IS NOT NULL AND runs.verdict IN ('pass', 'fail') AND EXISTS ("
    "SELECT 1 FROM runs AS earlier WHERE earlier.board_id = runs.board_id "
    "AND earlier.procedure = runs.procedure AND earlier.verdict IN ('pass', 'fail') "
    "AND (earlier.started_utc < runs.started_utc "
    "OR (earlier.started_utc = runs.started_utc AND earlier.uuid < runs.uuid))))";

bool list_retests(Source &src, const Filter &f, std::vector<std::string> &uuids,
                  std::string &error) {
    const int version = src.records_version();
    if (version < V7) return true; // no board ids: no run is a retest
    std::vector<std::string> params;
    std::string where = where_of(f, version, params);
    // only runs with a board id can be retests: the index of those is all that is read
    where += (where.empty() ? " WHERE " : " AND ") + std::string("board_id IS NOT NULL AND ") +
             RETEST_SQL;
    auto c = src.query("SELECT uuid FROM runs" + where, params);
    while (c->next()) uuids.push_back(c->text(0));
    return fail_from(*c, error);
}

namespace {
const char *CHANGE_COLUMNS = "uuid, station, program_version, at_utc, at_local, source, field, "
                             "old_value, new_value";
void read_change(Cursor &c, SettingChange &s) {
    s.uuid = c.text(0);
    s.station = c.text(1);
    s.program_version = c.text(2);
    s.at.utc = c.text(3);
    s.at.local = c.text(4);
    s.source = c.text(5);
    s.field = c.text(6);
    s.old_value = c.text(7);
    s.new_value = c.text(8);
}
} // namespace

bool load_setting_change(Source &src, const std::string &uuid, SettingChange &out,
                         std::string &error) {
    bool found = false;
    if (src.keeps_setting_changes()) {
        auto c = src.query(std::string("SELECT ") + CHANGE_COLUMNS +
                               " FROM setting_changes WHERE uuid = ?",
                           {uuid});
        while (c->next()) {
            read_change(*c, out);
            found = true;
        }
        if (!fail_from(*c, error)) return false;
    }
    if (!found) error = "no settings change " + uuid + " in " + src.describe();
    return found;
}

bool list_setting_changes(Source &src, long limit, std::vector<SettingChange> &out,
                          std::string &error) {
    if (!src.keeps_setting_changes()) return true; // none were kept
    std::string sql = std::string("SELECT ") + CHANGE_COLUMNS +
                      " FROM setting_changes ORDER BY at_utc DESC, uuid";
    if (limit >= 0) sql += " LIMIT " + std::to_string(limit);
    auto c = src.query(sql, {});
    while (c->next()) {
        out.emplace_back();
        read_change(*c, out.back());
    }
    return fail_from(*c, error);
}

} // namespace records
