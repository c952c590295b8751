// Every days' figure a database keeps, in one form for records.db and a line's server alike, to
// compare two databases that hold the same runs: a row a text, the counts and extremes as they
// are, the durations' and readings' mean and spread (kept as sums about a reference that two
// ways of writing may choose apart) to nine digits; and made-up runs of a line whose boards come
// back.
#pragma once
#include "../support/records_sample.h"
#include "records/source.h"
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

inline std::string figure(double v, const char *format = "%.17g") {
    char b[64];
    std::snprintf(b, sizeof b, format, v);
    return b;
}

// Mean and spread of n values kept as sums s1 and s2 of their offsets from ref.
inline std::string moments(double n, double ref, double s1, double s2) {
    if (n <= 0) return "-";
    std::string s = figure(ref + s1 / n, "%.9g");
    if (n > 1) s += " " + figure((s2 - s1 * s1 / n) / (n - 1), "%.9g");
    return s;
}

inline std::vector<std::string> days_kept(records::Source &src) {
    std::vector<std::string> out;
    // keys: the text columns first; then numbers, the last four of them the moments' n, ref,
    // s1 and s2
    auto add = [&](const char *table, const std::string &sql, int keys, int numbers,
                   bool with_moments) {
        auto c = src.query(sql, {});
        while (c->next()) {
            std::string row = table;
            for (int i = 0; i < keys; ++i) row += "|" + c->text(i);
            for (int i = keys; i < keys + numbers; ++i)
                row += "|" + (c->is_null(i) ? std::string("null") : figure(c->real(i)));
            if (with_moments) {
                const int m = keys + numbers;
                row += "|" + moments(c->real(m), c->real(m + 1), c->real(m + 2), c->real(m + 3));
            }
            out.push_back(row);
        }
        if (c->failed()) out.push_back(std::string(table) + " failed: " + c->error);
        src.end_read();
    };
    add("run_days",
        "SELECT day, station, procedure, runs, aborted, failed, first_pass, final_pass, boards, "
        "dur_min, dur_max, dur_places, dur_n, dur_ref, dur_s1, dur_s2 FROM run_days "
        "ORDER BY 1, 2, 3",
        3, 9, true);
    add("step_days",
        "SELECT day, station, procedure, step, first_fail, final_fail FROM step_days "
        "ORDER BY 1, 2, 3, 4",
        4, 2, false);
    add("measurement_days",
        "SELECT day, station, procedure, name, unit, newest, low, high, single_precision, "
        "outside, smallest, largest, places, n, ref, s1, s2 FROM measurement_days "
        "ORDER BY 1, 2, 3, 4, 5, 7, 8, 9",
        6, 7, true);
    return out;
}

// Made-up runs over a few days and stations whose boards come back (retests on other days and
// stations), with aborted runs among them.
inline std::vector<records::Run> line_runs(int n, const std::string &station_prefix = "") {
    std::vector<records::Run> v;
    for (int i = 0; i < n; ++i) {
        records::Run r = sample_run((uint64_t)i, 3, 4);
        r.station = station_prefix + r.station;
        r.board_id = i % 7 == 0 ? "" : "KVB-" + std::to_string(i % 41);
        if (i % 23 == 0) {
            r.verdict = records::ABORTED;
            r.ended = {};
        }
        v.push_back(r);
    }
    return v;
}

} // namespace testsupport
