#include "records/pg_store.h"
#include "records/exchange.h"
#include "records/rollup_sql.h"
#include "records/rows.h"
#include "records/schema.h"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libpq-fe.h>
#include <optional>
#include <poll.h>
#include <vector>

namespace records {

namespace {

struct Result {
    PGresult *r;
    explicit Result(PGresult *p) : r(p) {}
    ~Result() { PQclear(r); }
    bool ok() const {
        const ExecStatusType s = PQresultStatus(r);
        return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
    }
};

// Whether the server refused a statement for the values it was given (SQLSTATE class 22, data
// exception: a text not valid in the server's encoding, a number out of range; 23, integrity
// constraint violation: a CHECK or NOT NULL the line added; 54, program limit exceeded: a value
// too large for an index), which sending the same record again would meet again. Everything
// else - the connection (08), the server's resources (53), an operator's shutdown (57), its
// system (58), a lock or serialisation conflict (40, 55), rights or tables the server lacks (42),
// no answer at all - is the server's trouble: the record waits and is sent again.
bool refused_for_its_values(const PGresult *r) {
    const char *state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    if (!state || std::strlen(state) != 5) return false;
    for (const char *cls : {"22", "23", "54"})
        if (state[0] == cls[0] && state[1] == cls[1]) return true;
    return false;
}

// The SQLSTATE of a failed statement; empty when the server said none (no answer at all).
std::string state_of(const PGresult *r) {
    const char *state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    return state ? state : "";
}

std::string trimmed(const char *msg) {
    std::string s = msg ? msg : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// A notice of the server printed as libpq prints it when it is a warning (or worse); its
// notices and information left out.
void print_warnings(void *, const PGresult *r) {
    const char *severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (!severity) severity = PQresultErrorField(r, PG_DIAG_SEVERITY);
    for (const char *quiet : {"NOTICE", "INFO", "DEBUG", "LOG"})
        if (severity && std::strcmp(severity, quiet) == 0) return;
    std::fputs(PQresultErrorMessage(r), stderr);
}

// '?' placeholders become $1, $2, ... (the statements here hold no '?' of their own).
std::string numbered(const std::string &sql) {
    std::string out;
    int n = 0;
    for (char c : sql) {
        if (c == '?')
            out += "$" + std::to_string(++n);
        else
            out += c;
    }
    return out;
}

Result exec_params(PGconn *c, const std::string &sql, const std::vector<std::string> &params) {
    std::vector<const char *> values;
    values.reserve(params.size());
    for (const std::string &p : params) values.push_back(p.c_str());
    return Result(PQexecParams(c, sql.c_str(), (int)values.size(), nullptr, values.data(), nullptr,
                               nullptr, 0));
}

// A row's values: a missing one is a NULL parameter, an empty text an empty one.
Result exec_row(PGconn *c, const std::string &sql,
                const std::vector<std::optional<std::string>> &params) {
    std::vector<const char *> values;
    values.reserve(params.size());
    for (const std::optional<std::string> &p : params) values.push_back(p ? p->c_str() : nullptr);
    return Result(PQexecParams(c, sql.c_str(), (int)values.size(), nullptr, values.data(), nullptr,
                               nullptr, 0));
}

struct PgCursor final : Cursor {
    PgCursor(PGconn *c, std::string name) : conn_(c), name_(std::move(name)) {}
    ~PgCursor() override {
        PQclear(batch_);
        if (open_) PQclear(PQexec(conn_, ("CLOSE " + name_).c_str()));
    }
    bool next() override {
        if (!failed() && open_ && row_ + 1 < rows_) {
            ++row_;
            return true;
        }
        if (failed() || !open_ || (batch_ && rows_ < BATCH)) return false;
        PQclear(batch_);
        batch_ = PQexec(conn_, ("FETCH " + std::to_string(BATCH) + " FROM " + name_).c_str());
        if (PQresultStatus(batch_) != PGRES_TUPLES_OK) {
            error = "PostgreSQL: " + trimmed(PQerrorMessage(conn_));
            return false;
        }
        rows_ = PQntuples(batch_);
        row_ = 0;
        return rows_ > 0;
    }
    bool is_null(int col) override { return PQgetisnull(batch_, row_, col); }
    std::string text(int col) override {
        return std::string(value(col), (size_t)PQgetlength(batch_, row_, col));
    }
    double real(int col) override { return std::strtod(value(col), nullptr); }
    long long integer(int col) override { return std::strtoll(value(col), nullptr, 10); }
    // A column the answer does not have (whatever answers on the server's port may send
    // fewer than asked for) reads as empty, like NULL.
    const char *value(int col) const {
        const char *v = PQgetvalue(batch_, row_, col);
        return v ? v : "";
    }
    static constexpr int BATCH = 5000;
    PGconn *conn_;
    std::string name_;
    PGresult *batch_ = nullptr;
    int rows_ = 0, row_ = -1;
    bool open_ = false;
};

// A whole answer, made at once.
struct PgAnswer final : Cursor {
    explicit PgAnswer(PGresult *r) : res_(r), rows_(r ? PQntuples(r) : 0) {}
    ~PgAnswer() override { PQclear(res_); }
    bool next() override { return ++row_ < rows_; }
    bool is_null(int col) override { return PQgetisnull(res_, row_, col); }
    std::string text(int col) override {
        return std::string(value(col), (size_t)PQgetlength(res_, row_, col));
    }
    double real(int col) override { return std::strtod(value(col), nullptr); }
    long long integer(int col) override { return std::strtoll(value(col), nullptr, 10); }
    const char *value(int col) const {
        const char *v = PQgetvalue(res_, row_, col);
        return v ? v : "";
    }
    PGresult *res_;
    int rows_ = 0, row_ = -1;
};

} // namespace

std::unique_ptr<PgStore> PgStore::connect(const std::string &conninfo, std::string &error) {
    if (!check_conninfo(conninfo, error)) return nullptr;
    // A server that does not answer must not hold a worker for ever: bounded waits for the
    // connection and for a peer that vanished, unless the connection string sets its own.
    struct Default {
        const char *key, *value;
    };
    static const Default DEFAULTS[] = {{"connect_timeout", "5"},
                                       {"tcp_user_timeout", "10000"},
                                       {"keepalives_idle", "5"},
                                       {"keepalives_interval", "2"},
                                       {"keepalives_count", "3"}};
    std::vector<const char *> keys = {"dbname"}, vals = {conninfo.c_str()};
    PQconninfoOption *opts = PQconninfoParse(conninfo.c_str(), nullptr);
    for (const Default &d : DEFAULTS) {
        bool given = false;
        for (PQconninfoOption *o = opts; o && o->keyword; ++o)
            if (std::string(o->keyword) == d.key && o->val && *o->val) given = true;
        if (!given) {
            keys.push_back(d.key);
            vals.push_back(d.value);
        }
    }
    PQconninfoFree(opts);
    keys.push_back(nullptr);
    vals.push_back(nullptr);
    std::unique_ptr<PgStore> s(new PgStore);
    s->where_ = "PostgreSQL " + redacted_conninfo(conninfo);
    s->conn_ = PQconnectdbParams(keys.data(), vals.data(), 1);
    if (!s->conn_ || PQstatus(s->conn_) != CONNECTION_OK) {
        error = "cannot reach " + s->where_ + ": " +
                (s->conn_ ? trimmed(PQerrorMessage(s->conn_)) : std::string("out of memory"));
        return nullptr;
    }
    // The server's notices (a table there already, "skipping") are not for the station's
    // output; its warnings are, as libpq prints them. Told apart here, not by a setting of the
    // session: a pooler in transaction mode (PgBouncer) would hand that setting to whichever
    // client gets the server connection next, and lose it for this one.
    PQsetNoticeReceiver(s->conn_, print_warnings, nullptr);
    return s;
}

PgStore::~PgStore() {
    if (conn_) PQfinish(conn_);
}

bool PgStore::connected() const {
    return conn_ && PQstatus(conn_) == CONNECTION_OK;
}

bool PgStore::exec(const char *sql, std::string &error) {
    Result r(PQexec(conn_, sql));
    refused_ = !r.ok() && refused_for_its_values(r.r);
    sqlstate_ = r.ok() ? std::string() : state_of(r.r);
    if (r.ok()) return true;
    error = describe() + ": " + trimmed(PQerrorMessage(conn_));
    return false;
}

bool PgStore::ensure_schema(std::string &error) {
    // One station at a time creates the tables and migrates them (a line's stations may start
    // together); a migration and the version it gives are one transaction. A database without
    // a version gets today's tables at once.
    if (!exec("BEGIN", error)) return false;
    bool ok = exec("SELECT pg_advisory_xact_lock(7300730)", error) &&
              exec("CREATE TABLE IF NOT EXISTS kvb_schema (version INTEGER NOT NULL)", error);
    int version = -1;
    if (ok) {
        Result v(PQexec(conn_, "SELECT max(version) FROM kvb_schema"));
        if (!v.ok()) {
            error = describe() + ": " + trimmed(PQerrorMessage(conn_));
            ok = false;
        } else if (!PQgetvalue(v.r, 0, 0)) { // not what a PostgreSQL server answers
            error = describe() + " answered no schema version";
            ok = false;
        } else if (PQgetisnull(v.r, 0, 0)) {
            const std::string fresh = create_sql(Dialect::PG, schema_version()) +
                                      "INSERT INTO kvb_schema (version) VALUES (" +
                                      std::to_string(schema_version()) + ")";
            ok = exec(fresh.c_str(), error);
            version = schema_version();
        } else if ((version = std::atoi(PQgetvalue(v.r, 0, 0))) > schema_version()) {
            error = describe() + " has schema version " + PQgetvalue(v.r, 0, 0) +
                    ", newer than this program's " + std::to_string(schema_version());
            ok = false;
        } else if (version < PG_FIRST_VERSION) {
            error = describe() + " has schema version " + PQgetvalue(v.r, 0, 0) +
                    ", which no station wrote";
            ok = false;
        }
    }
    for (int next = version + 1; ok && next <= schema_version(); ++next) {
        // a version of the journal only (its outbox) has nothing for the server to do
        const std::string step = migration_sql(Dialect::PG, next);
        ok = (step.empty() || exec(step.c_str(), error)) &&
             exec(("UPDATE kvb_schema SET version = " + std::to_string(next)).c_str(), error);
        if (ok) version = next;
    }
    if (ok && exec("COMMIT", error)) {
        version_ = version;
        return true;
    }
    std::string ignored;
    exec("ROLLBACK", ignored);
    return false;
}

int PgStore::records_version() {
    if (version_ >= 0) return version_;
    auto c = query("SELECT max(version) FROM kvb_schema", {});
    // a database without the table reads as this program's own: its readers then say why not
    version_ = c->next() && !c->is_null(0) ? (int)c->integer(0) : schema_version();
    return version_;
}

bool PgStore::push_run(const Run &r, std::string &error) {
    // A server of before takes the columns and tables it has (a migration adds the others); its
    // version is read before the transaction (a read of its own).
    records_version();
    end_read();
    if (!exec("BEGIN", error)) return false;
    if (!write_run(r, error)) return false;
    // The line server hears of the run when it is committed, not before.
    Result n = exec_params(conn_, "SELECT pg_notify($1, $2)", {LINE_CHANNEL, r.station});
    if (!n.ok()) {
        error = describe() + ": " + trimmed(PQerrorMessage(conn_));
        refused_ = refused_for_its_values(n.r);
        sqlstate_ = state_of(n.r);
        std::string ignored;
        exec("ROLLBACK", ignored);
        return false;
    }
    return exec("COMMIT", error);
}

bool PgStore::write_run(const Run &r, std::string &error) {
    // the columns and tables of the server's version (asked before the transaction began)
    const int version = version_ >= 0 ? version_ : SCHEMA_VERSION;
    const bool waits = version >= OPERATOR_WAITS.since;
    auto fail = [&](const Result &res) {
        error = describe() + ": " + trimmed(PQerrorMessage(conn_));
        const bool refused = refused_for_its_values(res.r);
        const std::string state = state_of(res.r);
        std::string ignored;
        exec("ROLLBACK", ignored);
        refused_ = refused;
        sqlstate_ = state;
        return false;
    };
    // A run sent again is the same run, perhaps with more said of it (its result file): it
    // replaces what the server has, never doubles it.
    auto put = [&](const Row &w, Conflict c) {
        return exec_row(conn_, insert_sql(Dialect::PG, *w.table, c, version), w.texts(version));
    };
    // its limit set, once, before the run that refers to it
    if (!r.limit_set.id.empty() && version >= LIMIT_SETS.since) {
        Result l = put(limit_set_row(r.limit_set), Conflict::IGNORE);
        if (!l.ok()) return fail(l);
    }
    Result h = put(run_row(r, r.verdict), Conflict::REPLACE);
    if (!h.ok()) return fail(h);
    for (const char *table :
         {"steps", "measurements", "result_lines", "exchanges", "operator_waits"}) {
        if (!waits && std::string_view(table) == OPERATOR_WAITS.name) continue;
        Result d = exec_params(conn_, std::string("DELETE FROM ") + table + " WHERE run_uuid = $1",
                               {r.uuid});
        if (!d.ok()) return fail(d);
    }
    for (size_t k = 0; k < r.steps.size(); ++k) {
        Result x = put(step_row(r.uuid, k, r.steps[k]), Conflict::NONE);
        if (!x.ok()) return fail(x);
    }
    for (size_t k = 0; k < r.measurements.size(); ++k) {
        Row w = measurement_row(r.uuid, k, r.measurements[k]);
        // what the trigger (off in a bulk import) fills in from the run
        if (bulk_)
            w.set(col(MEASUREMENTS, "station"), r.station)
                .set(col(MEASUREMENTS, "started_utc"), r.started.utc);
        Result x = put(w, Conflict::NONE);
        if (!x.ok()) return fail(x);
    }
    for (size_t k = 0; waits && k < r.waits.size(); ++k) {
        Result x = put(operator_wait_row(r.uuid, k, r.waits[k]), Conflict::NONE);
        if (!x.ok()) return fail(x);
    }
    for (size_t k = 0; k < r.result_lines.size(); ++k) {
        Result x = put(result_line_row(r.uuid, k, r.result_lines[k]), Conflict::NONE);
        if (!x.ok()) return fail(x);
    }
    if (!r.exchange.empty()) {
        std::string packed;
        if (!compress_text(r.exchange.trace, packed, error)) {
            std::string ignored;
            exec("ROLLBACK", ignored);
            return false;
        }
        Result x = put(exchange_row(r.uuid, packed, r.exchange), Conflict::NONE);
        if (!x.ok()) return fail(x);
    }
    return true;
}

// --- a bulk import ---------------------------------------------------------------------------

namespace {

// The triggers that keep the days' figures and cells (and a reading's station and start, which
// they group by), by table; a bulk import turns them off and counts what they keep at its end.
// Any other trigger goes on working through the import.
struct FigureTrigger {
    const char *table, *name;
};
constexpr FigureTrigger FIGURE_TRIGGERS[] = {
    {"runs", "kvb_lock_days"},
    {"runs", "run_days_change"},
    {"runs", "run_days_of_run"},
    {"runs", "duration_cells_of_run"},
    {"steps", "step_days_of_step"},
    {"measurements", "measurements_of_run"},
    {"measurements", "measurement_days_add"},
    {"measurements", "measurement_days_gone"},
    {"measurements", "measurement_cells_add"},
    {"measurements", "measurement_cells_gone"},
};

// A row as a line of COPY's text format, its values as the row's INSERT takes them (a missing
// value is NULL, an empty text an empty text, a byte column given as hex).
void copy_line(const Row &w, std::string &out) {
    const auto texts = w.texts();
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i) out += '\t';
        const Column &c = w.table->columns[i];
        if (!texts[i]) {
            out += "\\N";
            continue;
        }
        if (c.type == Type::BYTES) out += "\\\\x";
        for (char ch : *texts[i]) {
            switch (ch) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += ch;
            }
        }
    }
    out += '\n';
}

} // namespace

