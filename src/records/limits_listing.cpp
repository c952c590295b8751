#include "records/limits_listing.h"
#include "records/export.h"
#include <map>

namespace records {

bool limit_sets_json(Source &src, std::string &out, std::string &error) {
    std::vector<LimitSetUse> sets;
    if (!list_limit_sets(src, sets, error)) return false;
    // the newest set: the one whose first run on the line is the latest
    std::string newest, newest_first;
    struct Current {
        std::string set, last;
    };
    std::map<std::string, Current> current; // a station's set: that of its last run
    for (const LimitSetUse &u : sets) {
        std::string first;
        for (const LimitSetUse::Station &s : u.stations) {
            if (first.empty() || s.first_utc < first) first = s.first_utc;
            Current &c = current[s.station];
            if (s.last_utc > c.last) c = {u.set.id, s.last_utc};
        }
        if (!first.empty() && first >= newest_first) {
            newest_first = first;
            newest = u.set.id;
        }
    }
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
    for (const auto &[station, c] : current) {
        out += std::string(first ? "" : ",") + "{\"station\":" + json_string(station) +
               ",\"limit_set\":" + json_string(c.set) +
               ",\"newest\":" + (c.set == newest ? "true" : "false") + "}";
        first = false;
    }
    out += "]}";
    return true;
}

} // namespace records
