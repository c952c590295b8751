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
    int64_t announced = 0; // on the sender's clock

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
            station_changed = false;
            announced = now;
        }
        const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        row.last_seen_utc = stamp_of(ms).utc;
        std::string err;
        if (!pg.push_station(row, err)) {
            std::lock_guard<std::mutex> l(m);
            station_changed = true;
            if (err != status.error)
                std::fprintf(stderr, "kvbstation: records: %s (the station's row is sent later)\n",
                             err.c_str());
            status.error = err;
        }
    }
    // When the worker with nothing queued wakes by itself: when the station's row is due
    // again (NO_DEADLINE while there is no row to send), or in ROW_RETRY_MS when the server
    // did not take the last one.
    static constexpr int64_t ROW_RETRY_MS = 2000;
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

SendPass send_queued(SqliteStore &store, PgStore &pg,
                     const std::vector<SqliteStore::Pending> &queue,
                     const std::function<bool()> &stop, const std::function<void()> &sent_one) {
    SendPass pass;
    for (const auto &p : queue) {
        if (stop()) break;
        bool ok;
        std::string err;
        if (p.kind == "setting") {
            SettingChange c;
            ok = load_setting_change(store, p.uuid, c, err) && pg.push_setting_change(c, err);
        } else {
            Run r;
            // The run's exchange goes with it; a run kept without one is sent without.
            ok = load_run(store, p.uuid, r, err);
            std::string no_exchange;
            if (ok && !load_exchange(store, p.uuid, r.exchange, no_exchange)) r.exchange = {};
            ok = ok && pg.push_run(r, err);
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
    // What the server refused at an earlier start is tried once more: the line may have
    // mended what it refused for.
    if (store) store->unpark();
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
        announce_due(*pg);
        auto queue = store->pending(100);
        {
            std::lock_guard<std::mutex> l(m);
            status.pending = (long)queue.size();
        }
        if (queue.empty()) {
            if (!sleep_until(next_heartbeat())) break;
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
                         "in %s (kvb-records outbox) and tried again at the next start\n",
                         p.kind == "setting" ? "settings change" : "run", p.uuid.c_str(),
                         p.why.c_str(), db_path.c_str());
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
