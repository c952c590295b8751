/*
 * Works out from the listed limit sets which one is the line's newest and which one each station
 * last ran, then writes both with the sets as JSON. line_limits does the reckoning in one pass,
 * and limit_sets_json only formats its result. Times are compared as text, so they must share one
 * format that sorts by time.
 */
#include "records/limits_listing.h"
#include "records/export.h"
#include <map>

namespace records {

// The pointer leads into sets, so it holds only until sets is changed or refilled.
const LimitSetRecord *LineLimits::find(const std::string &id) const {
    for (const LimitSetUse &u : sets)
        if (u.set.id == id) return &u.set;
    return nullptr;
}

bool line_limits(Source &src, LineLimits &out, std::string &error) {
    out = {};
    if (!list_limit_sets(src, out.sets, error)) return false;
    // the newest set: the one whose first run on the line is the latest
    std::string newest_first;
    std::map<std::string, std::string> last; // a station's set: that of its last run
    for (const LimitSetUse &u : out.sets) {
        std::string first;
        for (const LimitSetUse::Station &s : u.stations) {
            if (first.empty() || s.first_utc < first) first = s.first_utc;
            // A station not met yet compares against an empty string, so its first non-empty time
            // wins; on equal times the set listed earlier stays.
            if (s.last_utc > last[s.station]) {
                last[s.station] = s.last_utc;
                out.station_set[s.station] = u.set.id;
            }
        }
        // First use decides, not latest use: with A first run in March and B in May, B is newest
        // even if A ran again in June. On a tie the set listed later wins.
        if (!first.empty() && first >= newest_first) {
            newest_first = first;
            out.newest = u.set.id;
        }
    }
    return true;
}

bool limit_sets_json(Source &src, std::string &out, std::string &error) {
    LineLimits line;
    if (!line_limits(src, line, error)) return false;
    const std::vector<LimitSetUse> &sets = line.sets;
    const std::string &newest = line.newest;
    // Written only after line_limits succeeds, so a failure leaves the caller's out as it was.
    out = "{\"newest\":" + (newest.empty() ? std::string("null") : json_string(newest)) +
          ",\"sets\":[";
    for (size_t i = 0; i < sets.size(); ++i) {
        const LimitSetUse &u = sets[i];
        out += std::string(i ? "," : "") + "{\"id\":" + json_string(u.set.id) +
               ",\"name\":" + json_string(u.set.name) +
               ",\"revision\":" + json_string(u.set.revision) +
               ",\"text\":" + json_string(u.set.text) + ",\"stations\":[";
        for (size_t k = 0; k < u.stations.size(); ++k) {
            const LimitSetUse::Station &s = u.stations[k];
            out += std::string(k ? "," : "") + "{\"station\":" + json_string(s.station) +
                   ",\"since\":" + json_string(s.first_utc) +
                   ",\"last\":" + json_string(s.last_utc) + ",\"runs\":" + std::to_string(s.runs) +
                   "}";
        }
        out += "]}";
    }
    out += "],\"stations\":[";
    bool first = true;
    for (const auto &[station, set] : line.station_set) {
        out += std::string(first ? "" : ",") + "{\"station\":" + json_string(station) +
               ",\"limit_set\":" + json_string(set) +
               ",\"newest\":" + (set == newest ? "true" : "false") + "}";
        first = false;
    }
    out += "]}";
    return true;
}

} // namespace records
