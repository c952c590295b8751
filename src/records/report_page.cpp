// The report's page and its files: the figures as JSON in a page whose script (report.js,
// compiled in from src/records/page/) draws them with Chart.js.
#include "records/export.h"
#include "records/report.h"
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace records {

// Turns a period's aggregates into the report page and, for the offline report, into a directory
// of files. The figures come from make_report_data(), are written out as one JSON object and put
// into an HTML template together with its style and script. A server's page stops there as a
// string. The offline report first writes a page for the failed runs it lists, loading their
// records one by one, and then the library and the index. Failures come back as false with a
// message in error, and nothing is kept between calls.
extern const char CHARTJS_MIN_JS[];
extern const std::size_t CHARTJS_MIN_JS_size;
// These three are used as C strings, so each must end in a NUL; the library above is passed with
// its size instead.
extern const char REPORT_HTML[];
extern const char REPORT_JS[];
extern const char REPORT_CSS[];

namespace {

// A figure that could not be computed goes out as null, which keeps it apart from a real 0.
std::string opt_number(const std::optional<double> &v) {
    return v ? json_number(*v) : "null";
}

// Only counts are written, no percentages: first_pass and final_pass are to be read against
// boards, not against runs.
std::string yield_json(const YieldRow &y) {
    return "{\"key\":" + json_string(y.key) + ",\"station\":" + json_string(y.station) +
           ",\"runs\":" + std::to_string(y.runs) + ",\"aborted\":" + std::to_string(y.aborted) +
           ",\"failed\":" + std::to_string(y.failed) +
           ",\"final_boards\":" + std::to_string(y.final_boards) +
           ",\"first_pass\":" + std::to_string(y.first_pass) +
           ",\"final_pass\":" + std::to_string(y.final_pass) +
           ",\"boards\":" + std::to_string(y.boards) + "}";
}

// Joins f's text for each element into a JSON array; an empty vector gives "[]". f must return a
// std::string, since the comma put before it is a plain C string.
template <class T, class F> std::string array(const std::vector<T> &v, F f) {
    std::string o = "[";
    for (size_t i = 0; i < v.size(); ++i) o += (i ? "," : "") + f(v[i]);
    return o + "]";
}

// Gives bare members without braces, for the caller to splice into its own object. That object
// must not use the names n, outside, mean, sd or cpk for anything else.
std::string stats_json(const Stats &s) {
    return "\"n\":" + std::to_string(s.n) + ",\"outside\":" + std::to_string(s.outside) +
           ",\"mean\":" + opt_number(s.mean) + ",\"sd\":" + opt_number(s.sd) +
           ",\"cpk\":" + opt_number(s.cpk);
}

std::string bins_json(const std::vector<long> &b) {
    return array(b, [](long n) { return std::to_string(n); });
}

// Serves measurements and durations alike. The statistics over all stations sit directly in the
// series object, those of one station in its entry under "stations". Width and min are written
// once, in "hist": a station's bins have none of their own, so index i there covers the same range
// as index i of the whole series.
std::string series_json(const Series &s) {
    return "{\"name\":" + json_string(s.name) + ",\"unit\":" + json_string(s.unit) +
           ",\"low\":" + opt_number(s.low) + ",\"high\":" + opt_number(s.high) +
           ",\"guard\":" + json_number(s.guard) + "," + stats_json(s.all) +
           ",\"hist\":{\"width\":" + json_number(s.hist.width) +
           ",\"min\":" + json_number(s.hist.min) + ",\"bins\":" + bins_json(s.hist.bins) +
           "},\"stations\":" +
           array(s.stations,
                 [](const Series::PerStation &p) {
                     return "{\"station\":" + json_string(p.station) + "," + stats_json(p.stats) +
                            ",\"bins\":" + bins_json(p.bins) + "}";
                 }) +
           "}";
}

// Counted from the data, not from what the script draws, so a chart added to or dropped from the
// page has to be followed here. With 12 measurements and 2 procedures it gives 5 + 12 + 2 = 19.
int charts_of(const ReportData &d) {
    // two yield charts, two trends, the Pareto, one per measurement and per procedure
    return 5 + (int)d.measurements.size() + (int)d.durations.size();
}

// Fills the template's three marks, each at its first occurrence only; a mark that isn't found is
// passed over without an error.
std::string page_of(const std::string &data) {
    std::string page = REPORT_HTML;
    // The data goes in last: it holds text from the records, and a station or step that happened
    // to contain "@SCRIPT@" would otherwise be taken for the mark.
    for (auto [mark, text] : {std::pair<const char *, std::string_view>{"@STYLE@", REPORT_CSS},
                              {"@SCRIPT@", REPORT_JS},
                              {"@DATA@", data}}) {
        const size_t at = page.find(mark);
        if (at != std::string::npos) page.replace(at, std::strlen(mark), text);
    }
    return page;
}

// One run whole, for the offline report's links.
std::string run_page(const Run &r) {
    // The style is copied into the page, so it opens without any other file; the link back climbs
    // one level because the page lies in runs/.
    std::string o = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>run " +
                    html_escape(r.uuid) + "</title><style>" + REPORT_CSS +
                    "</style></head><body>\n<p><a href=\"../index.html\">the report</a></p>\n"
                    "<h1>" +
                    html_escape(r.procedure) + " " + html_escape(r.verdict) + "</h1>\n<table>";
    // Escapes the value but not the heading, so k must stay a literal from this code.
    auto row = [&](const char *k, const std::string &v) {
        o += std::string("<tr><th>") + k + "</th><td>" + html_escape(v) + "</td></tr>";
    };
    row("run", r.uuid);
    row("station", r.station);
    row("program", r.program_version);
    row("started (UTC)", r.started.utc);
    row("started (station)", r.started.local);
    row("ended (UTC)", r.ended.utc);
    row("attempts", std::to_string(r.attempts));
    row("jig mode", r.jig_mode ? "yes" : "no");
    row("hw version", r.hw_version);
    row("result file", r.result_file);
    o += "</table>\n<h2>Steps</h2>\n<table><tr><th>attempt</th><th>step</th><th>verdict</th>"
         "<th>started (UTC)</th><th>failure</th></tr>";
    // A step without a start time shows its at_utc in that column instead.
    for (const Step &s : r.steps)
        o += "<tr><td>" + std::to_string(s.attempt) + "</td><td>" + html_escape(s.name) +
             "</td><td>" + html_escape(s.verdict) + "</td><td>" +
             html_escape(s.started_utc.empty() ? s.at_utc : s.started_utc) + "</td><td>" +
             html_escape(s.failure) + "</td></tr>";
    o += "</table>\n<h2>Measurements</h2>\n<table><tr><th>attempt</th><th>measurement</th>"
         "<th>value</th><th>unit</th><th>low</th><th>high</th><th>verdict</th></tr>";
    for (const Measurement &m : r.measurements) {
        // Turns the "null" of a missing number into "-" for the table. The value is formatted with
        // its own measurement, the limits with an empty one, so nothing in m affects how they are
        // written.
        auto n = [&](const Measurement &x, const std::optional<double> &v) {
            const std::string t = measurement_number(x, v);
            return t == "null" ? std::string("-") : t;
        };
        // A measurement that has no number shows the reply text in the value column.
        o += "<tr><td>" + std::to_string(m.attempt) + "</td><td>" + html_escape(m.name) +
             "</td><td>" + html_escape(m.value ? n(m, m.value) : m.reply) + "</td><td>" +
             html_escape(m.unit) + "</td><td>" + n({}, m.low) + "</td><td>" + n({}, m.high) +
             "</td><td>" + html_escape(m.verdict) + "</td></tr>";
    }
    o += "</table>\n";
    if (!r.result_lines.empty()) {
        o += "<h2>Result lines</h2>\n<table>";
        // Anything other than PASS is shown as FAIL; there is no third state in this table.
        for (const ResultLine &l : r.result_lines)
            o += "<tr><td>" + html_escape(l.text) + "</td><td>" +
                 (l.verdict == PASS ? "OK" : "FAIL") + "</td></tr>";
        o += "</table>\n";
    }
    return o + "</body></html>\n";
}

// Returns true only once the file stands under its final name. The temporary name is in the same
// directory, so the rename stays within one file system and replaces an earlier report's file in
// one step.
bool write_file(const std::filesystem::path &p, const void *data, size_t n, std::string &error) {
    // written beside and renamed, so a reader never sees half a page
    const std::filesystem::path tmp = p.string() + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        error = "cannot write '" + tmp.string() + "': " + std::strerror(errno);
        return false;
    }
    const bool ok = std::fwrite(data, 1, n, f) == n;
    // fclose() comes first in the condition so that the file is closed even after a short write.
    // Its result counts too, since buffered bytes may reach the disk only here and a full disk may
    // show up only now.
    if (std::fclose(f) != 0 || !ok) {
        error = "cannot write '" + tmp.string() + "': " + std::strerror(errno);
        std::remove(tmp.c_str());
        return false;
    }
    if (std::rename(tmp.c_str(), p.c_str()) != 0) {
        error = "cannot write '" + p.string() + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

// A path's part of any text: letters, digits and -_.~ as they are, every other byte as %XX.
static std::string url_encoded(const std::string &s) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string o;
    // The unsigned type matters: a negative char would be invalid for isalnum() and would give a
    // wrong index into HEX. For example "A/1" becomes "A%2F1", as '/' is 0x2F: 2 from the high
    // half, 15 or 'F' from the low.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            o += (char)c;
        } else {
            o += '%';
            o += HEX[c >> 4];
            o += HEX[c & 15];
        }
    }
    return o;
}

