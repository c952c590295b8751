// A line server reading from a hot standby of the line's database (PostgreSQL streaming
// replication) while the stations write to its primary: how far behind the primary the
// standby's rows are, in time. The primary's write position is sampled with the reader's clock
// at each look; the standby's rows are as old as the oldest sample it has not replayed yet.
#pragma once
#include "records/pg_store.h"
#include <cstdint>
#include <deque>
#include <string>

namespace records {

// A WAL position as PostgreSQL writes it ("16/B374D848"). False when the text is none.
bool parse_lsn(const std::string &text, uint64_t &lsn);

struct StandbyLag {
    // At now_ms the primary had written up to primary_lsn and the standby had replayed up to
    // replay_lsn: how many ms of the primary's writes the standby lacks (0: it has all the
    // primary had at the last look before).
    int64_t update(int64_t now_ms, uint64_t primary_lsn, uint64_t replay_lsn);
    static constexpr int64_t WARN_MS = 10000; // a lag the line server says
    static constexpr size_t MOST_SAMPLES = 4096;
    std::deque<std::pair<int64_t, uint64_t>> samples; // (when, the primary's position)
};

// The primary's write position and the standby's replayed one. False with error.
bool read_positions(PgStore &primary, PgStore &standby, uint64_t &primary_lsn, uint64_t &replay_lsn,
                    std::string &error);

} // namespace records
