#include "records/sqlite_store.h"
#include "records/exchange.h"
#include "records/rollup_sql.h"
#include "records/rows.h"
#include "records/schema.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace records {

namespace {

bool damaged_code(int rc) {
    rc &= 0xFF;
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

struct Statement {
    sqlite3_stmt *st = nullptr;
    ~Statement() { sqlite3_finalize(st); }
};

struct SqliteCursor final : Cursor {
    SqliteCursor(sqlite3 *db, const std::string &sql, const std::vector<std::string> &params,
                 const std::string &where)
        : db_(db), where_(where) {
        int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st_, nullptr);
        if (rc != SQLITE_OK) {
            set_error(rc);
            return;
        }
        for (size_t i = 0; i < params.size(); ++i)
            sqlite3_bind_text(st_, (int)i + 1, params[i].c_str(), (int)params[i].size(),
                              SQLITE_TRANSIENT);
    }
    ~SqliteCursor() override { sqlite3_finalize(st_); }
    bool next() override {
        if (!st_ || done_) return false;
        int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW) return true;
        done_ = true;
        if (rc != SQLITE_DONE) set_error(rc);
        return false;
    }
    bool is_null(int col) override { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
    std::string text(int col) override {
        const unsigned char *t = sqlite3_column_text(st_, col);
        return t ? std::string(reinterpret_cast<const char *>(t),
                               (size_t)sqlite3_column_bytes(st_, col))
                 : std::string();
    }
    double real(int col) override { return sqlite3_column_double(st_, col); }
    long long integer(int col) override { return sqlite3_column_int64(st_, col); }

  private:
    void set_error(int rc) {
        error = (damaged_code(rc) ? "records database " + where_ + " is damaged: "
                                  : "records database " + where_ + ": ") +
                sqlite3_errmsg(db_);
    }
    sqlite3 *db_;
    sqlite3_stmt *st_ = nullptr;
    std::string where_;
    bool done_ = false;
};

// The first 16 bytes of every SQLite database file.
const char SQLITE_MAGIC[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                               'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

} // namespace

SqliteStore::~SqliteStore() {
    for (auto &[sql, st] : prepared_) sqlite3_finalize(st);
    if (db_) sqlite3_close_v2(db_);
}

sqlite3_stmt *SqliteStore::prepared(const std::string &sql) {
    for (auto &[text, st] : prepared_)
        if (text == sql) return st;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(st);
        return nullptr;
    }
    prepared_.emplace_back(sql, st);
    return st;
}

bool SqliteStore::step_prepared(const char *sql) {
    sqlite3_stmt *st = prepared(sql);
    int rc = st ? sqlite3_step(st) : sqlite3_errcode(db_);
    if (st) sqlite3_reset(st);
    if (rc == SQLITE_DONE) return true;
    error_ = failure(rc, sqlite3_errmsg(db_));
    return false;
}

bool SqliteStore::has_sqlite_header() {
    sqlite3_file *f = nullptr;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || !f ||
        !f->pMethods)
        return false;
    char head[sizeof SQLITE_MAGIC] = {};
    return f->pMethods->xRead(f, head, (int)sizeof head, 0) == SQLITE_OK &&
           std::memcmp(head, SQLITE_MAGIC, sizeof head) == 0;
}

std::string SqliteStore::failure(int rc, const char *msg) {
    last_rc_ = rc;
    std::string text = (damaged_code(rc) ? "records database '" + path_ + "' is damaged: "
                                         : "records database '" + path_ + "': ") +
                       (msg ? msg : sqlite3_errstr(rc));
    // A failed write says why the system refused it ("disk I/O error (File too large)"): the
    // errno is kept by the file the write went to, the WAL or the database itself.
    if ((rc & 0xFF) == SQLITE_IOERR) {
        int sys = sqlite3_system_errno(db_);
        for (int op : {SQLITE_FCNTL_JOURNAL_POINTER, SQLITE_FCNTL_FILE_POINTER}) {
            sqlite3_file *f = nullptr;
            if (sys == 0 && sqlite3_file_control(db_, "main", op, &f) == SQLITE_OK && f &&
                f->pMethods)
                f->pMethods->xFileControl(f, SQLITE_FCNTL_LAST_ERRNO, &sys);
        }
        if (sys != 0) text += std::string(" (") + std::strerror(sys) + ")";
    }
    return text;
}

