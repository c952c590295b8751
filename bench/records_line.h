// A made-up line's records as the rows of the records tables, for the report benchmarks: the
// same runs as tests/support/records_sample.h, each table's rows in the order of its columns
// (text, none for NULL), so one generator fills an SQLite journal and a PostgreSQL database.
#pragma once
#include "../tests/support/records_sample.h"
#include <charconv>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace benchline {

using Field = std::optional<std::string>;
using Row = std::vector<Field>;

struct Table {
    const char *name;
    const char *columns;
};
inline constexpr Table TABLES[] = {
    {"runs", "uuid, station, program_version, procedure, started_utc, started_local, ended_utc, "
             "ended_local, duration_s, jig_mode, attempts, hw_version, verdict, result_file"},
    {"steps", "run_uuid, seq, name, verdict, at_utc, attempt, started_utc, duration_s, failure"},
    {"measurements", "run_uuid, seq, name, value, unit, low, high, verdict, attempt, "
                     "single_precision, reply"},
};

inline std::string number(double v) {
    char b[64];
    auto r = std::to_chars(b, b + sizeof b, v);
    return std::string(b, r.ptr);
}
inline Field opt(const std::optional<double> &v) {
    return v ? Field(number(*v)) : std::nullopt;
}
inline Field opt(const std::string &s) {
    return s.empty() ? std::nullopt : Field(s);
}

// The rows run r gives in table t (an index into TABLES).
inline void rows_of(const records::Run &r, int t, const std::function<void(const Row &)> &fn) {
    if (t == 0) {
        fn({r.uuid, r.station, r.program_version, r.procedure, r.started.utc, r.started.local,
            opt(r.ended.utc), opt(r.ended.local),
            r.ended.utc.empty() ? std::nullopt : Field(number(r.duration_s)),
            std::string(r.jig_mode ? "1" : "0"), std::to_string(r.attempts), r.hw_version,
            r.verdict, opt(r.result_file)});
    } else if (t == 1) {
        for (size_t k = 0; k < r.steps.size(); ++k) {
            const records::Step &s = r.steps[k];
            fn({r.uuid, std::to_string(k), s.name, s.verdict, s.at_utc, std::to_string(s.attempt),
                opt(s.started_utc), opt(s.duration_s), opt(s.failure)});
        }
    } else {
        for (size_t k = 0; k < r.measurements.size(); ++k) {
            const records::Measurement &m = r.measurements[k];
            fn({r.uuid, std::to_string(k), m.name, opt(m.value), m.unit, opt(m.low), opt(m.high),
                m.verdict, std::to_string(m.attempt), std::string(m.single ? "1" : "0"),
                opt(m.reply)});
        }
    }
}

// One row in PostgreSQL's COPY text form (tab between fields, \N for none), with its line end.
inline std::string copy_line(const Row &row) {
    std::string o;
    for (size_t i = 0; i < row.size(); ++i) {
        if (i) o += '\t';
        if (!row[i]) {
            o += "\\N";
            continue;
        }
        for (char c : *row[i]) {
            switch (c) {
            case '\\': o += "\\\\"; break;
            case '\t': o += "\\t"; break;
            case '\n': o += "\\n"; break;
            case '\r': o += "\\r"; break;
            default: o += c;
            }
        }
    }
    return o + '\n';
}

} // namespace benchline
