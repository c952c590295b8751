// Records out as text: CSV with one row per measurement, or JSON Lines with one whole record
// per line.
#pragma once
#include "records/source.h"
#include <cstdio>
#include <optional>
#include <string>

namespace records {

bool export_csv(Source &src, const Filter &f, std::FILE *out, std::string &error);
bool export_jsonl(Source &src, const Filter &f, std::FILE *out, std::string &error);

// One run as JSON (one line, no line end).
std::string run_json(const Run &r);
// A JSON number, or null for a value JSON cannot hold (an open limit).
std::string json_number(double v);
std::string json_string(const std::string &s);
// Text for an HTML page, its markup characters and both quotes as entities: safe in an element's
// text and in a quoted attribute.
std::string html_escape(const std::string &s);
// A measurement's number (its value, or a limit) as JSON: the shortest text that reads back to
// it (as the float it was judged as, when it was), or null when there is none.
std::string measurement_number(const Measurement &m, const std::optional<double> &v);

} // namespace records