bool SqliteStore::write_refused() const {
    return (last_rc_ & 0xFF) == SQLITE_FULL || (last_rc_ & 0xFF) == SQLITE_IOERR;
}

bool SqliteStore::exec(const char *sql) {
    char *msg = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
    if (rc == SQLITE_OK) return true;
    error_ = failure(rc, msg);
    sqlite3_free(msg);
    return false;
}

void SqliteStore::rollback() {
    // A failed COMMIT may have ended the transaction already: the ROLLBACK's own complaint
    // ("no transaction is active") must not hide why the write failed.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

int SqliteStore::user_version() {
    auto c = query("PRAGMA user_version", {});
    int v = -1;
    if (c->next()) v = (int)c->integer(0);
    if (c->failed()) error_ = c->error;
    return v;
}

bool SqliteStore::checkpoint() {
    return sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) ==
           SQLITE_OK;
}

std::string SqliteStore::integrity_check() {
    auto c = query("PRAGMA integrity_check", {});
    std::string r = c->next() ? c->text(0) : "";
    return c->failed() ? c->error : r;
}

std::unique_ptr<SqliteStore> SqliteStore::open(const std::string &path, const OpenOptions &o,
                                               OpenFault &fault, std::string &error) {
    fault = OpenFault::NONE;
    auto refuse = [&](OpenFault f, const std::string &msg) -> std::unique_ptr<SqliteStore> {
        fault = f;
        error = msg;
        return nullptr;
    };
    struct stat sb {};
    const bool exists = ::stat(path.c_str(), &sb) == 0;
    if (!exists && (!o.create || o.read_only))
        return refuse(OpenFault::CANNOT_OPEN,
                      "records database '" + path + "': " + std::strerror(errno));
    if (exists && !S_ISREG(sb.st_mode))
        return refuse(OpenFault::CANNOT_OPEN, "records database '" + path + "' is not a file");

    std::unique_ptr<SqliteStore> s(new SqliteStore);
    s->path_ = path;
    // A reader writes nothing of its own, but a file it may write is opened for writing all
    // the same: after a crash of the station SQLite must be able to roll back the half-written
    // transaction (or rebuild the WAL index) before anything can be read.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (o.read_only)
        flags = ::access(path.c_str(), W_OK) == 0 ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    int rc = sqlite3_open_v2(path.c_str(), &s->db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK)
        return refuse(OpenFault::CANNOT_OPEN,
                      "records database '" + path +
                          "': " + (s->db_ ? sqlite3_errmsg(s->db_) : sqlite3_errstr(rc)));
    // Only ever read a file that says it is an SQLite database: anything else is left exactly
    // as it is. The header is read through SQLite's own descriptor: a descriptor of our own,
    // once closed, would drop every lock this process holds on the file (POSIX locks belong
    // to the process), and another program's connection would then take the journal away
    // from under the station's connections.
    if (exists && sb.st_size > 0 && !s->has_sqlite_header())
        return refuse(OpenFault::NOT_RECORDS,
                      "'" + path + "' is not an SQLite database; it is left as it is");
    sqlite3_busy_timeout(s->db_, 5000);
    sqlite3_extended_result_codes(s->db_, 1);

    const int version = s->user_version();
    if (const OpenFault f = s->refusal(version, o.check, error); f != OpenFault::NONE) {
        fault = f;
        return nullptr;
    }
    s->version_ = version;
    if (o.read_only) return s;

    if (!s->bring_up_to_date())
        return refuse(s->write_refused() ? OpenFault::CANNOT_WRITE : OpenFault::CANNOT_OPEN,
                      s->error_);
    return s;
}

