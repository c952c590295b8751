// A run's exchange as the records keep it: the trace lines compressed with zlib in a table of
// their own (exchanges), beside the configuration record and the day-file record of the run.
#pragma once
#include "records/record.h"
#include "records/source.h"
#include <memory>
#include <string>

namespace records {

// zlib's compress and uncompress of a text. False with error saying why.
bool compress_text(const std::string &text, std::string &packed, std::string &error);
bool uncompress_text(const std::string &packed, size_t size, std::string &text, std::string &error);

// The exchange of one run. False with error when the run has none kept (recorded before
// exchanges were kept) or the source failed.
bool load_exchange(Source &src, const std::string &uuid, Exchange &out, std::string &error);

// The exchanges of a source's runs read once, in the order for_each_run() gives the runs (by
// uuid): one query for all of them, not one for each run.
class ExchangeReader {
  public:
    explicit ExchangeReader(Source &src);
    // The exchange of run uuid, asked for in ascending order. False with error when it has none
    // kept or its bytes are damaged.
    bool take(const std::string &uuid, Exchange &out, std::string &error);
    // True with error when the source failed while read.
    bool failed(std::string &error) const;

  private:
    void advance();
    Source &src_;
    std::unique_ptr<Cursor> c_;
    bool ok_ = false;
    std::string key_;
};

// Bytes as lower-case hex and back (how the exchange's bytes travel as statement text).
std::string to_hex(const std::string &bytes);
bool from_hex(const std::string &hex, std::string &bytes);

// Where a replay takes a run's exchange from: a trace file, or a records database and a run:
// "records.db:UUID", "postgresql://...:UUID" or "CONNINFO UUID" (the UUID after the last ':'
// or blank). Splits SOURCE; false when it names no run (then it is a trace file).
bool split_run_source(const std::string &source, std::string &db, std::string &uuid);
// The exchange's trace lines SOURCE names. False with error naming the file, database or run,
// and for a trace with a line that is unreadable (which it names): played, a damaged trace
// would show only the differences it causes.
bool read_exchange_source(const std::string &source, std::string &trace, std::string &error);

// What a replay of run r gives the station: the key script (no changes in the start-up
// dialog, the procedure's item, the board id the run was given, the keys the operator gave in
// the run at their pace, then a few Tabs once the run's time is over) and whether the station
// is to ask for the board id. False with error when the run cannot be replayed: a procedure
// without a menu path, a duration that is not a finite positive number of seconds (at most
// the longest trace), an exchange line that is unreadable or later than the run's end.
struct ReplayScript {
    std::string keys;
    bool board_id_prompt = false;
};
bool replay_script(const Run &r, ReplayScript &out, std::string &error);

// Where a replayed run left the path of the recorded one: the first handset request or bus
// message of the replayed exchange that is not the one the run had next (a request or
// message of the same command with other data, such as the clock set to the replay's time,
// takes the run's one's place, as the replayed equipment takes it).
struct Departure {
    bool left = false;
    long long replayed_ms = 0;  // its time in the replayed exchange
    long long recorded_ms = -1; // the time of the first thing the run had and the replay did
                                // not meet; -1: the run had nothing more
    std::string request;        // "handset request [02 0f 01 01 ec]", "bus message 'OUT 1'"
    std::string had;            // what the run had there ("no more requests")
};
Departure find_departure(const std::string &recorded, const std::string &replayed);

} // namespace records