// The rows of the runs taken since the last flush, a COPY's text for each table.
struct PgStore::Copies {
    std::string runs, steps, measurements, result_lines, exchanges;
    std::vector<std::string> stations; // told on LINE_CHANNEL at the commit
    std::vector<std::string> remade;   // the indexes and references made again at the end
    long held = 0;
    static constexpr long FLUSH_AT = 2000; // runs
};

bool PgStore::begin_bulk(std::string &error) {
    bulk_refused_ = false;
    if (!exec("BEGIN", error)) return false;
    auto undo = [&](bool refused) {
        bulk_refused_ = refused;
        std::string ignored;
        exec("ROLLBACK", ignored);
        return false;
    };
    // the tables held first (a station's send meanwhile waits), then none of them has a run
    if (!exec("LOCK TABLE runs, steps, measurements, result_lines, exchanges IN SHARE ROW "
              "EXCLUSIVE MODE",
              error))
        return undo(sqlstate_ == "42501");
    Result any(PQexec(conn_, "SELECT EXISTS (SELECT 1 FROM runs)"));
    if (!any.ok() || std::string(PQgetvalue(any.r, 0, 0)) != "f") {
        error = any.ok() ? describe() + " holds runs already"
                         : describe() + ": " + trimmed(PQerrorMessage(conn_));
        return undo(any.ok());
    }
    Result have(PQexec(conn_, "SELECT c.relname, t.tgname FROM pg_trigger t JOIN pg_class c ON "
                              "c.oid = t.tgrelid WHERE NOT t.tgisinternal AND t.tgenabled <> 'D' "
                              "AND c.relname IN ('runs', 'steps', 'measurements')"));
    if (!have.ok()) {
        error = describe() + ": " + trimmed(PQerrorMessage(conn_));
        return undo(false);
    }
    for (const FigureTrigger &t : FIGURE_TRIGGERS) {
        bool there = false;
        for (int i = 0; i < PQntuples(have.r); ++i)
            there |= std::string(PQgetvalue(have.r, i, 0)) == t.table &&
                     std::string(PQgetvalue(have.r, i, 1)) == t.name;
        if (!there) continue;
        const std::string sql =
            std::string("ALTER TABLE ") + t.table + " DISABLE TRIGGER " + t.name;
        if (!exec(sql.c_str(), error)) return undo(sqlstate_ == "42501");
    }
    // The rows' own indexes and their references to the runs are made again over the whole
    // at the end (one sort, one check each, not one at every row); a table's key stays.
    copies_ = std::make_shared<Copies>();
    Result made(PQexec(
        conn_, "SELECT 'DROP INDEX ' || quote_ident(i.indexname), i.indexdef FROM pg_indexes "
               "i WHERE i.schemaname = current_schema() AND i.tablename IN ('runs', "
               "'steps', 'measurements', 'result_lines', 'exchanges') AND NOT EXISTS "
               "(SELECT 1 FROM pg_constraint k WHERE k.conname = i.indexname) UNION ALL "
               "SELECT 'ALTER TABLE ' || k.conrelid::regclass || ' DROP CONSTRAINT ' || "
               "quote_ident(k.conname), 'ALTER TABLE ' || k.conrelid::regclass || ' ADD "
               "CONSTRAINT ' || quote_ident(k.conname) || ' ' || pg_get_constraintdef(k.oid) "
               "FROM pg_constraint k WHERE k.contype = 'f' AND k.conrelid::regclass::text "
               "IN ('steps', 'measurements', 'result_lines', 'exchanges')"));
    if (!made.ok()) {
        error = describe() + ": " + trimmed(PQerrorMessage(conn_));
        return undo(false);
    }
    for (int i = 0; i < PQntuples(made.r); ++i) {
        if (!exec(PQgetvalue(made.r, i, 0), error)) return undo(sqlstate_ == "42501");
        copies_->remade.push_back(PQgetvalue(made.r, i, 1));
    }
    bulk_ = true;
    return true;
}