// Whether the file is a records database this program may read, at the schema version it gives
// (-1: none could be read); the reason in error when it is not.
OpenFault SqliteStore::refusal(int version, bool check, std::string &error) {
    auto refuse = [&](OpenFault f, const std::string &msg) {
        error = msg;
        return f;
    };
    if (version < 0)
        return refuse(error_.find("damaged") != std::string::npos ? OpenFault::DAMAGED
                                                                  : OpenFault::NOT_RECORDS,
                      error_);
    if (check) {
        auto c = query("PRAGMA quick_check(1)", {});
        std::string r = c->next() ? c->text(0) : "";
        if (c->failed() || r != "ok")
            return refuse(OpenFault::DAMAGED, "records database '" + path_ +
                                                  "' is damaged: " + (c->failed() ? c->error : r));
    }
    if (version > journal_version())
        return refuse(OpenFault::NEWER_SCHEMA,
                      "records database '" + path_ + "' has schema version " +
                          std::to_string(version) + ", newer than this program's " +
                          std::to_string(journal_version()) + "; it is left as it is");
    // A file of another program is told by its tables, whatever its user_version says (other
    // programs set it too): a fresh file has none, a journal of version N every table of ours
    // that version had. Nothing is written before this holds.
    auto c = query("SELECT type, name FROM sqlite_master", {});
    std::vector<std::string> tables;
    bool any = false;
    while (c->next()) {
        any = true;
        if (c->text(0) == "table") tables.push_back(c->text(1));
    }
    if (c->failed()) return refuse(OpenFault::DAMAGED, c->error);
    bool ours = version == 0 ? !any : true;
    for (const Table *t : TABLES)
        if (version > 0 && t->in != In::SERVER && t->since <= version &&
            std::find(tables.begin(), tables.end(), t->name) == tables.end())
            ours = false;
    if (!ours)
        return refuse(OpenFault::NOT_RECORDS,
                      "'" + path_ +
                          "' is an SQLite database of another program; it is left as it is");
    return OpenFault::NONE;
}

// The file in WAL mode with today's tables: a fresh file gets them at once, an older one goes
// on step by step; false with error_ set when the file cannot be written.
bool SqliteStore::bring_up_to_date() {
    // WAL with full sync: a committed record is on disk, a crash never tears one. A run written
    // again replaces its row: recursive triggers let the row it replaces say so too (the days'
    // figures, schema.h).
    if (!exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON; "
              "PRAGMA recursive_triggers=ON;"))
        return false;
    // A fresh file gets today's tables at once; an older one goes on step by step, each step
    // and the version it gives one transaction.
    for (;;) {
        if (!exec("BEGIN IMMEDIATE")) return false;
        const int now = user_version(); // another connection may have gone on meanwhile
        if (now >= journal_version() && exec("COMMIT")) break;
        const int next = now == 0 ? journal_version() : now + 1;
        const std::string sql =
            now == 0 ? create_sql(Dialect::SQLITE, next) : migration_sql(Dialect::SQLITE, next);
        const bool ok = now >= 0 && now < journal_version() && exec(sql.c_str()) &&
                        exec(("PRAGMA user_version=" + std::to_string(next)).c_str()) &&
                        exec("COMMIT");
        if (!ok) {
            rollback();
            return false;
        }
    }
    version_ = journal_version();
    return true;
}

std::unique_ptr<Cursor> SqliteStore::query(const std::string &sql,
                                           const std::vector<std::string> &params) {
    return std::make_unique<SqliteCursor>(db_, sql, params, "'" + path_ + "'");
}

