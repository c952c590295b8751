// The yield report: one HTML page that opens offline (its plotting library, Chart.js, is
// written beside it) or is served by a line's server. Every figure on it is an aggregate the
// database computes over the period asked for: first-pass and final yield per day and per
// station and their trend per station, a Pareto of failing steps, the distribution, mean,
// standard deviation and Cpk of every measurement per station, the run durations, and the
// failed runs of the period. The program holds the page, never the rows.
#pragma once
#include "records/source.h"
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace records {

// What a report covers and how its page links.
struct ReportRequest {
    // UTC, "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM[:SS[.mmm]][Z]"; since included, until excluded;
    // empty: open. check_report_request() writes them in the records' own form.
    std::string since, until;
    std::string station;   // empty: every station
    std::string procedure; // empty: every procedure
    // A failed run's link: run_link + UUID + run_link_end ("/runs/" and "" on a server).
    std::string run_link = "runs/", run_link_end = ".html";
    // A board's link: board_link + its id URL-encoded ("/board/" on a server); empty: none.
    std::string board_link;
    bool choose_period = false; // the page offers periods to choose (a server's page)
    int failed_runs = 200;      // the newest this many failed runs are listed
};
// Checks and normalises the period; false with a message naming the bad value.
bool check_report_request(ReportRequest &r, std::string &error);
// The tool's filter as a request: its days, both included.
bool request_of_filter(const Filter &f, ReportRequest &r, std::string &error);

struct YieldRow {
    std::string key, station; // the day (or hour) and station; empty for a sum over them
    long runs = 0, aborted = 0, failed = 0, first_pass = 0, final_pass = 0;
    long boards = 0;       // ended runs that are no board's retest: what both yields are shares of
    long final_boards = 0; // of those boards, the ones whose last ended run passed
};
struct Stats {
    long n = 0, outside = 0;             // readings, and of them outside the window
    std::optional<double> mean, sd, cpk; // sd: sample standard deviation; cpk against the window
};
// Bins of equal width from min; bin i is centred on min + (i + 0.5) * width.
struct Histogram {
    double width = 1, min = 0;
    std::vector<long> bins;
};
struct Series {
    std::string name, unit;
    std::optional<double> low, high; // the window of its newest reading
    double guard = 0; // the guard band its newest reading's limit set gives it (0: none)
    Stats all;
    Histogram hist;
    struct PerStation {
        std::string station;
        Stats stats;
        std::vector<long> bins; // on the series' bins
    };
    std::vector<PerStation> stations;
};
struct ParetoRow {
    std::string step;
    long first = 0, final = 0; // first-attempt failures, final failures
};
struct FailedRun {
    std::string uuid, started_utc, station, procedure;
    int attempts = 0;
    std::string board_id;      // empty: none given
    std::string step, failure; // the first failing step of its last attempt, its box's text
};
// One socket of a PC over the period: its runs and yields, to set it beside its neighbours.
struct SocketYield {
    std::string pc;
    int socket = 0;
    YieldRow yield; // its key and station empty
};
struct ReportData {
    std::string since, until, station, bucket; // bucket of the trend: "day" or "hour"
    YieldRow total;
    std::vector<YieldRow> table, trend, per_day, per_station; // by key, then station
    std::vector<ParetoRow> pareto;                            // most frequent first
    std::vector<Series> measurements, durations;              // by name
    std::vector<FailedRun> failed_runs;                       // newest first
    std::vector<SocketYield> sockets; // the runs that say their socket, by PC and socket
};
bool make_report_data(Source &src, const ReportRequest &req, ReportData &out, std::string &error);

struct ReportSummary {
    long runs = 0;  // runs the report took
    int charts = 0; // charts on the page
};

// The figures as JSON (what a server's /api/report answers) and the page that draws them.
std::string report_json(const ReportData &d, const ReportRequest &req, const std::string &source);
bool report_page(Source &src, const ReportRequest &req, std::string &page, ReportSummary &summary,
                 std::string &error);
bool make_report_page(Source &src, const Filter &f, std::string &page, ReportSummary &summary,
                      std::string &error);
// The plotting library the page loads as "chart.min.js" beside it.
std::string_view chart_js();

// Writes DIR/index.html, DIR/chart.min.js and a page DIR/runs/UUID.html for each failed run
// listed (DIR is made when missing).
bool write_report(Source &src, const Filter &f, const std::string &dir, ReportSummary &summary,
                  std::string &error);
bool write_report_dir(Source &src, const ReportRequest &req, const std::string &dir,
                      ReportSummary &summary, std::string &error);

// The name a failing step is counted under: the result-line text without the values it shows
// in brackets and without padding ("Battery1 Icon OFF    [151]  " -> "Battery1 Icon OFF [ ]").
std::string step_key(const std::string &name);

} // namespace records
