// The line's figures, each computed by the database in one statement: a tile per station (who it
// is, what it does, its last run, its runs and first-pass yield this shift, whether it is gone),
// one station's yields per hour and per day, its failing steps and its measurements against
// their windows. Every function gives JSON, its values escaped.
#pragma once
#include "records/source.h"
#include <cstdint>
#include <functional>
#include <string>

namespace records {

// The line works 8-hour shifts from 06:00 local time: 06:00-14:00, 14:00-22:00, 22:00-06:00.
// The start (calendar ms) of the shift at now_ms.
int64_t shift_start_ms(int64_t now_ms);
// Local midnight before now_ms.
int64_t day_start_ms(int64_t now_ms);

// A station not seen for this long (its own row's last word, or its last run) is gone.
constexpr int GONE_AFTER_S = 120;
// Two instances under one station id both spoke within this long: two stations share the id.
constexpr int LIVE_AFTER_S = 90;

// What a caller adds to a tile (",\"alarms\":[...]" or nothing), given the station and its
// last ended run's end (empty: none).
using TileExtra = std::function<std::string(const std::string &id, const std::string &last_at)>;

// {"now":..., "shift_start":..., "gone_after_s":120, "stations":[tile, ...]} in station order;
// `station` non-empty: that station's tile only.
bool line_json(Source &src, int64_t now_ms, const std::string &station, std::string &out,
               std::string &error, const TileExtra &extra = {});

// One station over [since_utc, until_utc): its tile, yield per hour and per day, the Pareto of
// its failing steps (first attempt and final), its measurements (count, mean, standard
// deviation, least, greatest, outside the window, the window) and its last runs.
bool station_json(Source &src, const std::string &station, int64_t now_ms,
                  const std::string &since_utc, const std::string &until_utc, std::string &out,
                  std::string &error);

// The runs a filter takes, newest first (at most f.limit), as a JSON array of their headers.
bool runs_json(Source &src, const Filter &f, std::string &out, std::string &error);

// The yield of each station over the filter's runs: {"stations":[{"station","runs","ended",
// "first_pass","final_pass","boards","first_pass_yield","final_yield"}, ...]}: first-pass yield
// counts a board retested after an ended run once, by its first run (as the report does).
bool yield_json(Source &src, const Filter &f, std::string &out, std::string &error);

} // namespace records