namespace {

struct Binder {
    sqlite3 *db;
    sqlite3_stmt *st = nullptr;
    int rc = SQLITE_OK;
    int n = 0;
    bool owned = true;
    Binder(sqlite3 *d, const char *sql) : db(d) {
        rc = sqlite3_prepare_v2(d, sql, -1, &st, nullptr);
    }
    // A statement the store keeps: reset, not finalized, when done with.
    Binder(sqlite3 *d, sqlite3_stmt *kept) : db(d), st(kept), owned(false) {
        rc = kept ? SQLITE_OK : sqlite3_errcode(d);
    }
    ~Binder() {
        if (owned) {
            sqlite3_finalize(st);
        } else if (st) {
            sqlite3_reset(st);
            sqlite3_clear_bindings(st);
        }
    }
    Binder &t(const std::string &v) {
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_text(st, ++n, v.c_str(), (int)v.size(), SQLITE_TRANSIENT);
        return *this;
    }
    Binder &blob(const std::string &v) {
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_blob(st, ++n, v.data(), (int)v.size(), SQLITE_TRANSIENT);
        return *this;
    }
    Binder &d(double v) {
        if (rc == SQLITE_OK) rc = sqlite3_bind_double(st, ++n, v);
        return *this;
    }
    Binder &null() {
        if (rc == SQLITE_OK) rc = sqlite3_bind_null(st, ++n);
        return *this;
    }
    Binder &i(long long v) {
        if (rc == SQLITE_OK) rc = sqlite3_bind_int64(st, ++n, v);
        return *this;
    }
    Binder &row(const Row &w) { // every column in the table's order
        for (size_t k = 0; k < w.values.size(); ++k) {
            const Value &v = w.values[k];
            switch (v.kind) {
            case Value::NONE: null(); break;
            case Value::TEXT:
                w.table->columns[k].type == Type::BYTES ? blob(v.text) : t(v.text);
                break;
            case Value::INTEGER: i(v.integer); break;
            case Value::REAL: d(v.real); break;
            }
        }
        return *this;
    }
    bool run() {
        if (rc != SQLITE_OK) return false;
        rc = sqlite3_step(st);
        if (rc != SQLITE_DONE) return false;
        rc = SQLITE_OK;
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        n = 0;
        return true;
    }
};

} // namespace

bool SqliteStore::begin_batch() {
    if (batch_) return true;
    // A batch's pages stay in memory until its commit instead of spilling to the WAL one
    // transaction's worth at a time (the station's own writes keep SQLite's small default).
    exec("PRAGMA cache_size = -16384");
    batch_ = exec("BEGIN IMMEDIATE");
    return batch_;
}

bool SqliteStore::end_batch() {
    if (!batch_) return true;
    batch_ = false;
    if (exec("COMMIT")) return true;
    rollback();
    return false;
}

namespace {
// The triggers that keep the days' figures (and a reading's station and start, which those
// figures group by) at each row; a bulk import leaves them out and counts the figures at its
// end. Any other trigger goes on working through the import.
const char *const FIGURE_TRIGGERS[] = {
    "measurements_of_run", "run_days_insert",  "run_days_delete",         "run_days_update",
    "step_days_insert",    "step_days_delete", "measurement_days_insert", "measurement_days_delete",
};
} // namespace

