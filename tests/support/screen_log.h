// The screen log of a headless station: one line per text drawn, "x y fg bg text".
#pragma once
#include <string>
#include <vector>

struct LogLine {
    int x, y, fg, bg;
    std::string text; // as logged: control characters stay escaped (\n, \xHH)
};

std::vector<LogLine> parse_log(const std::string &log);

// The last line that drew exactly text, or null.
const LogLine *last_with(const std::vector<LogLine> &v, const std::string &text);

// Index of the first line at or after from that drew exactly text; v.size() when none does.
size_t index_of(const std::vector<LogLine> &v, const std::string &text, size_t from = 0);