bool PgStore::flush_bulk(std::string &error) {
    Copies &c = *copies_;
    struct Part {
        const Table &t;
        std::string &text;
    };
    // the runs first: the other rows refer to them
    const Part parts[] = {{RUNS, c.runs},
                          {STEPS, c.steps},
                          {MEASUREMENTS, c.measurements},
                          {RESULT_LINES, c.result_lines},
                          {EXCHANGES, c.exchanges}};
    for (const Part &p : parts) {
        if (p.text.empty()) continue;
        std::string sql = std::string("COPY ") + p.t.name + " (";
        for (int i = 0; i < p.t.count; ++i)
            sql += (i ? ", " : "") + std::string(p.t.columns[i].name);
        sql += ") FROM STDIN";
        Result start(PQexec(conn_, sql.c_str()));
        bool ok = PQresultStatus(start.r) == PGRES_COPY_IN;
        for (size_t at = 0; ok && at < p.text.size(); at += 1 << 20) {
            const size_t n = std::min(p.text.size() - at, (size_t)1 << 20);
            ok = PQputCopyData(conn_, p.text.data() + at, (int)n) == 1;
        }
        if (PQresultStatus(start.r) == PGRES_COPY_IN) ok = PQputCopyEnd(conn_, nullptr) == 1 && ok;
        bool done = ok;
        for (PGresult *r; (r = PQgetResult(conn_)) != nullptr;) {
            done = done && PQresultStatus(r) == PGRES_COMMAND_OK;
            if (PQresultStatus(r) != PGRES_COMMAND_OK) sqlstate_ = state_of(r);
            PQclear(r);
        }
        p.text.clear();
        if (!done) {
            error = describe() + ": " + p.t.name + ": " + trimmed(PQerrorMessage(conn_));
            return false;
        }
    }
    c.held = 0;
    return true;
}