bool SqliteStore::begin_bulk() {
    if (bulk_) return true;
    if (batch_) {
        error_ = "records database '" + path_ + "': a bulk import begins outside a batch";
        return false;
    }
    if (!begin_batch()) return false;
    exec("PRAGMA cache_size = -262144"); // the indexes of a large import stay in memory
    bulk_triggers_.clear();
    bulk_indexes_.clear();
    bool ok = true;
    // The runs' own indexes are made again from the whole at the end (one sort each, not an
    // insert into each at every row); a table's key stays. The readings' come last.
    bulk_readings_at_ = 0;
    {
        auto c = query("SELECT name, sql, tbl_name = 'measurements' FROM sqlite_master WHERE type "
                       "= 'index' AND sql IS NOT NULL AND tbl_name IN ('runs', 'steps', "
                       "'measurements', 'result_lines', 'exchanges') ORDER BY 3, name",
                       {});
        while (c->next()) {
            bulk_indexes_.emplace_back(c->text(0), c->text(1));
            if (c->integer(2) == 0) bulk_readings_at_ = bulk_indexes_.size();
        }
        if (c->failed()) {
            error_ = c->error;
            ok = false;
        }
    }
    for (size_t k = 0; ok && k < bulk_indexes_.size(); ++k)
        ok = exec(("DROP INDEX " + bulk_indexes_[k].first).c_str());
    for (const char *name : FIGURE_TRIGGERS) {
        if (!ok) break;
        Binder b(db_, "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?");
        b.t(name);
        if (b.rc != SQLITE_OK) {
            ok = false;
            break;
        }
        if (sqlite3_step(b.st) != SQLITE_ROW) continue; // not made in this database
        bulk_triggers_.emplace_back(name,
                                    reinterpret_cast<const char *>(sqlite3_column_text(b.st, 0)));
        ok = exec(("DROP TRIGGER " + std::string(name)).c_str());
        if (!ok) break;
    }
    // the figures are of no run yet: the rows the pass at the end makes are all there will be
    ok = ok && exec("DELETE FROM run_days; DELETE FROM step_days; DELETE FROM measurement_days");
    if (!ok) {
        if (error_.empty()) error_ = failure(sqlite3_errcode(db_), sqlite3_errmsg(db_));
        batch_ = false;
        rollback();
        return false;
    }
    bulk_ = true;
    return true;
}

bool SqliteStore::end_bulk() {
    if (!bulk_) return end_batch();
    bulk_ = false;
    bool ok = !failed_bulk_;
    if (!ok)
        error_ = "records database '" + path_ + "': the import is undone whole (" + error_ + ")";
    failed_bulk_ = false;
    // The runs' and steps' indexes before the figures, which look runs up by board and steps
    // by run; the readings' after them: the figures read every reading in one pass of the
    // table, in the order they were written, which an index would only make slower.
    for (size_t k = 0; ok && k < bulk_readings_at_; ++k) ok = exec(bulk_indexes_[k].second.c_str());
    ok =
        ok && exec("DELETE FROM run_days; DELETE FROM step_days; DELETE FROM measurement_days;\n" //
                   KVB_DAYS_FROM_ROWS("-9e999", "9e999"));
    for (size_t k = bulk_readings_at_; ok && k < bulk_indexes_.size(); ++k)
        ok = exec(bulk_indexes_[k].second.c_str());
    bulk_indexes_.clear();
    for (size_t k = 0; ok && k < bulk_triggers_.size(); ++k)
        ok = exec(bulk_triggers_[k].second.c_str());
    bulk_triggers_.clear();
    exec("PRAGMA cache_size = -16384");
    if (ok && end_batch()) return true;
    batch_ = false;
    rollback();
    return false;
}

bool SqliteStore::undo_run() {
    if (!batch_) {
        rollback();
        return false;
    }
    step_prepared("ROLLBACK TO run_write");
    step_prepared("RELEASE run_write");
    return false;
}

