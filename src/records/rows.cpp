/*
 * Turns a run and its parts into rows that can be bound to an insert. Each function that makes a
 * row starts from a Row of its table with every value NULL and sets values by column name through
 * col(), which is resolved at compile time, so a misspelt name fails the build. A column that is
 * not set stays NULL. texts() flattens a row for a server, and its order and choice of columns
 * must match insert_sql for the same table and version.
 */
#include "records/rows.h"
#include "records/exchange.h"
#include <charconv>

namespace records {

Row &Row::set(int col, const std::string &v) {
    Value &x = values[(size_t)col];
    if (v.empty() && table->columns[col].null == Null::NULLABLE) {
        // Assigning a fresh Value drops an earlier text or number as well as its kind. In a NOT
        // NULL column such as steps.name an empty text passes this branch by and stays an empty
        // text.
        x = {};
        return *this;
    }
    x.kind = Value::TEXT;
    x.text = v;
    return *this;
}

Row &Row::text(int col, const std::string &v) {
    Value &x = values[(size_t)col];
    x.kind = Value::TEXT;
    x.text = v;
    return *this;
}

Row &Row::set(int col, double v) {
    Value &x = values[(size_t)col];
    // texts() reads only the member that kind names, so a text or integer left from an earlier set
    // does no harm.
    x.kind = Value::REAL;
    x.real = v;
    return *this;
}

Row &Row::set(int col, const std::optional<double> &v) {
    return v ? set(col, *v) : null(col);
}

std::vector<std::optional<std::string>> Row::texts(int version) const {
    std::vector<std::optional<std::string>> out;
    for (size_t i = 0; i < values.size(); ++i) {
        // insert_sql skips columns by the same test, so the n-th text here belongs to its
        // placeholder n. For runs at version 12, pc, socket and limit_set (all from 13) are left
        // out and 15 of the 18 columns remain.
        if (table->since_of(table->columns[i]) > version) continue;
        const Value &v = values[i];
        // The slot is added before the kind is looked at, so a NULL holds its place and the texts
        // after it do not shift.
        std::optional<std::string> &t = out.emplace_back();
        switch (v.kind) {
        case Value::NONE: break;
        case Value::TEXT:
            // Hex, because insert_sql wraps the placeholder of a byte column in decode(..,'hex').
            t = table->columns[i].type == Type::BYTES ? to_hex(v.text) : v.text;
            break;
        case Value::INTEGER: t = std::to_string(v.integer); break;
        case Value::REAL: {
            char b[64];
            // to_chars writes no terminating zero, so the string is cut at r.ptr. The shortest
            // form of a double fits well within 64 bytes.
            const auto r = std::to_chars(b, b + sizeof b, v.real);
            t = std::string(b, r.ptr);
            break;
        }
        }
    }
    return out;
}

// An empty ended_utc or board_id becomes NULL because its column is nullable. The index runs_board
// depends on this: it covers only runs whose board_id is not NULL.
Row run_row(const Run &r, const std::string &verdict) {
    Row w(RUNS);
    w.set(col(RUNS, "uuid"), r.uuid)
        .set(col(RUNS, "station"), r.station)
        .set(col(RUNS, "program_version"), r.program_version)
        .set(col(RUNS, "procedure"), r.procedure)
        .set(col(RUNS, "started_utc"), r.started.utc)
        .set(col(RUNS, "started_local"), r.started.local)
        .set(col(RUNS, "ended_utc"), r.ended.utc)
        .set(col(RUNS, "ended_local"), r.ended.local)
        .set(col(RUNS, "jig_mode"), r.jig_mode ? 1 : 0)
        .set(col(RUNS, "attempts"), r.attempts)
        .set(col(RUNS, "hw_version"), r.hw_version)
        .set(col(RUNS, "verdict"), verdict)
        .set(col(RUNS, "result_file"), r.result_file)
        .set(col(RUNS, "board_id"), r.board_id)
        .set(col(RUNS, "pc"), r.pc)
        .set(col(RUNS, "limit_set"), r.limit_set.id);
    // Zero or less leaves the column NULL, which keeps the run out of the partial index
    // runs_socket.
    if (r.socket > 0) w.set(col(RUNS, "socket"), r.socket);
    if (!r.ended.utc.empty()) w.set(col(RUNS, "duration_s"), r.duration_s); // none while it runs
    return w;
}

// seq comes from the caller and forms the key together with run_uuid, so it must differ between
// the steps of one run.
Row step_row(const std::string &uuid, size_t seq, const Step &s) {
    Row w(STEPS);
    w.set(col(STEPS, "run_uuid"), uuid)
        .set(col(STEPS, "seq"), seq)
        .set(col(STEPS, "name"), s.name)
        .set(col(STEPS, "verdict"), s.verdict)
        .set(col(STEPS, "at_utc"), s.at_utc)
        .set(col(STEPS, "attempt"), s.attempt)
        .set(col(STEPS, "started_utc"), s.started_utc)
        .set(col(STEPS, "duration_s"), s.duration_s)
        .set(col(STEPS, "failure"), s.failure);
    return w;
}

// station and started_utc are not set here: the triggers of schema version 7 copy them from the
// run's row as the measurement is inserted, so the run has to be written first.
Row measurement_row(const std::string &uuid, size_t seq, const Measurement &m) {
    Row w(MEASUREMENTS);
    w.set(col(MEASUREMENTS, "run_uuid"), uuid)
        .set(col(MEASUREMENTS, "seq"), seq)
        .set(col(MEASUREMENTS, "name"), m.name)
        .set(col(MEASUREMENTS, "value"), m.value)
        .set(col(MEASUREMENTS, "unit"), m.unit)
        .set(col(MEASUREMENTS, "low"), m.low)
        .set(col(MEASUREMENTS, "high"), m.high)
        .set(col(MEASUREMENTS, "verdict"), m.verdict)
        .set(col(MEASUREMENTS, "attempt"), m.attempt)
        .set(col(MEASUREMENTS, "single_precision"), m.single ? 1 : 0)
        .set(col(MEASUREMENTS, "reply"), m.reply)
        .set(col(MEASUREMENTS, "marginal"), m.marginal ? 1 : 0);
    // A reading that gave no value keeps what the instrument answered, an empty answer too:
    // its reply is "" there, not NULL as for a number.
    if (!m.value) w.text(col(MEASUREMENTS, "reply"), m.reply);
    return w;
}

Row result_line_row(const std::string &uuid, size_t seq, const ResultLine &l) {
    Row w(RESULT_LINES);
    w.set(col(RESULT_LINES, "run_uuid"), uuid)
        .set(col(RESULT_LINES, "seq"), seq)
        .set(col(RESULT_LINES, "text"), l.text)
        .set(col(RESULT_LINES, "verdict"), l.verdict);
    return w;
}

// A wait cut short has an empty ended_utc, which is stored as NULL.
Row operator_wait_row(const std::string &uuid, size_t seq, const OperatorWait &w) {
    Row r(OPERATOR_WAITS);
    r.set(col(OPERATOR_WAITS, "run_uuid"), uuid)
        .set(col(OPERATOR_WAITS, "seq"), seq)
        .set(col(OPERATOR_WAITS, "attempt"), w.attempt)
        .text(col(OPERATOR_WAITS, "box"), w.box)
        .set(col(OPERATOR_WAITS, "started_utc"), w.started_utc)
        .set(col(OPERATOR_WAITS, "ended_utc"), w.ended_utc)
        .set(col(OPERATOR_WAITS, "duration_s"), w.duration_s);
    return r;
}

// trace takes the bytes the caller has packed, while trace_size counts x.trace as it was before
// packing.
Row exchange_row(const std::string &uuid, const std::string &packed_trace, const Exchange &x) {
    Row w(EXCHANGES);
    w.set(col(EXCHANGES, "run_uuid"), uuid)
        .set(col(EXCHANGES, "trace"), packed_trace)
        .set(col(EXCHANGES, "trace_size"), x.trace.size())
        .set(col(EXCHANGES, "config"), x.config)
        .set(col(EXCHANGES, "calfile"), x.calfile)
        .set(col(EXCHANGES, "day_record"), x.day_record);
    return w;
}

Row limit_set_row(const LimitSetRecord &l) {
    Row w(LIMIT_SETS);
    w.set(col(LIMIT_SETS, "id"), l.id)
        .set(col(LIMIT_SETS, "name"), l.name)
        .set(col(LIMIT_SETS, "revision"), l.revision)
        .set(col(LIMIT_SETS, "text"), l.text);
    return w;
}

// Every column of this table is NOT NULL, so an empty old_value or new_value is stored as an empty
// text, not as NULL.
Row setting_change_row(const SettingChange &c) {
    Row w(SETTING_CHANGES);
    w.set(col(SETTING_CHANGES, "uuid"), c.uuid)
        .set(col(SETTING_CHANGES, "station"), c.station)
        .set(col(SETTING_CHANGES, "program_version"), c.program_version)
        .set(col(SETTING_CHANGES, "at_utc"), c.at.utc)
        .set(col(SETTING_CHANGES, "at_local"), c.at.local)
        .set(col(SETTING_CHANGES, "source"), c.source)
        .set(col(SETTING_CHANGES, "field"), c.field)
        .set(col(SETTING_CHANGES, "old_value"), c.old_value)
        .set(col(SETTING_CHANGES, "new_value"), c.new_value);
    return w;
}

} // namespace records
