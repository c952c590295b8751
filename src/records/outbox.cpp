#include "records/outbox.h"
#include "records/exchange.h"
#include "records/pg_store.h"
#include "records/sqlite_store.h"
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace records {

struct OutboxState {
    std::string db_path, conninfo;
    std::mutex m;
    std::condition_variable cv, done_cv;
    bool stop = false, woken = false, done = false;
    Outbox::Status status;
    std::thread worker;
    // The station's row: sent when it changed (or the server was reconnected) and every
    // ANNOUNCE_EVERY_MS.
    StationRow station;
    bool has_station = false, station_changed = false;
    bool stopped_told = false; // the row that says the station stopped reached the server
    int64_t announced = 0;     // on the sender's clock
    // This start's own instance, and the other instance under the same id last told of.
    const std::string instance = new_uuid();
    std::string told_other;
    // What is parked is tried again every parked_every_ms (on the sender's clock).
    int64_t parked_every_ms = Outbox::PARKED_RETRY_MS;
    int64_t next_unpark = 0;

    // The sender's clock (steady ms); empty: the machine's. Its only timers are the station
    // row's ANNOUNCE_EVERY_MS and the back-off after a failure: a record is sent because its
    // commit woke the sender, never because a timer looked.
    std::function<int64_t()> clock;
    Outbox::Sleep asleep; // the worker's last sleep (told to wait_asleep)
    std::condition_variable asleep_cv;
    int64_t now_ms() const {
        if (clock) return clock();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // Sleeps until woken, stopped or the clock reaches deadline (Outbox::NO_DEADLINE: none).
    // On an injected clock time moves only when its owner says so (and wakes the sender).
    // Returns false when stopping.
    bool sleep_until(int64_t deadline) {
        std::unique_lock<std::mutex> l(m);
        ++asleep.count;
        asleep.until = deadline;
        asleep_cv.notify_all();
        const auto due = [&] { return deadline != Outbox::NO_DEADLINE && now_ms() >= deadline; };
        while (!stop && !woken && !due()) {
            if (deadline == Outbox::NO_DEADLINE || clock)
                cv.wait(l);
            else
                cv.wait_for(l, std::chrono::milliseconds(deadline - now_ms()));
        }
        woken = false;
        return !stop;
    }
    bool idle(int64_t ms) { return sleep_until(now_ms() + ms); }
    bool stopping() {
        std::lock_guard<std::mutex> l(m);
        return stop;
    }
    void report(const std::string &e, bool connected) {
        std::lock_guard<std::mutex> l(m);
        if (!e.empty() && e != status.error)
            std::fprintf(stderr, "kvbstation: records: %s (kept in %s, sent later)\n", e.c_str(),
                         db_path.c_str());
        status.error = e;
        status.connected = connected;
    }
    void run();

    // The station's row when it changed or is due again; a failure is told like a record's
    // and the row is tried again at the next pass.
    void announce_due(PgStore &pg) {
        StationRow row;
        {
            std::lock_guard<std::mutex> l(m);
            const int64_t now = now_ms();
            if (!has_station || (!station_changed && now - announced < Outbox::ANNOUNCE_EVERY_MS))
                return;
            row = station;
            row.instance = instance;
            row.waiting = std::max(0L, status.pending);
            row.parked = status.parked;
            station_changed = false;
            announced = now;
        }
        const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        row.last_seen_utc = stamp_of(ms).utc;
        std::string err;
        OtherInstance other;
        const bool pushed = pg.push_station(row, err, &other);
        if (pushed) tell_other(row.id, other);
        if (pushed && !row.stopped_utc.empty()) {
            std::lock_guard<std::mutex> l(m);
            stopped_told = true;
            done_cv.notify_all();
        }
        if (!pushed) {
            std::lock_guard<std::mutex> l(m);
            station_changed = true;
            if (err != status.error)
                std::fprintf(stderr, "kvbstation: records: %s (the station's row is sent later)\n",
                             err.c_str());
            status.error = err;
        }
    }
    // Another live instance under this station's id is told on stderr once (and again once
    // it went and came back), and kept in the status.
    void tell_other(const std::string &id, const OtherInstance &other) {
        std::lock_guard<std::mutex> l(m);
        if (other.instance.empty()) {
            told_other.clear();
            status.shared_id.clear();
            return;
        }
        status.shared_id = (other.host.empty() ? std::string("?") : other.host) + " (instance " +
                           other.instance + ")";
        if (other.instance == told_other) return;
        told_other = other.instance;
        std::fprintf(stderr,
                     "kvbstation: records: warning: another station speaks under the id \"%s\" "
                     "on the line server (host %s, instance %s, last seen %s): two stations "
                     "share one id; give each its own --station-id\n",
                     id.c_str(), other.host.empty() ? "?" : other.host.c_str(),
                     other.instance.c_str(), other.seen_utc.c_str());
    }
    // The queue's counts at a look; a change is said on the station's row.
    void note_queue(SqliteStore &store, long waiting) {
        long parked = -1;
        auto c = store.query("SELECT count(*) FROM outbox WHERE parked IS NOT NULL", {});
        if (c->next()) parked = (long)c->integer(0);
        std::lock_guard<std::mutex> l(m);
        if (waiting != status.pending || (parked >= 0 && parked != status.parked))
            station_changed = has_station;
        status.pending = waiting;
        if (parked >= 0) status.parked = parked;
    }
    // At start and every parked_every_ms: what is parked waits again (true when it is time).
    bool unpark_due(SqliteStore &store) {
        const int64_t now = now_ms();
        {
            std::lock_guard<std::mutex> l(m);
            if (now < next_unpark) return false;
            next_unpark = now + parked_every_ms;
        }
        store.unpark();
        return true;
    }
    // When the worker with nothing queued wakes by itself: when the station's row is due
    // again (NO_DEADLINE while there is no row to send), or in ROW_RETRY_MS when the server
    // did not take the last one; and, while records are parked, when they are due again.
    static constexpr int64_t ROW_RETRY_MS = 2000;
    int64_t next_wake() {
        const int64_t row = next_heartbeat();
        std::lock_guard<std::mutex> l(m);
        if (status.parked <= 0) return row;
        return row == Outbox::NO_DEADLINE ? next_unpark : std::min(row, next_unpark);
    }
    int64_t next_heartbeat() {
        std::lock_guard<std::mutex> l(m);
        if (!has_station) return Outbox::NO_DEADLINE;
        if (station_changed) return now_ms() + ROW_RETRY_MS;
        return announced + Outbox::ANNOUNCE_EVERY_MS;
    }
};

namespace {
// The sender's own time (it runs beside the station's thread, not on the station's clock).
int64_t wall_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
} // namespace

bool transient_refusal(const std::string &sqlstate) {
    for (const char *state : {"40001", "40P01", "55P03", "23505"})
        if (sqlstate == state) return true;
    return false;
}

int64_t retry_backoff_ms(int tries, uint64_t seed) {
    int64_t ms = RETRY_FIRST_MS;
    for (int k = 1; k < tries && ms < RETRY_MOST_MS; ++k) ms *= 2;
    ms = std::min(ms, RETRY_MOST_MS);
    // splitmix64 of the seed and the try: the jitter, [0, ms / 4]
    uint64_t z = seed + 0x9e3779b97f4a7c15ULL * (uint64_t)(tries + 1);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    return ms + (int64_t)(z % (uint64_t)(ms / 4 + 1));
}

namespace {

// One record sent; a transient refusal is tried again after a back-off, up to RETRY_TRIES
// times in all, or until pause says the pass ends. The last try's outcome is what it gives.
bool push_retrying(PgStore &pg, const std::function<bool(std::string &)> &push, std::string &err,
                   const std::function<bool(int64_t)> &pause, uint64_t seed) {
    for (int tries = 1;; ++tries) {
        err.clear();
        if (push(err)) return true;
        if (tries >= RETRY_TRIES || !transient_refusal(pg.sqlstate()) || !pg.connected())
            return false;
        if (!pause(retry_backoff_ms(tries, seed))) return false;
    }
}

} // namespace

SendPass send_queued(SqliteStore &store, PgStore &pg,
                     const std::vector<SqliteStore::Pending> &queue,
                     const std::function<bool()> &stop, const std::function<void()> &sent_one,
                     const std::function<bool(int64_t)> &pause_in) {
    const std::function<bool(int64_t)> pause = pause_in ? pause_in : [&stop](int64_t ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            if (stop()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(ms, 20)));
        }
        return !stop();
    };
    SendPass pass;
    for (const auto &p : queue) {
        if (stop()) break;
        bool ok;
        std::string err;
        const uint64_t seed = std::hash<std::string>{}(p.uuid);
        if (p.kind == "setting") {
            SettingChange c;
            ok = load_setting_change(store, p.uuid, c, err) &&
                 push_retrying(
                     pg, [&](std::string &e) { return pg.push_setting_change(c, e); }, err, pause,
                     seed);
        } else {
            Run r;
            // The run's exchange goes with it; a run kept without one is sent without.
            ok = load_run(store, p.uuid, r, err);
            std::string no_exchange;
            if (ok && !load_exchange(store, p.uuid, r.exchange, no_exchange)) r.exchange = {};
            ok = ok && push_retrying(
                           pg, [&](std::string &e) { return pg.push_run(r, e); }, err, pause, seed);
        }
        if (ok && store.sent(p.uuid, p.seq)) {
            ++pass.sent;
            sent_one();
            continue;
        }
        if (!ok && pg.refused()) {
            std::string why = err; // the server's message, with its DETAIL, on one line
            for (char &c : why)
                if (c == '\n' || c == '\r' || c == '\t') c = ' ';
            if (store.park(p.uuid, p.seq, why, stamp_of(wall_clock_ms()).utc)) {
                pass.parked.push_back({p.uuid, p.kind, why});
                continue;
            }
            ok = true; // the server was fine: the journal's trouble is what is told
        }
        pass.trouble = true;
        pass.server_failed = !ok; // whatever went wrong in the sending
        pass.error = ok ? store.last_error() : err;
        break;
    }
    return pass;
}