bool SqliteStore::write_run(const Run &r, Write what) {
    const bool whole = what == Write::WHOLE, children = what != Write::HEADER;
    // A run new to a bulk import has nothing to take away first; its rows go in under the
    // import's own transaction (a failure ends the import, undone whole).
    const bool fresh = bulk_ && whole && fresh_;
    if (!fresh && !(batch_ ? step_prepared("SAVEPOINT run_write") : exec("BEGIN IMMEDIATE")))
        return false;
    bool ok = true;
    auto check = [&](Binder &b) {
        if (!ok) return;
        if (!b.run()) {
            ok = false;
            error_ = failure(b.rc, sqlite3_errmsg(db_));
        }
    };
    auto kept = [&](const std::string &sql) { return Binder(db_, prepared(sql)); };
    // the statements' texts made once, not at every run
    static const std::string INSERT_LIMIT_SET =
        insert_sql(Dialect::SQLITE, LIMIT_SETS, Conflict::IGNORE);
    static const std::string INSERT_RUN = insert_sql(Dialect::SQLITE, RUNS, Conflict::REPLACE);
    static const std::string INSERT_STEP = insert_sql(Dialect::SQLITE, STEPS);
    static const std::string INSERT_MEASUREMENT = insert_sql(Dialect::SQLITE, MEASUREMENTS);
    static const std::string INSERT_WAIT = insert_sql(Dialect::SQLITE, OPERATOR_WAITS);
    static const std::string INSERT_RESULT_LINE = insert_sql(Dialect::SQLITE, RESULT_LINES);
    static const std::string INSERT_EXCHANGE =
        insert_sql(Dialect::SQLITE, EXCHANGES, Conflict::REPLACE);
    // A run still open is written with what it has done so far (its steps as they end, the
    // boxes that waited): a run cut short keeps them. Only the ended run is queued.
    if (children && !fresh) {
        Binder ds = kept("DELETE FROM steps WHERE run_uuid = ?");
        check(ds.t(r.uuid));
        Binder dm = kept("DELETE FROM measurements WHERE run_uuid = ?");
        check(dm.t(r.uuid));
        Binder dw = kept("DELETE FROM operator_waits WHERE run_uuid = ?");
        check(dw.t(r.uuid));
        Binder dl = kept("DELETE FROM result_lines WHERE run_uuid = ?");
        check(dl.t(r.uuid));
    }
    if (whole && !fresh) {
        Binder dx = kept("DELETE FROM exchanges WHERE run_uuid = ?");
        check(dx.t(r.uuid));
    }
    // The exchange is compressed before the transaction's rows go in; it is written after the
    // run's header, which it refers to.
    std::string packed;
    const bool with_exchange = whole && !r.exchange.empty();
    if (with_exchange && !compress_text(r.exchange.trace, packed, error_)) return undo_run();
    if (!r.limit_set.id.empty()) { // its limit set, once, before the run that refers to it
        Binder ls = kept(INSERT_LIMIT_SET);
        check(ls.row(limit_set_row(r.limit_set)));
    }
    Binder h = kept(INSERT_RUN);
    check(h.row(run_row(r, whole ? r.verdict : RUNNING)));
    if (children) {
        Binder s = kept(INSERT_STEP);
        for (size_t k = 0; ok && k < r.steps.size(); ++k)
            check(s.row(step_row(r.uuid, k, r.steps[k])));
        Binder m = kept(INSERT_MEASUREMENT);
        for (size_t k = 0; ok && k < r.measurements.size(); ++k) {
            Row w = measurement_row(r.uuid, k, r.measurements[k]);
            // what the trigger left out of a bulk import fills in from the run
            if (bulk_)
                w.set(col(MEASUREMENTS, "station"), r.station)
                    .set(col(MEASUREMENTS, "started_utc"), r.started.utc);
            check(m.row(w));
        }
        Binder w = kept(INSERT_WAIT);
        for (size_t k = 0; ok && k < r.waits.size(); ++k)
            check(w.row(operator_wait_row(r.uuid, k, r.waits[k])));
        Binder l = kept(INSERT_RESULT_LINE);
        for (size_t k = 0; ok && k < r.result_lines.size(); ++k)
            check(l.row(result_line_row(r.uuid, k, r.result_lines[k])));
    }
    if (whole) {
        if (with_exchange) {
            Binder x = kept(INSERT_EXCHANGE);
            check(x.row(exchange_row(r.uuid, packed, r.exchange)));
        }
        // queued at its end of the queue: a sender holding what was there before takes it off
        // only by its old place, so the run as written now is sent too
        Binder q = kept("INSERT OR REPLACE INTO outbox (uuid, kind) VALUES (?, 'run')");
        check(q.t(r.uuid));
    }
    if (fresh) {
        if (!ok) failed_bulk_ = true;
        return ok;
    }
    if (ok && (batch_ ? step_prepared("RELEASE run_write") : exec("COMMIT"))) return true;
    return undo_run();
}

