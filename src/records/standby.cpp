#include "records/standby.h"
#include <cstdlib>

namespace records {

bool parse_lsn(const std::string &text, uint64_t &lsn) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 >= text.size()) return false;
    char *end = nullptr;
    const unsigned long long hi = std::strtoull(text.c_str(), &end, 16);
    if (end != text.c_str() + slash) return false;
    const unsigned long long lo = std::strtoull(text.c_str() + slash + 1, &end, 16);
    if (*end || hi > 0xFFFFFFFFULL || lo > 0xFFFFFFFFULL) return false;
    lsn = (uint64_t)hi << 32 | (uint64_t)lo;
    return true;
}

int64_t StandbyLag::update(int64_t now_ms, uint64_t primary_lsn, uint64_t replay_lsn) {
    // the oldest samples are the measure: a full list takes no more until it is replayed
    if ((samples.empty() || primary_lsn > samples.back().second) && samples.size() < MOST_SAMPLES)
        samples.emplace_back(now_ms, primary_lsn);
    // what the standby has replayed is behind it no more
    while (!samples.empty() && samples.front().second <= replay_lsn) samples.pop_front();
    if (samples.empty()) return 0;
    return now_ms > samples.front().first ? now_ms - samples.front().first : 0;
}

bool read_positions(PgStore &primary, PgStore &standby, uint64_t &primary_lsn, uint64_t &replay_lsn,
                    std::string &error) {
    // the primary first: a standby that has replayed what the primary had then is not behind
    auto position = [&](PgStore &pg, const char *sql, uint64_t &lsn) {
        auto c = pg.aggregate(sql, {});
        const bool ok = c->next() && !c->is_null(0) && parse_lsn(c->text(0), lsn);
        if (!ok)
            error = pg.describe() + ": " +
                    (c->failed() ? c->error : std::string("no WAL position (not a standby?)"));
        pg.end_read();
        return ok;
    };
    return position(primary, "SELECT pg_current_wal_lsn()::text", primary_lsn) &&
           position(standby, "SELECT pg_last_wal_replay_lsn()::text", replay_lsn);
}

} // namespace records