std::string report_json(const ReportData &d, const ReportRequest &req, const std::string &source) {
    char stamp[32];
    time_t now = time(nullptr);
    std::tm u{};
    // Fills the caller's own tm, not the shared buffer gmtime() uses, so concurrent requests can't
    // disturb each other's stamp.
    gmtime_r(&now, &u);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &u);
    // Empty text means "not given" for these fields and goes out as null instead of "".
    auto opt_text = [](const std::string &s) { return s.empty() ? "null" : json_string(s); };
    return "{\"source\":" + json_string(source) + ",\"made\":" + json_string(stamp) +
           ",\"since\":" + opt_text(d.since) + ",\"until\":" + opt_text(d.until) +
           ",\"station\":" + opt_text(d.station) +
           ",\"choose\":" + (req.choose_period ? "true" : "false") +
           ",\"runs\":" + std::to_string(d.total.runs) +
           ",\"failed\":" + std::to_string(d.total.failed) + ",\"total\":" + yield_json(d.total) +
           ",\"bucket\":" + json_string(d.bucket) + ",\"table\":" + array(d.table, yield_json) +
           ",\"per_day\":" + array(d.per_day, yield_json) +
           ",\"per_station\":" + array(d.per_station, yield_json) + ",\"per_socket\":" +
           array(d.sockets,
                 [](const SocketYield &s) {
                     return "{\"pc\":" + json_string(s.pc) +
                            ",\"socket\":" + std::to_string(s.socket) +
                            ",\"yield\":" + yield_json(s.yield) + "}";
                 }) +
           ",\"trend\":" + array(d.trend, yield_json) + ",\"pareto\":" +
           array(d.pareto,
                 [](const ParetoRow &p) {
                     return "{\"step\":" + json_string(p.step) +
                            ",\"first\":" + std::to_string(p.first) +
                            ",\"final\":" + std::to_string(p.final) + "}";
                 }) +
           ",\"measurements\":" + array(d.measurements, series_json) +
           ",\"durations\":" + array(d.durations, series_json) + ",\"failed_runs\":" +
           array(d.failed_runs,
                 [&](const FailedRun &r) {
                     // The run's link is plain joining, "runs/" + UUID + ".html" by default. The
                     // board's link is null when the run has no board id or the request has no
                     // board_link; the id is encoded because it may hold a '/' or a space.
                     return "{\"uuid\":" + json_string(r.uuid) +
                            ",\"started_utc\":" + json_string(r.started_utc) +
                            ",\"station\":" + json_string(r.station) +
                            ",\"procedure\":" + json_string(r.procedure) +
                            ",\"attempts\":" + std::to_string(r.attempts) +
                            ",\"link\":" + json_string(req.run_link + r.uuid + req.run_link_end) +
                            ",\"board_id\":" + opt_text(r.board_id) + ",\"board_link\":" +
                            (r.board_id.empty() || req.board_link.empty()
                                 ? std::string("null")
                                 : json_string(req.board_link + url_encoded(r.board_id))) +
                            ",\"step\":" + opt_text(r.step) +
                            ",\"failure\":" + opt_text(r.failure) + "}";
                 }) +
           "}";
}