bool SqliteStore::begin_run(const Run &r) {
    return write_run(r, Write::HEADER);
}
bool SqliteStore::progress_run(const Run &r) {
    return write_run(r, Write::PROGRESS);
}
bool SqliteStore::finish_run(const Run &r) {
    fresh_ = false;
    return write_run(r, Write::WHOLE);
}
bool SqliteStore::add_run(const Run &r) {
    if (!bulk_) return finish_run(r);
    fresh_ = true;
    const bool ok = write_run(r, Write::WHOLE);
    fresh_ = false;
    return ok;
}

bool SqliteStore::add_setting_change(const SettingChange &c) {
    if (!exec("BEGIN IMMEDIATE")) return false;
    Binder b(db_, insert_sql(Dialect::SQLITE, SETTING_CHANGES, Conflict::IGNORE).c_str());
    bool ok = b.row(setting_change_row(c)).run();
    if (!ok) error_ = failure(b.rc, sqlite3_errmsg(db_));
    Binder q(db_, "INSERT OR IGNORE INTO outbox (uuid, kind) VALUES (?, 'setting')");
    if (ok && !q.t(c.uuid).run()) {
        ok = false;
        error_ = failure(q.rc, sqlite3_errmsg(db_));
    }
    if (ok && exec("COMMIT")) return true;
    rollback();
    return false;
}

int SqliteStore::mark_aborted() {
    if (!exec("BEGIN IMMEDIATE")) return -1;
    bool ok = exec("INSERT OR IGNORE INTO outbox (uuid, kind) "
                   "SELECT uuid, 'run' FROM runs WHERE verdict = 'running'") &&
              exec("UPDATE runs SET verdict = 'aborted' WHERE verdict = 'running'");
    const int n = ok ? sqlite3_changes(db_) : -1;
    if (ok && exec("COMMIT")) return n;
    rollback();
    return -1;
}

std::vector<SqliteStore::Pending> SqliteStore::pending(int limit) {
    std::vector<Pending> out;
    auto c =
        query("SELECT uuid, kind, rowid FROM outbox WHERE parked IS NULL ORDER BY rowid LIMIT " +
                  std::to_string(limit),
              {});
    while (c->next()) out.push_back({c->text(0), c->text(1), c->integer(2)});
    if (c->failed()) error_ = c->error;
    return out;
}

bool SqliteStore::sent(const std::string &uuid, long long seq) {
    Binder b(db_, "DELETE FROM outbox WHERE uuid = ? AND (? < 0 OR rowid = ?)");
    if (b.t(uuid).i(seq).i(seq).run()) return true;
    error_ = failure(b.rc, sqlite3_errmsg(db_));
    return false;
}

long SqliteStore::pending_count() {
    auto c = query("SELECT count(*) FROM outbox WHERE parked IS NULL", {});
    return c->next() ? (long)c->integer(0) : -1;
}

bool SqliteStore::park(const std::string &uuid, long long seq, const std::string &why,
                       const std::string &at_utc) {
    Binder b(db_, "UPDATE outbox SET parked = ?, parked_utc = ? "
                  "WHERE uuid = ? AND (? < 0 OR rowid = ?)");
    if (b.t(why.empty() ? "refused" : why).t(at_utc).t(uuid).i(seq).i(seq).run()) return true;
    error_ = failure(b.rc, sqlite3_errmsg(db_));
    return false;
}

int SqliteStore::unpark() {
    if (!exec("UPDATE outbox SET parked = NULL, parked_utc = NULL WHERE parked IS NOT NULL"))
        return -1;
    return sqlite3_changes(db_);
}

bool SqliteStore::outbox(std::vector<Queued> &out, std::string &error) {
    out.clear();
    if (version_ < 2) return true; // a journal of version 1 had no queue
    auto c = query(std::string("SELECT uuid, kind, ") +
                       (version_ >= 6 ? "parked, parked_utc" : "NULL, NULL") +
                       " FROM outbox ORDER BY rowid",
                   {});
    while (c->next()) out.push_back({c->text(0), c->text(1), c->text(2), c->text(3)});
    if (!c->failed()) return true;
    error = c->error;
    return false;
}

} // namespace records
