// The sender between the station's journal and a line's PostgreSQL server. It runs on a
// thread of its own with its own connections, so the operator never waits for the network:
// a record is committed to records.db first, queued there, and sent when the server can be
// reached, oldest first. A record the server already has is not doubled (the UUID is the key).
#pragma once
#include "records/pg_store.h"
#include "records/sqlite_store.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace records {

// One pass of the sender over a queue taken from the journal, oldest first: each record is
// loaded, sent, and taken off the queue once the server has it. A record the server refuses
// for what it holds (PgStore::refused) is parked in the journal with the server's message and
// the pass goes on with the next. The pass ends at the first record that could not be sent for
// another reason, or not taken off or parked (it stays queued), or when stop says so.
struct SendPass {
    long sent = 0;              // records the server took and the queue let go
    bool trouble = false;       // a record was left queued
    bool server_failed = false; // that record's trouble was the server's (a fresh connection next)
    std::string error;
    struct Parked {
        std::string uuid, kind, why;
    };
    std::vector<Parked> parked; // refused by the server, parked in the journal
};
//
// A refusal that trying again can mend (transient_refusal: a concurrent writer's) is tried
// again in the pass, after pause(ms) of a growing back-off, up to RETRY_TRIES times; pause
// returns false when the pass is to end (its default sleeps, ending when stop says so).
SendPass send_queued(SqliteStore &store, PgStore &pg,
                     const std::vector<SqliteStore::Pending> &queue,
                     const std::function<bool()> &stop, const std::function<void()> &sent_one,
                     const std::function<bool(int64_t)> &pause = {});

// Whether the server's SQLSTATE says another transaction was in the way, so the same record
// sent again can go: a serialisation failure (40001), a deadlock (40P01), a lock not granted
// (55P03), or a unique key another writer had just inserted (23505: a record's own keys are
// its UUID, which a resend replaces, so such a key is one of the figures the server derives).
bool transient_refusal(const std::string &sqlstate);
constexpr int RETRY_TRIES = 8;          // a record's tries in one pass
constexpr int64_t RETRY_FIRST_MS = 25;  // the first back-off, doubled at each try
constexpr int64_t RETRY_MOST_MS = 2000; // and at most this
// The back-off before try `tries` + 1 (tries >= 1), with a jitter of up to a quarter drawn
// from `seed`, so writers that met once do not meet again.
int64_t retry_backoff_ms(int tries, uint64_t seed);

struct OutboxState;

struct Outbox {
    Outbox(std::string db_path, std::string conninfo);
    ~Outbox(); // stops the worker (waits at most 1 s for it)
    void start();
    void wake(); // a record was queued (or an injected clock moved on)

    // Before start(): the sender's steady clock in ms, for tests (its time then moves only when
    // the test moves it and calls wake()). Without it, the machine's.
    void use_clock(std::function<int64_t()> now_ms);
    static constexpr int64_t NO_DEADLINE = -1;
    struct Sleep {
        long count = 0;              // sleeps the worker went into since start
        int64_t until = NO_DEADLINE; // when the last one ends by itself, on the sender's clock
    };
    // Waits until the worker went to sleep more than `after` times (or timeout_ms passed, or
    // it ended) and says how it sleeps now.
    Sleep wait_asleep(long after, int64_t timeout_ms);
    // Asks the worker to end and waits at most wait_ms for it; a worker caught in a network
    // wait is left to end by itself (what it had not sent stays queued in the file).
    void stop(int64_t wait_ms);
    // The station ends cleanly: its row says it stopped, and what is queued (the run its end
    // aborted) is sent, both tried for at most wait_ms; then stop(). What was not sent stays
    // queued for the next start.
    void finish(int64_t wait_ms);

    // What the station says of itself on the line's server (its id, version, host, browser
    // view and what it is doing): sent at each change and every ANNOUNCE_EVERY_MS, so the line
    // can tell a station that is on but idle from one that is gone. Any thread.
    void announce(const StationRow &row);
    static constexpr int64_t ANNOUNCE_EVERY_MS = 30000;
    // What the server refused is tried again at start and every PARKED_RETRY_MS after (the
    // line may have mended what it refused for); set before start().
    static constexpr int64_t PARKED_RETRY_MS = 600000;
    void retry_parked_every(int64_t ms);

    struct Status {
        bool connected = false;
        long sent = 0;     // records the server took since start
        long pending = -1; // records still queued at the last look
        std::string error; // the last problem, empty once sending works again
        long parked = 0;   // records parked at the last look
        // another station that speaks under this station's id on the line's server (its host
        // and instance), empty while none does
        std::string shared_id;
    };
    // This program's own instance on the line's server (one per start).
    std::string instance() const;
    Status status() const;
    // Waits until nothing is queued (true) or timeout_ms passed (false).
    bool wait_drained(int64_t timeout_ms);

  private:
    std::shared_ptr<OutboxState> s_;
};

} // namespace records