bool PgStore::bulk_run(const Run &r, bool fresh, std::string &error) {
    if (!bulk_ || bulk_failed_) {
        error = describe() + ": no bulk import under way";
        return false;
    }
    bulk_failed_ = !gather(r, fresh, error);
    if (bulk_failed_) bulk_error_ = error;
    return !bulk_failed_;
}

bool PgStore::gather(const Run &r, bool fresh, std::string &error) {
    Copies &c = *copies_;
    if (std::find(c.stations.begin(), c.stations.end(), r.station) == c.stations.end())
        c.stations.push_back(r.station);
    if (!fresh) { // a run taken before in another form: what was gathered goes in first
        if (!flush_bulk(error)) return false;
        return write_run(r, error);
    }
    copy_line(run_row(r, r.verdict), c.runs);
    for (size_t k = 0; k < r.steps.size(); ++k) copy_line(step_row(r.uuid, k, r.steps[k]), c.steps);
    for (size_t k = 0; k < r.measurements.size(); ++k) {
        Row w = measurement_row(r.uuid, k, r.measurements[k]);
        w.set(col(MEASUREMENTS, "station"), r.station)
            .set(col(MEASUREMENTS, "started_utc"), r.started.utc);
        copy_line(w, c.measurements);
    }
    for (size_t k = 0; k < r.result_lines.size(); ++k)
        copy_line(result_line_row(r.uuid, k, r.result_lines[k]), c.result_lines);
    if (!r.exchange.empty()) {
        std::string packed;
        if (!compress_text(r.exchange.trace, packed, error)) return false;
        copy_line(exchange_row(r.uuid, packed, r.exchange), c.exchanges);
    }
    if (++c.held >= Copies::FLUSH_AT) return flush_bulk(error);
    return true;
}