// On failure page and summary are left as they were.
bool report_page(Source &src, const ReportRequest &req, std::string &page, ReportSummary &summary,
                 std::string &error) {
    ReportData d;
    if (!make_report_data(src, req, d, error)) return false;
    summary.runs = d.total.runs;
    summary.charts = charts_of(d);
    page = page_of(report_json(d, req, src.describe()));
    return true;
}

bool make_report_page(Source &src, const Filter &f, std::string &page, ReportSummary &summary,
                      std::string &error) {
    ReportRequest req;
    return request_of_filter(f, req, error) && report_page(src, req, page, summary, error);
}

// The view points at the compiled-in array, so it stays valid for the whole run of the program and
// needs no copy.
std::string_view chart_js() {
    return {CHARTJS_MIN_JS, CHARTJS_MIN_JS_size};
}

// The figures are computed once and feed both the run pages and the index, so the list and the
// files come from the same result.
bool write_report_dir(Source &src, const ReportRequest &req, const std::string &dir,
                      ReportSummary &summary, std::string &error) {
    ReportData d;
    if (!make_report_data(src, req, d, error)) return false;
    summary.runs = d.total.runs;
    summary.charts = charts_of(d);
    std::error_code ec;
    const std::filesystem::path root(dir), runs = root / "runs";
    // Makes the report directory and its parents along with runs/. An existing directory is no
    // error, so ec is tested and not the return value, which is false in that case too.
    std::filesystem::create_directories(runs, ec);
    if (ec) {
        error = "cannot make report directory '" + runs.string() + "': " + ec.message();
        return false;
    }
    // Links set for a server, such as "/runs/" with no ending, would not lead to the files written
    // here, so they are overridden in a copy. The board link stays as the caller gave it.
    ReportRequest offline = req;
    offline.run_link = "runs/";
    offline.run_link_end = ".html";
    offline.choose_period = false;
    for (const FailedRun &f : d.failed_runs) { // each linked run's page, one at a time
        if (!is_uuid(f.uuid)) continue;        // never a file name of anything else
        Run r;
        // One run that can't be loaded ends the whole report: pages already written stay, and the
        // index is not touched.
        if (!load_run(src, f.uuid, r, error)) return false;
        const std::string p = run_page(r);
        if (!write_file(runs / (f.uuid + ".html"), p.data(), p.size(), error)) return false;
    }
    const std::string page = page_of(report_json(d, offline, src.describe()));
    // The index goes last, after the run pages and the library it needs, and is not written if the
    // library fails.
    return write_file(root / "chart.min.js", CHARTJS_MIN_JS, CHARTJS_MIN_JS_size, error) &&
           write_file(root / "index.html", page.data(), page.size(), error);
}

bool write_report(Source &src, const Filter &f, const std::string &dir, ReportSummary &summary,
                  std::string &error) {
    ReportRequest req;
    return request_of_filter(f, req, error) && write_report_dir(src, req, dir, summary, error);
}

} // namespace records