void OutboxState::run() {
    OpenFault fault;
    std::string err;
    OpenOptions o;
    o.create = false;
    o.check = false;
    auto store = SqliteStore::open(db_path, o, fault, err);
    // The sender's own writes only take records off the queue: they need not wait for the
    // disk (a confirmation lost in a power cut means one more, harmless, resend), so they
    // hold the journal's write lock for microseconds and never make the operator wait.
    if (store) store->query("PRAGMA synchronous=NORMAL", {})->next();
    // What the server refused is tried once more at start and on a timer (unpark_due): the
    // line may have mended what it refused for.
    std::unique_ptr<PgStore> pg;
    int64_t backoff = 100;
    while (store && !stopping()) {
        if (!pg) {
            pg = PgStore::connect(conninfo, err);
            if (pg && !pg->ensure_schema(err)) pg.reset();
            if (!pg) {
                report(err, false);
                if (!idle(backoff)) break;
                backoff = backoff * 2 > 5000 ? 5000 : backoff * 2;
                continue;
            }
            report("", true);
            std::lock_guard<std::mutex> l(m);
            station_changed = has_station; // a fresh connection says who it is at once
        }
        unpark_due(*store);
        auto queue = store->pending(100);
        note_queue(*store, queue.size() < 100 ? (long)queue.size() : store->pending_count());
        announce_due(*pg);
        if (queue.empty()) {
            if (!sleep_until(next_wake())) break;
            continue;
        }
        const SendPass pass = send_queued(
            *store, *pg, queue, [&] { return stopping(); },
            [&] {
                std::lock_guard<std::mutex> l(m);
                ++status.sent;
            });
        for (const SendPass::Parked &p : pass.parked)
            std::fprintf(stderr,
                         "kvbstation: records: the line server refused %s %s: %s; it is parked "
                         "in %s (kvb-records outbox) and tried again in %lld s and at the next "
                         "start\n",
                         p.kind == "setting" ? "settings change" : "run", p.uuid.c_str(),
                         p.why.c_str(), db_path.c_str(), (long long)(parked_every_ms / 1000));
        if (pass.trouble) {
            if (pass.server_failed) pg.reset(); // a fresh connection for the next try
            report(pass.error, pg != nullptr);
            if (!idle(backoff)) break;
            backoff = backoff * 2 > 5000 ? 5000 : backoff * 2;
        } else {
            backoff = 100;
            if (pg) report("", true);
        }
    }
    if (!store) report(err, false);
    std::lock_guard<std::mutex> l(m);
    done = true;
    done_cv.notify_all();
}

