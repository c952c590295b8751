#include "records/source.h"
#include <cstdio>

namespace records {

namespace {

const char *RUN_COLUMNS = "uuid, station, program_version, procedure, started_utc, started_local, "
                          "ended_utc, ended_local, duration_s, jig_mode, attempts, hw_version, "
                          "verdict";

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
    r.steps.clear();
    r.measurements.clear();
}

void read_step(Cursor &c, Step &s) { // columns after run_uuid
    s.name = c.text(1);
    s.verdict = c.text(2);
    s.at_utc = c.text(3);
    s.attempt = (int)c.integer(4);
}

void read_measurement(Cursor &c, Measurement &m) {
    m.name = c.text(1);
    m.value = c.real(2);
    m.unit = c.text(3);
    m.low = c.real(4);
    m.high = c.real(5);
    m.verdict = c.text(6);
    m.attempt = (int)c.integer(7);
}

const char *STEP_COLUMNS = "run_uuid, name, verdict, at_utc, attempt";
const char *MEASUREMENT_COLUMNS = "run_uuid, name, value, unit, low, high, verdict, attempt";

// WHERE clause of a filter over runs, its parameters in order.
std::string where_of(const Filter &f, std::vector<std::string> &params) {
    std::string w;
    auto add = [&](const char *cond, const std::string &v) {
        w += w.empty() ? " WHERE " : " AND ";
        w += cond;
        params.push_back(v);
    };
    if (!f.procedure.empty()) add("procedure = ?", f.procedure);
    if (!f.verdict.empty()) add("verdict = ?", f.verdict);
    if (!f.station.empty()) add("station = ?", f.station);
    if (!f.since.empty()) add("started_utc >= ?", f.since);
    if (!f.until.empty()) add("started_utc < ?", f.until + "T99"); // the whole last day
    return w;
}

bool fail_from(Cursor &c, std::string &error) {
    if (!c.failed()) return true;
    error = c.error;
    return false;
}

} // namespace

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
    std::string sql = std::string("SELECT ") + RUN_COLUMNS + " FROM runs" + where_of(f, params) +
                      " ORDER BY started_utc DESC, uuid";
    if (f.limit >= 0) sql += " LIMIT " + std::to_string(f.limit);
    auto c = src.query(sql, params);
    while (c->next()) {
        out.emplace_back();
        read_run_header(*c, out.back());
    }
    return fail_from(*c, error);
}

bool load_run(Source &src, const std::string &uuid, Run &out, std::string &error) {
    auto c = src.query(std::string("SELECT ") + RUN_COLUMNS + " FROM runs WHERE uuid = ?", {uuid});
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
    auto s = src.query(std::string("SELECT ") + STEP_COLUMNS +
                           " FROM steps WHERE run_uuid = ? ORDER BY seq",
                       {uuid});
    while (s->next()) {
        out.steps.emplace_back();
        read_step(*s, out.steps.back());
    }
    if (!fail_from(*s, error)) return false;
    auto m = src.query(std::string("SELECT ") + MEASUREMENT_COLUMNS +
                           " FROM measurements WHERE run_uuid = ? ORDER BY seq",
                       {uuid});
    while (m->next()) {
        out.measurements.emplace_back();
        read_measurement(*m, out.measurements.back());
    }
    return fail_from(*m, error);
}

bool for_each_run(Source &src, const Filter &f, const std::function<void(const Run &)> &fn,
                  std::string &error) {
    // Three cursors in key order, merged: a run's steps and measurements follow it directly,
    // so even a very large database is read once without holding it in memory.
    std::vector<std::string> params;
    const std::string where = where_of(f, params);
    std::string runs_sql = std::string("SELECT ") + RUN_COLUMNS + " FROM runs" + where;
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
    auto rc = src.query(runs_sql, params);
    auto sc = src.query(std::string("SELECT ") + STEP_COLUMNS + " FROM steps" + in +
                            " ORDER BY run_uuid" + by_key + ", seq",
                        all ? std::vector<std::string>{} : params);
    auto mc = src.query(std::string("SELECT ") + MEASUREMENT_COLUMNS + " FROM measurements" + in +
                            " ORDER BY run_uuid" + by_key + ", seq",
                        all ? std::vector<std::string>{} : params);
    bool s_ok = sc->next(), m_ok = mc->next();
    std::string s_key = s_ok ? sc->text(0) : "", m_key = m_ok ? mc->text(0) : "";
    Run r;
    while (rc->next()) {
        read_run_header(*rc, r);
        // rows of runs that are not in this set (never the case in a sound database) are passed
        while (s_ok && s_key < r.uuid) {
            s_ok = sc->next();
            s_key = s_ok ? sc->text(0) : "";
        }
        while (s_ok && s_key == r.uuid) {
            r.steps.emplace_back();
            read_step(*sc, r.steps.back());
            s_ok = sc->next();
            s_key = s_ok ? sc->text(0) : "";
        }
        while (m_ok && m_key < r.uuid) {
            m_ok = mc->next();
            m_key = m_ok ? mc->text(0) : "";
        }
        while (m_ok && m_key == r.uuid) {
            r.measurements.emplace_back();
            read_measurement(*mc, r.measurements.back());
            m_ok = mc->next();
            m_key = m_ok ? mc->text(0) : "";
        }
        fn(r);
    }
    return fail_from(*rc, error) && fail_from(*sc, error) && fail_from(*mc, error);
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
