// The yield report: one HTML page that opens offline (its plotting library, Chart.js, is
// written beside it), with first-pass and final yield per day and per station, a Pareto of
// failing steps, the distribution of every measurement with its acceptance window, and the
// run durations.
#pragma once
#include "records/source.h"
#include <string>
#include <string_view>

namespace records {

struct ReportSummary {
    long runs = 0;  // runs the report took
    int charts = 0; // charts on the page
};

// The page in memory, for a server that answers with it; the plotting library it loads as
// "chart.min.js" beside it is chart_js().
bool make_report_page(Source &src, const Filter &f, std::string &page, ReportSummary &summary,
                      std::string &error);
std::string_view chart_js();

// Writes DIR/index.html and DIR/chart.min.js (DIR is made when missing).
bool write_report(Source &src, const Filter &f, const std::string &dir, ReportSummary &summary,
                  std::string &error);

// The name a failing step is counted under: the result-line text without the values it shows
// in brackets and without padding ("Battery1 Icon OFF    [151]  " -> "Battery1 Icon OFF [ ]").
std::string step_key(const std::string &name);

} // namespace records
