// The line's limit sets as the line server lists them: each set with the stations that ran it
// and since when, the line's newest set, and the stations whose last run was judged by another.
#pragma once
#include "records/source.h"
#include <map>
#include <string>
#include <vector>

namespace records {

// {"newest": ID or null, "sets": [{"id", "name", "revision", "text", "stations": [{"station",
// "since", "last", "runs"}]}], "stations": [{"station", "limit_set", "newest": bool}]}: the
// newest set is the one first used latest on the line; a station's set is that of its last
// run.
bool limit_sets_json(Source &src, std::string &out, std::string &error);

// The line's sets as its pages judge them: the newest (empty: no run recorded a set) and each
// station's set, that of its last run that recorded one.
struct LineLimits {
    std::vector<LimitSetUse> sets;
    std::string newest;
    std::map<std::string, std::string> station_set; // station -> set id
    const LimitSetRecord *find(const std::string &id) const;
};
bool line_limits(Source &src, LineLimits &out, std::string &error);

} // namespace records
