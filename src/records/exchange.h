// A run's exchange as the records keep it: the trace lines compressed with zlib in a table of
// their own (exchanges), beside the configuration record and the day-file record of the run.
#pragma once
#include "records/record.h"
#include "records/source.h"
#include <string>

namespace records {

// zlib's compress and uncompress of a text. False with error saying why.
bool compress_text(const std::string &text, std::string &packed, std::string &error);
bool uncompress_text(const std::string &packed, size_t size, std::string &text, std::string &error);

// The exchange of one run. False with error when the run has none kept (recorded before
// exchanges were kept) or the source failed.
bool load_exchange(Source &src, const std::string &uuid, Exchange &out, std::string &error);

// Bytes as lower-case hex and back (how the exchange's bytes travel as statement text).
std::string to_hex(const std::string &bytes);
bool from_hex(const std::string &hex, std::string &bytes);

// Where a replay takes a run's exchange from: a trace file, or a records database and a run:
// "records.db:UUID", "postgresql://...:UUID" or "CONNINFO UUID" (the UUID after the last ':'
// or blank). Splits SOURCE; false when it names no run (then it is a trace file).
bool split_run_source(const std::string &source, std::string &db, std::string &uuid);
// The exchange's trace lines SOURCE names. False with error naming the file, database or run.
bool read_exchange_source(const std::string &source, std::string &trace, std::string &error);

} // namespace records
