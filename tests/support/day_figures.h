// The days' run figures as a test counts them itself from the runs it wrote, and as a database
// keeps them (run_days), in one form to compare: per day, station and procedure, the runs,
// aborted, failed, first passes, final passes, boards, durations counted and the boards that
// finally passed.
#pragma once
#include "records/record.h"
#include "records/source.h"
#include <array>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace testsupport {

using DayKey = std::tuple<std::string, std::string, std::string>;
using DayFigures = std::map<DayKey, std::array<long long, 8>>;

// From the runs as they stand (each uuid once, its last version): a run is a retest when an
// ended run of its board and procedure started before it (start, then uuid, decide).
inline DayFigures counted_days(const std::vector<records::Run> &runs) {
    DayFigures f;
    auto ended = [](const records::Run &r) { return r.verdict == "pass" || r.verdict == "fail"; };
    for (const records::Run &r : runs) {
        bool retest = false;
        if (!r.board_id.empty() && ended(r))
            for (const records::Run &e : runs)
                retest |= e.board_id == r.board_id && e.procedure == r.procedure && ended(e) &&
                          (e.started.utc < r.started.utc ||
                           (e.started.utc == r.started.utc && e.uuid < r.uuid));
        auto &g = f[{r.started.utc.substr(0, 10), r.station, r.procedure}];
        g[0] += 1;
        g[1] += r.verdict == "aborted" || r.verdict == "running";
        g[2] += r.verdict == "fail";
        g[3] += r.verdict == "pass" && r.attempts <= 1 && !retest;
        g[4] += r.verdict == "pass";
        g[5] += ended(r) && !retest;
        g[6] += !r.ended.utc.empty(); // a run that did not end has no duration
        // a board counted here whose last ended run (start, then uuid, decide) passed
        if (ended(r) && !retest) {
            const records::Run *last = &r;
            if (!r.board_id.empty())
                for (const records::Run &e : runs)
                    if (e.board_id == r.board_id && e.procedure == r.procedure && ended(e) &&
                        (e.started.utc > last->started.utc ||
                         (e.started.utc == last->started.utc && e.uuid > last->uuid)))
                        last = &e;
            g[7] += last->verdict == "pass";
        }
    }
    return f;
}

// run_days as the database keeps it.
inline DayFigures kept_days(records::Source &src) {
    DayFigures f;
    auto c = src.query("SELECT day, station, procedure, runs, aborted, failed, first_pass, "
                       "final_pass, boards, dur_n, final_boards FROM run_days",
                       {});
    while (c->next()) {
        auto &g = f[{c->text(0), c->text(1), c->text(2)}];
        for (int k = 0; k < 8; ++k) g[(size_t)k] = c->integer(3 + k);
    }
    src.end_read();
    return f;
}

} // namespace testsupport