Outbox::Outbox(std::string db_path, std::string conninfo) : s_(std::make_shared<OutboxState>()) {
    s_->db_path = std::move(db_path);
    s_->conninfo = std::move(conninfo);
}

Outbox::~Outbox() {
    stop(1000);
}

void Outbox::start() {
    if (s_->worker.joinable()) return;
    std::shared_ptr<OutboxState> s = s_;
    s_->worker = std::thread([s] { s->run(); });
}

void Outbox::use_clock(std::function<int64_t()> now_ms) {
    std::lock_guard<std::mutex> l(s_->m);
    s_->clock = std::move(now_ms);
}

Outbox::Sleep Outbox::wait_asleep(long after, int64_t timeout_ms) {
    std::unique_lock<std::mutex> l(s_->m);
    s_->asleep_cv.wait_for(l, std::chrono::milliseconds(timeout_ms),
                           [&] { return s_->asleep.count > after || s_->done; });
    return s_->asleep;
}

void Outbox::retry_parked_every(int64_t ms) {
    std::lock_guard<std::mutex> l(s_->m);
    s_->parked_every_ms = std::max<int64_t>(1, ms);
}

std::string Outbox::instance() const {
    return s_->instance;
}

void Outbox::wake() {
    std::lock_guard<std::mutex> l(s_->m);
    s_->woken = true;
    s_->cv.notify_all();
}