bool PgStore::end_bulk(std::string &error) {
    if (!bulk_) return true;
    bulk_ = false;
    if (bulk_failed_) { // its transaction is over, or can only be undone
        bulk_failed_ = false;
        copies_.reset();
        std::string ignored;
        exec("ROLLBACK", ignored);
        error = "the import is undone whole: " + bulk_error_;
        return false;
    }
    bool ok = flush_bulk(error);
    static const char *const FIGURES =
        "DELETE FROM run_days; DELETE FROM step_days; DELETE FROM measurement_days;\n"
        "DELETE FROM measurement_cells; DELETE FROM duration_cells;\n" //
        KVB_DAYS_FROM_ROWS("'-Infinity'", "'Infinity'")
            KVB_MEASUREMENT_CELLS_INSERT("m.station IS NOT NULL")
                KVB_DURATION_CELLS_INSERT("1 = 1");
    ok = ok && exec("SET LOCAL maintenance_work_mem = '256MB'", error);
    for (size_t k = 0; ok && k < copies_->remade.size(); ++k)
        ok = exec(copies_->remade[k].c_str(), error);
    ok = ok && exec("SET LOCAL jit = off", error) && exec(FIGURES, error);
    for (const FigureTrigger &t : FIGURE_TRIGGERS) {
        if (!ok) break;
        const std::string sql = std::string("ALTER TABLE ") + t.table + " ENABLE TRIGGER " + t.name;
        // a trigger this server's schema has not got is not there to turn on
        Result there(exec_params(conn_,
                                 "SELECT 1 FROM pg_trigger t JOIN pg_class c ON c.oid = "
                                 "t.tgrelid WHERE c.relname = $1 AND t.tgname = $2",
                                 {t.table, t.name}));
        ok = there.ok() && (PQntuples(there.r) == 0 || exec(sql.c_str(), error));
        if (!there.ok()) error = describe() + ": " + trimmed(PQerrorMessage(conn_));
    }
    for (size_t k = 0; ok && k < copies_->stations.size(); ++k) {
        Result n =
            exec_params(conn_, "SELECT pg_notify($1, $2)", {LINE_CHANNEL, copies_->stations[k]});
        ok = n.ok();
        if (!ok) error = describe() + ": " + trimmed(PQerrorMessage(conn_));
    }
    copies_.reset();
    if (ok && exec("COMMIT", error)) return true;
    std::string ignored;
    exec("ROLLBACK", ignored);
    error = "the import is undone whole: " + error;
    return false;
}

