// The line's figures, each computed by the database in one statement: a tile per station (who it
// is, what it does, its last run, its runs and first-pass yield this shift, whether it is gone),
// one station's yields per hour and per day, its failing steps and its measurements against
// their windows. Every function gives JSON, its values escaped.
#pragma once
#include "records/source.h"
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace records {

// The line's own rules: when its shifts begin (minutes after local midnight, rising; the shift
// of the day's last start runs on to the first of the next day) and the first-pass yield a
// station is held to (its tile is coloured against it).
struct LineRules {
    std::vector<int> shift_starts_min = {6 * 60, 14 * 60, 22 * 60};
    double yield_target = 95;
};
// "06:00,14:00,22:00": one to 24 starts HH:MM, rising; false with error naming what is wrong.
bool parse_shifts(const std::string &text, std::vector<int> &starts_min, std::string &error);

// The line works 8-hour shifts from 06:00 local time: 06:00-14:00, 14:00-22:00, 22:00-06:00.
// The start (calendar ms) of the shift at now_ms.
int64_t shift_start_ms(int64_t now_ms);
// The same by the line's own shifts.
int64_t shift_start_ms(int64_t now_ms, const std::vector<int> &starts_min);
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
               std::string &error);
// The same by the line's rules: its shifts, and "yield_target" beside "gone_after_s"; `extra`
// gives each tile's alarms (",\"alarms\":[...]"), an empty list without it.
bool line_json(Source &src, int64_t now_ms, const std::string &station, const LineRules &rules,
               std::string &out, std::string &error, const TileExtra &extra = {});

// The whole line over this shift and the last 24 hours: {"shift_start", "since_24h",
// "pareto":[the failing steps of every station's runs this shift, as a station's],
// "per_hour":[the yields of every station's runs per hour (UTC) of the last 24 hours]}.
bool overview_json(Source &src, int64_t now_ms, const LineRules &rules, std::string &out,
                   std::string &error);

// One station over [since_utc, until_utc): its tile, yield per hour and per day, the Pareto of
// its failing steps (first attempt and final), its measurements (count, mean, standard
// deviation, least, greatest, outside the window, the window) and its last runs.
bool station_json(Source &src, const std::string &station, int64_t now_ms,
                  const std::string &since_utc, const std::string &until_utc, std::string &out,
                  std::string &error);
// The same by the line's rules (its tile's shift), with "per_hour_24h": its yields per hour of
// the last 24 hours, whatever the period.
bool station_json(Source &src, const std::string &station, int64_t now_ms,
                  const std::string &since_utc, const std::string &until_utc,
                  const LineRules &rules, std::string &out, std::string &error);

// The runs a filter takes, newest first (at most f.limit), as a JSON array of their headers,
// each with "failing_step": the first failing step of its last attempt that lost
// ({"name", "attempt", "failure"}, its box's text), or null when no step failed.
bool runs_json(Source &src, const Filter &f, std::string &out, std::string &error);

// Every run of one board, on every station and procedure, oldest first (at most 1000):
// {"board":ID, "runs":[as runs_json]}.
bool board_json(Source &src, const std::string &board, std::string &out, std::string &error);

// The yield of each station over the filter's runs: {"stations":[{"station","runs","ended",
// "first_pass","final_pass","boards","first_pass_yield","final_yield"}, ...]}: first-pass yield
// counts a board retested after an ended run once, by its first run (as the report does).
bool yield_json(Source &src, const Filter &f, std::string &out, std::string &error);

} // namespace records