void Outbox::announce(const StationRow &row) {
    std::lock_guard<std::mutex> l(s_->m);
    const bool same = s_->has_station && s_->station.id == row.id &&
                      s_->station.program_version == row.program_version &&
                      s_->station.host == row.host && s_->station.http == row.http &&
                      s_->station.doing == row.doing;
    if (same) return;
    s_->station = row;
    s_->has_station = true;
    s_->station_changed = true;
    s_->woken = true;
    s_->cv.notify_all();
}

void Outbox::stop(int64_t wait_ms) {
    if (!s_->worker.joinable()) return;
    std::unique_lock<std::mutex> l(s_->m);
    s_->stop = true;
    s_->cv.notify_all();
    const bool ended =
        s_->done_cv.wait_for(l, std::chrono::milliseconds(wait_ms), [&] { return s_->done; });
    l.unlock();
    if (ended)
        s_->worker.join();
    else
        s_->worker.detach(); // it holds its own share of the state
}

void Outbox::finish(int64_t wait_ms) {
    if (!s_->worker.joinable()) return; // no sender: nothing is sent now
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    bool told = true;
    {
        std::unique_lock<std::mutex> l(s_->m);
        if (s_->has_station) {
            const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
            s_->station.stopped_utc = stamp_of(ms).utc;
            s_->station_changed = true;
            s_->woken = true;
            s_->cv.notify_all();
            told = s_->done_cv.wait_until(l, until, [&] { return s_->stopped_told || s_->done; });
        }
    }
    const auto left = [&] {
        return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        until - std::chrono::steady_clock::now())
                                        .count());
    };
    if (told) wait_drained(left());
    stop(std::max<int64_t>(left(), 100));
}

Outbox::Status Outbox::status() const {
    std::lock_guard<std::mutex> l(s_->m);
    return s_->status;
}

bool Outbox::wait_drained(int64_t timeout_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    OpenFault fault;
    std::string err;
    OpenOptions o;
    o.create = false;
    o.check = false;
    auto store = SqliteStore::open(s_->db_path, o, fault, err);
    while (store) {
        if (store->pending_count() == 0) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        wake();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace records