bool PgStore::push_station(const StationRow &st, std::string &error, OtherInstance *other) {
    if (other) *other = {};
    if (!exec("BEGIN", error)) return false;
    auto fail = [&](const Result &res) {
        error = describe() + ": " + trimmed(PQerrorMessage(conn_));
        const std::string state = state_of(res.r);
        std::string ignored;
        exec("ROLLBACK", ignored);
        sqlstate_ = state;
        return false;
    };
    // The sender's own row (a server of before it has none to keep): the instance that wrote
    // the row before, when it is not this one and spoke within LIVE_S, is another station under
    // the same id; one seen so earlier is kept until it ages out.
    const bool senders = version_ >= STATION_SENDERS.since;
    OtherInstance seen;
    if (senders && !st.instance.empty()) {
        Result l =
            exec_params(conn_, "SELECT pg_advisory_xact_lock(7300733, hashtext($1))", {st.id});
        if (!l.ok()) return fail(l);
        Result b = exec_params(conn_,
                               "SELECT s.instance, s.seen_utc, s.other_instance, s.other_host, "
                               "s.other_seen_utc, (SELECT host FROM stations WHERE id = $1) "
                               "FROM station_senders s WHERE s.id = $1",
                               {st.id});
        if (!b.ok()) return fail(b);
        const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
        const std::string live_after = stamp_of(now_ms - LIVE_S * 1000LL).utc;
        if (PQntuples(b.r) == 1) {
            auto v = [&](int c) { return std::string(PQgetvalue(b.r, 0, c)); };
            if (v(0) != st.instance && v(1) >= live_after)
                seen = {v(0), v(5), v(1)};
            else if (!PQgetisnull(b.r, 0, 2) && v(2) != st.instance && v(4) >= live_after)
                seen = {v(2), v(3), v(4)};
        }
    }
    Row w(STATIONS);
    w.set(col(STATIONS, "id"), st.id)
        .set(col(STATIONS, "program_version"), st.program_version)
        .set(col(STATIONS, "host"), st.host)
        .set(col(STATIONS, "http"), st.http)
        .set(col(STATIONS, "doing"), st.doing)
        .set(col(STATIONS, "last_seen_utc"), st.last_seen_utc)
        .set(col(STATIONS, "stopped_utc"), st.stopped_utc)
        .set(col(STATIONS, "pc"), st.pc)
        .set(col(STATIONS, "limit_set"), st.limit_set);
    if (st.socket > 0) w.set(col(STATIONS, "socket"), st.socket);
    // a server of before keeps the columns it has
    const int version = version_ >= 0 ? version_ : SCHEMA_VERSION;
    Result u = exec_row(conn_, insert_sql(Dialect::PG, STATIONS, Conflict::REPLACE, version),
                        w.texts(version));
    if (!u.ok()) return fail(u);
    if (senders && !st.instance.empty()) {
        Row q(STATION_SENDERS);
        q.set(col(STATION_SENDERS, "id"), st.id)
            .set(col(STATION_SENDERS, "instance"), st.instance)
            .set(col(STATION_SENDERS, "waiting"), std::to_string(std::max(0L, st.waiting)))
            .set(col(STATION_SENDERS, "parked"), std::to_string(std::max(0L, st.parked)))
            .set(col(STATION_SENDERS, "seen_utc"), st.last_seen_utc)
            .set(col(STATION_SENDERS, "other_instance"), seen.instance)
            .set(col(STATION_SENDERS, "other_host"), seen.host)
            .set(col(STATION_SENDERS, "other_seen_utc"), seen.seen_utc);
        Result x =
            exec_row(conn_, insert_sql(Dialect::PG, STATION_SENDERS, Conflict::REPLACE), q.texts());
        if (!x.ok()) return fail(x);
    }
    Result n = exec_params(conn_, "SELECT pg_notify($1, $2)", {LINE_CHANNEL, st.id});
    if (!n.ok()) return fail(n);
    if (!exec("COMMIT", error)) return false;
    if (other) *other = seen;
    return true;
}

