// The rows a record is written as, the same for the station's journal and a line's server:
// each value set at its column's place in the table (col()), never counted by hand.
#pragma once
#include "records/record.h"
#include "records/schema.h"
#include <concepts>
#include <optional>
#include <string>
#include <vector>

namespace records {

struct Value {
    enum Kind { NONE, TEXT, INTEGER, REAL } kind = NONE; // NONE: NULL
    std::string text;                                    // a byte column's bytes too
    long long integer = 0;
    double real = 0;
};

struct Row {
    explicit Row(const Table &t) : table(&t), values((size_t)t.count) {}
    // An empty text in a nullable column is stored as NULL.
    Row &set(int col, const std::string &v);
    Row &set(int col, const char *v) { return set(col, std::string(v)); }
    // A text kept as given, an empty one too (not NULL).
    Row &text(int col, const std::string &v);
    Row &set(int col, double v);
    Row &set(int col, const std::optional<double> &v);
    template <std::integral I> Row &set(int col, I v) {
        Value &x = values[(size_t)col];
        x.kind = Value::INTEGER;
        x.integer = (long long)v;
        return *this;
    }
    Row &null(int col) {
        values[(size_t)col] = {};
        return *this;
    }
    // Every value as the text a server's statement takes, none for NULL (an empty text stays
    // an empty text): a byte column as hex, a real as the shortest text that reads back to it;
    // the columns a database of `version` has (insert_sql of that version).
    std::vector<std::optional<std::string>> texts(int version = EVERY_VERSION) const;

    const Table *table;
    std::vector<Value> values; // in the table's column order
};

// The rows of a run: its header (with the verdict given: "running" while it runs), and those
// of its steps, measurements, result lines and exchange (trace already compressed).
Row run_row(const Run &r, const std::string &verdict);
Row step_row(const std::string &uuid, size_t seq, const Step &s);
Row measurement_row(const std::string &uuid, size_t seq, const Measurement &m);
Row result_line_row(const std::string &uuid, size_t seq, const ResultLine &l);
Row operator_wait_row(const std::string &uuid, size_t seq, const OperatorWait &w);
Row exchange_row(const std::string &uuid, const std::string &packed_trace, const Exchange &x);
Row setting_change_row(const SettingChange &c);
Row limit_set_row(const LimitSetRecord &l);

} // namespace records
