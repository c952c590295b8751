/*
 * Turns rows of a records database into runs, limit sets and setting changes, and builds the SQL
 * that picks them. select_list writes a table's columns in the table's own order, so the read
 * functions find a value by col() whatever schema version the source holds. where_of turns a
 * Filter into a condition with its parameters, shared by list_runs, for_each_run and list_retests.
 * A cursor's loop ends alike after the last row and on an error, so fail_from is asked afterwards.
 * load_run fetches one run with a query per table, while for_each_run merges one cursor per table
 * in uuid order.
 */
#include "records/source.h"
#include "records/schema.h"
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>

namespace records {

namespace {

// NULL, an infinity and NaN all come back as no value. read_measurement uses this for the two
// limits, so an infinite limit reads as an open side.
std::optional<double> finite_or_none(Cursor &c, int col) {
    if (c.is_null(col)) return std::nullopt;
    const double v = c.real(col);
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

// NULL and an empty text become the same empty string, so callers test empty() to learn that a
// value is absent.
std::string text_or_none(Cursor &c, int col) {
    return c.is_null(col) ? "" : c.text(col);
}

std::optional<double> real_or_none(Cursor &c, int col) {
    return c.is_null(col) ? std::nullopt : std::optional<double>(c.real(col));
}

// Fills the header from a row selected with select_list(src, RUNS); the positions from col() hold
// only for that column list. It also empties what belongs to the run's other tables, so one Run
// can be filled again and again, as for_each_run does.
void read_run_header(Cursor &c, Run &r) {
    r.uuid = c.text(col(RUNS, "uuid"));
    r.station = c.text(col(RUNS, "station"));
    r.program_version = c.text(col(RUNS, "program_version"));
    r.procedure = c.text(col(RUNS, "procedure"));
    r.started.utc = c.text(col(RUNS, "started_utc"));
    r.started.local = c.text(col(RUNS, "started_local"));
    r.ended.utc = text_or_none(c, col(RUNS, "ended_utc"));
    r.ended.local = text_or_none(c, col(RUNS, "ended_local"));
    // A run without a duration reads as 0 here, while steps and operator waits keep the difference
    // between no duration and a duration of 0.
    r.duration_s = real_or_none(c, col(RUNS, "duration_s")).value_or(0);
    r.jig_mode = c.integer(col(RUNS, "jig_mode")) != 0;
    r.attempts = (int)c.integer(col(RUNS, "attempts"));
    r.hw_version = c.text(col(RUNS, "hw_version"));
    r.verdict = c.text(col(RUNS, "verdict"));
    r.result_file = text_or_none(c, col(RUNS, "result_file"));
    r.board_id = text_or_none(c, col(RUNS, "board_id"));
    r.pc = text_or_none(c, col(RUNS, "pc"));
    r.socket = c.is_null(col(RUNS, "socket")) ? 0 : (int)c.integer(col(RUNS, "socket"));
    // Resetting the whole set first drops the name, revision and text of a run read into the same
    // object before. Only the id comes from this row; load_run fetches the rest.
    r.limit_set = {};
    r.limit_set.id = text_or_none(c, col(RUNS, "limit_set"));
    r.steps.clear();
    r.measurements.clear();
    r.result_lines.clear();
    r.waits.clear();
}

void read_step(Cursor &c, Step &s) {
    s.name = c.text(col(STEPS, "name"));
    s.verdict = c.text(col(STEPS, "verdict"));
    s.at_utc = c.text(col(STEPS, "at_utc"));
    s.attempt = (int)c.integer(col(STEPS, "attempt"));
    s.started_utc = text_or_none(c, col(STEPS, "started_utc"));
    s.duration_s = real_or_none(c, col(STEPS, "duration_s"));
    s.failure = text_or_none(c, col(STEPS, "failure"));
}

void read_measurement(Cursor &c, Measurement &m) {
    m.name = c.text(col(MEASUREMENTS, "name"));
    // a value of a version 2 file that was no number was kept as an infinite one
    m.value = real_or_none(c, col(MEASUREMENTS, "value"));
    m.unit = c.text(col(MEASUREMENTS, "unit"));
    m.low = finite_or_none(c, col(MEASUREMENTS, "low"));
    m.high = finite_or_none(c, col(MEASUREMENTS, "high"));
    m.verdict = c.text(col(MEASUREMENTS, "verdict"));
    m.attempt = (int)c.integer(col(MEASUREMENTS, "attempt"));
    m.single = c.integer(col(MEASUREMENTS, "single_precision")) != 0;
    m.reply = text_or_none(c, col(MEASUREMENTS, "reply"));
    m.marginal = c.integer(col(MEASUREMENTS, "marginal")) != 0;
}

void read_limit_set(Cursor &c, LimitSetRecord &l) {
    l.id = c.text(col(LIMIT_SETS, "id"));
    l.name = c.text(col(LIMIT_SETS, "name"));
    l.revision = c.text(col(LIMIT_SETS, "revision"));
    l.text = c.text(col(LIMIT_SETS, "text"));
}

void read_operator_wait(Cursor &c, OperatorWait &w) {
    w.attempt = (int)c.integer(col(OPERATOR_WAITS, "attempt"));
    w.box = c.text(col(OPERATOR_WAITS, "box"));
    w.started_utc = c.text(col(OPERATOR_WAITS, "started_utc"));
    w.ended_utc = text_or_none(c, col(OPERATOR_WAITS, "ended_utc"));
    w.duration_s = real_or_none(c, col(OPERATOR_WAITS, "duration_s"));
}

void read_result_line(Cursor &c, ResultLine &l) {
    l.text = c.text(col(RESULT_LINES, "text"));
    l.verdict = c.text(col(RESULT_LINES, "verdict"));
}

// The version from which runs keep their board id.
constexpr int BOARD_ID_SINCE = RUN_COLUMNS[col(RUNS, "board_id")].since;

// WHERE clause of a filter over runs, its parameters in order. Records of a schema without
// board ids have no run of any board.
std::string where_of(const Filter &f, int version, std::vector<std::string> &params) {
    std::string w;
    auto add = [&](const char *cond, const std::string &v) {
        // The first condition opens the clause and later ones extend it: a procedure and a station
        // give " WHERE procedure = ? AND station = ?" with two parameters in that order. With
        // nothing set the clause stays empty, which for_each_run and list_retests test for.
        w += w.empty() ? " WHERE " : " AND ";
        w += cond;
        params.push_back(v);
    };
    if (!f.procedure.empty()) add("procedure = ?", f.procedure);
    if (!f.verdict.empty()) add("verdict = ?", f.verdict);
    if (!f.station.empty()) add("station = ?", f.station);
    // A comparison with NULL is never true, so older records give no rows. The placeholder stays
    // in that form too, which keeps the number of '?' equal to the number of parameters.
    if (!f.board.empty()) add(version >= BOARD_ID_SINCE ? "board_id = ?" : "NULL = ?", f.board);
    // Stamps are compared as text. A bare day such as 2027-03-05 sorts before the longer stamps
    // that begin with it, so the first day is included from its start.
    if (!f.since.empty()) add("started_utc >= ?", f.since);
    // For 2027-03-05 the bound is 2027-03-05T99, which sorts after 2027-03-05T23:59:59 and before
    // anything of 2027-03-06.
    if (!f.until.empty()) add("started_utc < ?", f.until + "T99"); // the whole last day
    if (!f.since_utc.empty()) add("started_utc >= ?", f.since_utc);
    if (!f.until_utc.empty()) add("started_utc < ?", f.until_utc);
    return w;
}

// True when the cursor ended without an error. On failure it copies the cursor's message to the
// caller; otherwise error is left as it was.
bool fail_from(Cursor &c, std::string &error) {
    if (!c.failed()) return true;
    error = c.error;
    return false;
}

} // namespace

int Source::records_version() {
    return schema_version();
}

// Every column of the table gets a place in the list, even one the source lacks, so an index from
// col() fits any version. Leaving a missing column out would shift all those after it.
std::string select_list(Source &src, const Table &t) {
    const int version = src.records_version();
    std::string s;
    for (int i = 0; i < t.count; ++i) {
        const Column &c = t.columns[i];
        if (i) s += ", ";
        // A column introduced in version 3 is not named when the source holds version 2, as the
        // database would reject the statement; its fallback or NULL is selected in its place.
        if (t.since_of(c) > version)
            s += c.fallback ? c.fallback : "NULL";
        else if (c.type == Type::BYTES)
            s += src.hex_of(c.name);
        else
            s += c.name;
    }
    return s;
}

bool check_filter(const Filter &f, std::string &error) {
    for (const std::string *d : {&f.since, &f.until}) {
        if (d->empty()) continue;
        int y, m, dd;
        char tail;
        // The %c makes a fourth match when anything follows the day, so exactly 3 means the text
        // ended there. The dash positions are checked as well because sscanf skips leading blanks:
        // " 2027-1-05" has ten characters and three numbers, but no dash at index 4.
        if (d->size() != 10 || std::sscanf(d->c_str(), "%4d-%2d-%2d%c", &y, &m, &dd, &tail) != 3 ||
            m < 1 || m > 12 || dd < 1 || dd > 31 || (*d)[4] != '-' || (*d)[7] != '-') {
            error = "'" + *d + "' is not a day of the form YYYY-MM-DD";
            return false;
        }
        // a day of the calendar: not 2027-02-30
        static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // 2024 and 2000 are leap years, 2100 is not. The month was checked to be 1 to 12 above, so
        // it can index DAYS.
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        if (dd > DAYS[m - 1] + (m == 2 && leap ? 1 : 0)) {
            error = "'" + *d + "' is not a day of the calendar";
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

// Appends to out without clearing it. When it returns false, the runs read before the error are
// still in out.
bool list_runs(Source &src, const Filter &f, std::vector<Run> &out, std::string &error) {
    const int version = src.records_version();
    std::vector<std::string> params;
    std::string sql = "SELECT " + select_list(src, RUNS) + " FROM runs" +
                      where_of(f, version, params) + " ORDER BY started_utc DESC, uuid";
    // The order is newest first, so the limit keeps the latest runs. A limit of 0 gives none, a
    // negative one gives all.
    if (f.limit >= 0) sql += " LIMIT " + std::to_string(f.limit);
    auto c = src.query(sql, params);
    while (c->next()) {
        out.emplace_back();
        read_run_header(*c, out.back());
    }
    return fail_from(*c, error);
}

bool load_limit_set(Source &src, const std::string &id, LimitSetRecord &out, std::string &error) {
    // Records from before limit sets have no such table to query, so the answer is the same
    // message as for an unknown id.
    if (src.records_version() < LIMIT_SETS.since) {
        error = "no limit set " + id + " in " + src.describe();
        return false;
    }
    auto c =
        src.query("SELECT " + select_list(src, LIMIT_SETS) + " FROM limit_sets WHERE id = ?", {id});
    bool found = false;
    while (c->next()) {
        read_limit_set(*c, out);
        found = true;
    }
    // The error is checked before found, so a failed read is reported as itself and not as a
    // missing set.
    if (!fail_from(*c, error)) return false;
    if (!found) error = "no limit set " + id + " in " + src.describe();
    return found;
}

bool list_limit_sets(Source &src, std::vector<LimitSetUse> &out, std::string &error) {
    if (src.records_version() < LIMIT_SETS.since) return true;
    // each set with the stations whose runs it judged, and the first and last run of each
    auto c = src.query("SELECT " + select_list(src, LIMIT_SETS) +
                           ", r.station, min(r.started_utc), max(r.started_utc), count(r.uuid)"
                           " FROM limit_sets LEFT JOIN runs AS r ON r.limit_set = limit_sets.id"
                           " GROUP BY limit_sets.id, limit_sets.name, limit_sets.revision,"
                           " limit_sets.text, r.station ORDER BY min(r.started_utc), r.station",
                       {});
    // The first column after the limit set's own: n is the station, n + 1 the first start, n + 2
    // the last start and n + 3 the number of runs.
    const int n = LIMIT_SETS.count;
    while (c->next()) {
        LimitSetRecord l;
        read_limit_set(*c, l);
        LimitSetUse *u = nullptr;
        // Rows are ordered by first use per station, so those of one set need not be adjacent: set
        // A used in January on one station and in March on another, with set B in February
        // between, arrives as A, B, A. Hence the search through the sets collected so far.
        for (LimitSetUse &x : out)
            if (x.set.id == l.id) u = &x;
        if (!u) {
            out.push_back({l, {}});
            u = &out.back();
        }
        // The left join keeps a set that no run refers to, as one row with a NULL station. Such a
        // set stays in the list with no stations.
        if (c->is_null(n)) continue;
        u->stations.push_back(
            {c->text(n), c->text(n + 1), c->text(n + 2), (long)c->integer(n + 3)});
    }
    return fail_from(*c, error);
}

// The header comes first because its limit set id decides whether a set is loaded. A false return
// can leave out partly filled, since the steps and other parts are added query by query.
bool load_run(Source &src, const std::string &uuid, Run &out, std::string &error) {
    const int version = src.records_version();
    auto c = src.query("SELECT " + select_list(src, RUNS) + " FROM runs WHERE uuid = ?", {uuid});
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
    if (!out.limit_set.id.empty()) {
        LimitSetRecord l;
        // A run that names a limit set which cannot be loaded fails as a whole, with the message
        // from load_limit_set.
        if (!load_limit_set(src, out.limit_set.id, l, error)) return false;
        out.limit_set = l;
    }
    auto s = src.query("SELECT " + select_list(src, STEPS) +
                           " FROM steps WHERE run_uuid = ? ORDER BY seq",
                       {uuid});
    while (s->next()) {
        out.steps.emplace_back();
        read_step(*s, out.steps.back());
    }
    if (!fail_from(*s, error)) return false;
    auto m = src.query("SELECT " + select_list(src, MEASUREMENTS) +
                           " FROM measurements WHERE run_uuid = ? ORDER BY seq",
                       {uuid});
    while (m->next()) {
        out.measurements.emplace_back();
        read_measurement(*m, out.measurements.back());
    }
    // Result lines and operator waits came with later schema versions. For older records the
    // function ends here, or after the result lines, and the lists stay empty as read_run_header
    // left them.
    if (!fail_from(*m, error) || version < RESULT_LINES.since) return fail_from(*m, error);
    auto l = src.query("SELECT " + select_list(src, RESULT_LINES) +
                           " FROM result_lines WHERE run_uuid = ? ORDER BY seq",
                       {uuid});
    while (l->next()) {
        out.result_lines.emplace_back();
        read_result_line(*l, out.result_lines.back());
    }
    if (!fail_from(*l, error) || version < OPERATOR_WAITS.since) return fail_from(*l, error);
    auto w = src.query("SELECT " + select_list(src, OPERATOR_WAITS) +
                           " FROM operator_waits WHERE run_uuid = ? ORDER BY seq",
                       {uuid});
    while (w->next()) {
        out.waits.emplace_back();
        read_operator_wait(*w, out.waits.back());
    }
    return fail_from(*w, error);
}

namespace {

// The rows of one child table in key order, taken run by run.
template <class Row, void (*READ)(Cursor &, Row &), int KEY> struct Children {
    std::unique_ptr<Cursor> c;
    bool ok = false;
    std::string key;
    // Reads the first row at once, so that ok and key describe a waiting row before the first
    // take().
    explicit Children(std::unique_ptr<Cursor> cursor) : c(std::move(cursor)) { advance(); }
    void advance() {
        // An error also makes ok false, and take() then adds nothing more. The message stays in
        // the cursor, where for_each_run looks for it at the end.
        ok = c->next();
        key = ok ? c->text(KEY) : "";
    }
    // Needs uuids in ascending byte order, because the cursor only moves forward. With rows keyed
    // a1, a1, b2, c3, take("a1") adds two rows and stops at b2; take("c3") then passes b2 and adds
    // the last one.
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
    std::string runs_sql = "SELECT " + select_list(src, RUNS) + " FROM runs" + where;
    std::string sub = "SELECT uuid FROM runs" + where;
    // With a limit, the newest runs must be chosen before sorting by uuid, so the choice goes into
    // an inner query and the merge order outside it. The child tables use the same order and limit
    // in their subquery; uuid as a tie-break makes both pick the same runs when start times are
    // equal.
    if (f.limit >= 0) {
        runs_sql += " ORDER BY started_utc DESC, uuid LIMIT " + std::to_string(f.limit);
        sub += " ORDER BY started_utc DESC, uuid LIMIT " + std::to_string(f.limit);
        runs_sql = "SELECT * FROM (" + runs_sql + ") AS r";
    }
    // take() compares keys as std::string does, byte by byte. A database sorting by another
    // collation would make the merge pass over rows that belong to a later run.
    const std::string by_key = std::string(src.byte_order());
    runs_sql += " ORDER BY uuid" + by_key;
    // With neither filter nor limit the child tables are read whole, without a subquery. Otherwise
    // the subquery repeats the condition, so each child query needs the same parameters again.
    const bool all = where.empty() && f.limit < 0;
    const std::string in = all ? "" : " WHERE run_uuid IN (" + sub + ")";
    const std::vector<std::string> child_params = all ? std::vector<std::string>{} : params;
    auto child = [&](const Table &t) {
        // a table the records are from before of: an empty answer in its place
        if (t.since > version) return src.query("SELECT NULL WHERE 0 = 1", {});
        return src.query("SELECT " + select_list(src, t) + " FROM " + t.name + in +
                             " ORDER BY run_uuid" + by_key + ", seq",
                         child_params);
    };
    auto rc = src.query(runs_sql, params);
    Children<Step, read_step, col(STEPS, "run_uuid")> steps(child(STEPS));
    Children<Measurement, read_measurement, col(MEASUREMENTS, "run_uuid")> ms(child(MEASUREMENTS));
    Children<ResultLine, read_result_line, col(RESULT_LINES, "run_uuid")> lines(
        child(RESULT_LINES));
    Children<OperatorWait, read_operator_wait, col(OPERATOR_WAITS, "run_uuid")> waits(
        child(OPERATOR_WAITS));
    // One Run is filled anew for each row, so the reference given to fn holds this run's data only
    // during the call; a callback that needs it later must copy it.
    Run r;
    while (rc->next()) {
        read_run_header(*rc, r);
        steps.take(r.uuid, r.steps);
        ms.take(r.uuid, r.measurements);
        lines.take(r.uuid, r.result_lines);
        waits.take(r.uuid, r.waits);
        fn(r);
    }
    // Errors of the child cursors are looked at only after the last run, when fn has already been
    // called. On false, the runs seen so far may be incomplete. The first cursor that failed gives
    // the message.
    return fail_from(*rc, error) && fail_from(*steps.c, error) && fail_from(*ms.c, error) &&
           fail_from(*lines.c, error) && fail_from(*waits.c, error);
}

// Written for rows of a table called runs. for_rows looks for this exact text and also rewrites
// the "runs." prefixes in it.
const char *const RETEST_SQL = KVB_RETEST("runs");

namespace {
// A rule's text written for rows named `alias` in records of schema `version`: before board ids
// were kept no run is a retest.
std::string for_rows(std::string sql, int version, const std::string &alias) {
    if (version < BOARD_ID_SINCE)
        for (size_t at = 0; (at = sql.find(RETEST_SQL, at)) != std::string::npos; at += 7)
            sql.replace(at, std::string_view(RETEST_SQL).size(), "(0 = 1)");
    // With the alias r, "runs.uuid" becomes "r.uuid". Only the name followed by a dot is replaced,
    // so a plain "FROM runs" stays. Moving on by the alias and its dot keeps an alias that itself
    // ends in "runs" from being replaced again.
    for (size_t at = 0; (at = sql.find("runs.", at)) != std::string::npos; at += alias.size() + 1)
        sql.replace(at, 5, alias + ".");
    return sql;
}
} // namespace

std::string retest_sql(int version, const std::string &alias) {
    return for_rows(RETEST_SQL, version, alias);
}

std::string yield_counts_sql(int version, const std::string &alias) {
    std::string sql = KVB_YIELD_COUNTS("runs") ", " KVB_FINAL_BOARDS("runs");
    // before board ids, every run is a board of its own: its last run is itself
    if (version < BOARD_ID_SINCE) {
        // This replacement must come before for_rows: the searched text is written with "runs",
        // and the text put in its place still needs its own prefix changed to the alias.
        const std::string_view last = KVB_LAST_PASSED("runs");
        for (size_t at = 0; (at = sql.find(last, at)) != std::string::npos; at += 7)
            sql.replace(at, last.size(), "(runs.verdict = 'pass')");
    }
    return for_rows(sql, version, alias);
}

bool list_retests(Source &src, const Filter &f, std::vector<std::string> &uuids,
                  std::string &error) {
    const int version = src.records_version();
    if (version < BOARD_ID_SINCE) return true; // no board ids: no run is a retest
    std::vector<std::string> params;
    // The added conditions bring no parameters of their own, so params from the filter go to the
    // query unchanged. The filter's limit is not applied here.
    std::string where = where_of(f, version, params);
    // only runs with a board id can be retests: the index of those is all that is read
    where += (where.empty() ? " WHERE " : " AND ") + std::string("board_id IS NOT NULL AND ") +
             RETEST_SQL;
    auto c = src.query("SELECT uuid FROM runs" + where, params);
    while (c->next()) uuids.push_back(c->text(0));
    return fail_from(*c, error);
}

namespace {
void read_change(Cursor &c, SettingChange &s) {
    s.uuid = c.text(col(SETTING_CHANGES, "uuid"));
    s.station = c.text(col(SETTING_CHANGES, "station"));
    s.program_version = c.text(col(SETTING_CHANGES, "program_version"));
    s.at.utc = c.text(col(SETTING_CHANGES, "at_utc"));
    s.at.local = c.text(col(SETTING_CHANGES, "at_local"));
    s.source = c.text(col(SETTING_CHANGES, "source"));
    s.field = c.text(col(SETTING_CHANGES, "field"));
    s.old_value = c.text(col(SETTING_CHANGES, "old_value"));
    s.new_value = c.text(col(SETTING_CHANGES, "new_value"));
}
} // namespace

bool load_setting_change(Source &src, const std::string &uuid, SettingChange &out,
                         std::string &error) {
    bool found = false;
    // A source that keeps no setting changes is not queried, and the uuid is then reported as not
    // found.
    if (src.keeps_setting_changes()) {
        auto c = src.query("SELECT " + select_list(src, SETTING_CHANGES) +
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
    // Nothing to list counts as success, and out is left untouched, unlike load_setting_change,
    // where a missing change is an error.
    if (!src.keeps_setting_changes()) return true; // none were kept
    std::string sql = "SELECT " + select_list(src, SETTING_CHANGES) +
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