void PgStore::end_read() {
    if (!in_read_ || bulk_) return; // a bulk import's reads are of its own transaction
    PQclear(PQexec(conn_, "COMMIT"));
    in_read_ = false;
}

bool PgStore::listen(std::string &error) {
    end_read();
    return exec((std::string("LISTEN ") + LINE_CHANNEL).c_str(), error);
}

bool PgStore::wait_notice(int timeout_ms, int wake_fd) {
    auto drain = [this] {
        bool any = false;
        while (PGnotify *n = PQnotifies(conn_)) {
            any = true;
            PQfreemem(n);
        }
        return any;
    };
    if (!connected()) return false;
    PQconsumeInput(conn_);
    if (drain()) return true;
    pollfd p[2] = {{PQsocket(conn_), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (p[0].fd < 0 || ::poll(p, wake_fd >= 0 ? 2 : 1, timeout_ms) <= 0) return false;
    if (!p[0].revents) return false;          // woken
    if (!PQconsumeInput(conn_)) return false; // the server went away
    return drain();
}

bool PgStore::push_setting_change(const SettingChange &c, std::string &error) {
    const Row w = setting_change_row(c);
    Result r =
        exec_row(conn_, insert_sql(Dialect::PG, SETTING_CHANGES, Conflict::IGNORE), w.texts());
    refused_ = !r.ok() && refused_for_its_values(r.r);
    sqlstate_ = r.ok() ? std::string() : state_of(r.r);
    if (r.ok()) return true;
    error = describe() + ": " + trimmed(PQerrorMessage(conn_));
    return false;
}

std::unique_ptr<Cursor> PgStore::query(const std::string &sql,
                                       const std::vector<std::string> &params) {
    auto c = std::make_unique<PgCursor>(conn_, "kvb_c" + std::to_string(++cursors_));
    if (!begin_read(c->error)) return c;
    Result d = exec_params(conn_, "DECLARE " + c->name_ + " NO SCROLL CURSOR FOR " + numbered(sql),
                           params);
    if (!d.ok())
        c->error = "PostgreSQL: " + trimmed(PQerrorMessage(conn_));
    else
        c->open_ = true;
    return c;
}

} // namespace records

namespace records {

bool PgStore::begin_read(std::string &error) {
    if (in_read_) return true; // one snapshot for everything read through this connection
    // in a bulk import a read sees the import's rows so far, those gathered too
    if (bulk_) {
        if (bulk_failed_) return error = bulk_error_, false;
        bulk_failed_ = !flush_bulk(error);
        if (bulk_failed_) bulk_error_ = error;
        return !bulk_failed_;
    }
    Result b(PQexec(conn_, READ_BEGIN));
    if (!b.ok()) {
        error = "PostgreSQL: " + trimmed(PQerrorMessage(conn_));
        return false;
    }
    in_read_ = true;
    return true;
}

std::unique_ptr<Cursor> PgStore::aggregate(const std::string &sql,
                                           const std::vector<std::string> &params) {
    std::string error;
    if (!begin_read(error)) {
        auto c = std::make_unique<PgAnswer>(nullptr);
        c->error = error;
        return c;
    }
    Result r = exec_params(conn_, numbered(sql), params);
    if (PQresultStatus(r.r) != PGRES_TUPLES_OK) {
        auto c = std::make_unique<PgAnswer>(nullptr);
        c->error = "PostgreSQL: " + trimmed(PQerrorMessage(conn_));
        return c;
    }
    auto c = std::make_unique<PgAnswer>(r.r);
    r.r = nullptr; // the answer owns it now
    return c;
}

} // namespace records
