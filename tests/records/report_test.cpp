// The report page and the exports: the page opens offline in headless Chromium with every
// chart drawn; CSV and JSON Lines hold every measurement, quoted so a spreadsheet cannot be
// made to run a formula.
#include "../support/records_sample.h"
#include "records/export.h"
#include "records/report.h"
#include "records/sqlite_store.h"
#include "support/process.h"
#include "support/temp_cwd.h"
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>

namespace {

// Builds small SQLite journals of sample runs, feeds them to the report and export code, and
// checks the text, numbers and pixels that come out. A test that needs a store makes its TempCwd
// first, because sample_db opens records.db by a relative path, as do the files written and read
// back later. The browser test goes furthest: it writes the report to disk, loads it in the
// harness page's frame and reads the counts for each chart from the dumped DOM. The later tests
// build exact steps and readings with step and reading, and bins_of parses a histogram back out of
// the page text.
std::unique_ptr<records::SqliteStore> sample_db(int runs) {
    records::OpenFault fault;
    std::string err;
    auto s = records::SqliteStore::open("records.db", {}, fault, err);
    EXPECT_TRUE(s) << err;
    s->query("PRAGMA synchronous=OFF", {})->next();
    for (int i = 0; i < runs; ++i) s->finish_run(testsupport::sample_run((uint64_t)i));
    return s;
}

// Loads the report in a frame and, for every chart, counts the elements Chart.js drew for its
// data and the coloured pixels inside its plot area (axes, grid and labels are grey).
const char *HARNESS = R"(<!DOCTYPE html><html><body>
<pre id="out">pending</pre>
<iframe id="f" src="report/index.html" style="width:1400px;height:3000px"></iframe>
<script>
document.getElementById('f').addEventListener('load', function () {
  var out = document.getElementById('out');
  try {
    var w = this.contentWindow, d = this.contentDocument, res = [];
    d.querySelectorAll('canvas[data-chart]').forEach(function (c) {
      var chart = w.Chart.getChart(c), elements = 0, coloured = 0;
      if (chart) {
        chart.data.datasets.forEach(function (ds, i) { elements += chart.getDatasetMeta(i).data.length; });
        var a = chart.chartArea, r = w.devicePixelRatio || 1;
        var x0 = Math.floor(a.left * r), y0 = Math.floor(a.top * r);
        var img = c.getContext('2d').getImageData(x0, y0, Math.ceil((a.right - a.left) * r),
                                                  Math.ceil((a.bottom - a.top) * r)).data;
        for (var i = 0; i < img.length; i += 4) {
          var hi = Math.max(img[i], img[i + 1], img[i + 2]), lo = Math.min(img[i], img[i + 1], img[i + 2]);
          if (img[i + 3] > 100 && hi - lo > 60) coloured++;
        }
      }
      res.push(c.getAttribute('data-chart') + '\t' + elements + '\t' + coloured);
    });
    out.textContent = 'charts\n' + res.join('\n') + '\nend';
  } catch (e) { out.textContent = 'error ' + e; }
});
</script></body></html>
)";

// Gives the first of the two paths that is executable, or an empty string when neither is. The
// caller asserts on the empty string, so a machine without the browser fails the test instead of
// passing it unseen.
std::string chromium() {
    for (const char *p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

// The dumped DOM is serialized HTML, so a reserved character in a chart title arrives as an
// entity. The text is turned back before titles are compared.
std::string html_unescape(std::string s) {
    for (auto [from, to] : {std::pair<const char *, const char *>{"&amp;", "&"},
                            {"&lt;", "<"},
                            {"&gt;", ">"},
                            {"&quot;", "\""}}) {
        // The search starts again from the front after each replacement. It ends because each
        // replacement is shorter than the entity it takes out.
        for (size_t p; (p = s.find(from)) != std::string::npos;)
            s.replace(p, std::strlen(from), to);
    }
    return s;
}

} // namespace

// The report's files are checked as text first, then rendered, since a page can hold the right
// data and still draw nothing.
TEST(RecordsReport, ThePageOpensOfflineInChromiumWithEveryChartDrawn) {
    const std::string browser = chromium();
    ASSERT_FALSE(browser.empty()) << "headless Chromium is needed (Debian chromium, scripts/setup)";
    TempCwd cwd;
    auto s = sample_db(1000);
    records::ReportSummary sum;
    std::string err;
    ASSERT_TRUE(records::write_report(*s, {}, "report", sum, err)) << err;
    EXPECT_EQ(sum.runs, 1000);
    // two yield charts, the Pareto, five measurements, two procedures' durations
    EXPECT_EQ(sum.charts, 10);
    const std::string page = TempCwd::read("report/index.html");
    EXPECT_EQ(page.find("http://"), std::string::npos); // nothing is fetched from anywhere
    EXPECT_EQ(page.find("https://"), std::string::npos);
    EXPECT_NE(page.find("<script src=\"chart.min.js\"></script>"), std::string::npos);
    // The page loads the library by a relative path, so a full copy must lie beside it. The size
    // check tells a real copy from an empty or cut file.
    EXPECT_GT(TempCwd::read("report/chart.min.js").size(), 100000u);
    TempCwd::write("harness.html", HARNESS);

    const std::string here = cwd.dir().string();
    ProcResult r = run_program(browser,
                               {"--headless", "--no-sandbox", "--disable-gpu",
                                "--allow-file-access-from-files", "--virtual-time-budget=10000",
                                "--user-data-dir=" + here + "/profile", "--dump-dom",
                                "file://" + here + "/harness.html"},
                               120);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string out = html_unescape(r.out);
    // Both markers hold a real newline. The harness source, which is dumped too, has a backslash
    // and an n in that place, so only the text the script wrote can match. If the script failed or
    // never ran, the assertion below prints the start of the dump.
    const size_t from = out.find("charts\n"), to = out.find("\nend");
    ASSERT_NE(from, std::string::npos) << out.substr(0, 2000);
    // "charts\n" is 7 characters long, so the slice starts at the first title and stops before the
    // newline that leads into "end".
    std::istringstream lines(out.substr(from + 7, to - from - 7));
    std::map<std::string, std::pair<long, long>> drawn;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        std::string title, el, px;
        std::getline(f, title, '\t');
        std::getline(f, el, '\t');
        std::getline(f, px, '\t');
        // A canvas with no chart on it reports 0 and 0, so it is in the map but fails the
        // thresholds below. Two canvases with the same title would share one entry and leave the
        // map short.
        drawn[title] = {std::stol(el), std::stol(px)};
    }
    // A measurement's title carries its unit, which keeps the chart "sleep current (A)" apart from
    // "sleep current", the durations of the procedure of that name.
    const std::set<std::string> expected = {"Yield per day",
                                            "Yield per station",
                                            "Pareto of failing steps",
                                            "Battery ADC OFF (3.3 V) (ADC)",
                                            "Battery ADC TALK (3.5 V) (ADC)",
                                            "Battery ADC FULL (4.2 V) (ADC)",
                                            "sleep current (A)",
                                            "sleep current baseline (A)",
                                            "board test",
                                            "sleep current"};
    // Equal sizes here, together with the lookup of each title below, mean that the page has
    // exactly these charts and no others.
    EXPECT_EQ(drawn.size(), expected.size()) << out.substr(from, to - from);
    for (const std::string &t : expected) {
        ASSERT_TRUE(drawn.count(t)) << t << " is not on the page";
        EXPECT_GT(drawn[t].first, 0) << t << ": no data element drawn";
        // Data elements can exist without being painted, so pixels are counted as well. A pixel
        // counts when its strongest and weakest colour channels differ by more than 60; a grey
        // grid line differs by about 0 and adds nothing.
        EXPECT_GT(drawn[t].second, 100) << t << ": its plot area is blank";
    }
}

// Readings at both ends of the double range: the histogram's span is beyond any double, yet
// the page is made, with a finite bin width.
TEST(RecordsReport, ReadingsAtTheEndsOfTheNumberRangeStillMakeAHistogram) {
    TempCwd cwd;
    auto s = sample_db(0);
    ASSERT_TRUE(s);
    for (int i = 0; i < 2; ++i) {
        records::Run r = testsupport::sample_run((uint64_t)i);
        records::Measurement m;
        m.name = "sleep current";
        // The span is 1e308 - (-1e308) = 2e308, above the largest double of about 1.8e308, so a
        // plain subtraction would give infinity.
        m.value = i ? 1e308 : -1e308;
        m.unit = "A";
        m.low = 0.0057;
        m.high = 0.0135;
        m.verdict = "fail";
        // Replaces the sample's own readings, so this is the only measurement there is to make a
        // histogram of.
        r.measurements = {m};
        ASSERT_TRUE(s->finish_run(r));
    }
    std::string page, err;
    records::ReportSummary sum;
    ASSERT_TRUE(records::make_report_page(*s, {}, page, sum, err)) << err;
    EXPECT_EQ(sum.runs, 2);
    const size_t at = page.find("\"width\":");
    ASSERT_NE(at, std::string::npos);
    // JSON numbers cannot be infinite and json_number writes infinity as null, so null here would
    // mean that the overflow had reached the page. The key with its colon is 8 characters and null
    // is 4, hence the 12 compared.
    EXPECT_NE(page.substr(at, 12), "\"width\":null");
}

// Whatever stands between the brackets becomes one space, runs of spaces shrink to one and
// trailing spaces go. Thus "[151]" and "[ 99]" give the same key, where the raw names would count
// as two different steps. The version case shows that the bracketed text need not be a number.
TEST(RecordsReport, StepsCountUnderTheirTextWithoutTheValuesShown) {
    struct Case {
        const char *name, *key;
    } cases[] = {
        {"Battery1 Icon OFF    [151]  ", "Battery1 Icon OFF [ ]"},
        {"Battery1 Icon OFF    [ 99]  ", "Battery1 Icon OFF [ ]"},
        {"Full reset command... [2767]", "Full reset command... [ ]"},
        {"WAP RESET                   ", "WAP RESET"},
        {"hard ware version [MVT1.100]", "hard ware version [ ]"},
    };
    for (const Case &c : cases) EXPECT_EQ(records::step_key(c.name), c.key) << c.name;
}

TEST(RecordsExport, CsvHasARowPerMeasurementQuotedAndFormulaSafe) {
    TempCwd cwd;
    auto s = sample_db(0);
    records::Run r = testsupport::sample_run(11);
    // A spreadsheet takes a cell starting with "=" as a formula. The export must put an apostrophe
    // in front, and since the text holds quotes, also wrap the field and double them.
    r.station = "=HYPERLINK(\"x\")";
    // A comma, a newline and quotes each force quoting. The newline stays as it is inside the
    // quoted field, so one record spans two lines of the file.
    r.hw_version = "MVT,1\n\"2\"";
    r.measurements.resize(2);
    r.measurements[1].low.reset(); // an open limit
    ASSERT_TRUE(s->finish_run(r));
    std::string err;
    FILE *f = std::fopen("out.csv", "w");
    ASSERT_TRUE(records::export_csv(*s, {}, f, err)) << err;
    // Closing flushes the buffered rows to disk; reading before that could find a short file.
    std::fclose(f);
    const std::string csv = TempCwd::read("out.csv");
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // check.
    EXPECT_EQ(csv.rfind("run_uuid,station,", 0), 0u);
    EXPECT_NE(csv.find(",\"'=HYPERLINK(\"\"x\"\")\","), std::string::npos) << csv;
    EXPECT_NE(csv.find(",\"MVT,1\n\"\"2\"\"\","), std::string::npos) << csv;
    // the header, then one row per measurement
    size_t rows = 0;
    // Rows are counted by the run's uuid rather than by line, because the newline in hw_version
    // splits each record over two lines.
    for (size_t p = 0; (p = csv.find(r.uuid, p)) != std::string::npos; ++p) ++rows;
    EXPECT_EQ(rows, 2u);
    const std::string v0 = records::json_number(*r.measurements[0].value);
    EXPECT_NE(csv.find("," + v0 + ","), std::string::npos);
    EXPECT_NE(csv.find(",,"), std::string::npos); // the open lower limit is an empty field
}

TEST(RecordsExport, JsonLinesHoldOneWholeRunPerLine) {
    TempCwd cwd;
    auto s = sample_db(20);
    std::string err;
    FILE *f = std::fopen("out.jsonl", "w");
    ASSERT_TRUE(records::export_jsonl(*s, {}, f, err)) << err;
    std::fclose(f);
    const std::string text = TempCwd::read("out.jsonl");
    std::istringstream in(text);
    std::set<std::string> seen;
    for (std::string line; std::getline(in, line);) {
        // A raw newline inside a string would cut a run in two, and the halves would fail these
        // checks on the first and last character.
        ASSERT_EQ(line.front(), '{');
        ASSERT_EQ(line.back(), '}');
        // The opening {"uuid":" is 9 characters and a uuid in text form is 36.
        const std::string u = line.substr(9, 36); // {"uuid":"...
        records::Run r;
        ASSERT_TRUE(records::load_run(*s, u, r, err)) << err;
        // The run is loaded again by its uuid and must render to the very same bytes, so the
        // export can neither drop nor reorder a field that run_json writes.
        EXPECT_EQ(line, records::run_json(r));
        seen.insert(u);
    }
    // The set keeps distinct uuids, so a run written twice in place of another would leave fewer
    // than 20.
    EXPECT_EQ(seen.size(), 20u);
    EXPECT_EQ(records::json_string("a\"b\\c\n</script>\x01"),
              "\"a\\\"b\\\\c\\n\\u003c/script>\\u0001\"");
    EXPECT_EQ(records::json_number(0.1), "0.1");
    EXPECT_EQ(records::json_number(INFINITY), "null");
}

namespace {

// Times and duration are fixed, so steps differ only in name, verdict and attempt.
records::Step step(const char *name, const char *verdict, int attempt) {
    records::Step s;
    s.name = name;
    s.verdict = verdict;
    s.attempt = attempt;
    s.started_utc = s.at_utc = "2026-01-01T00:00:00.000Z";
    s.duration_s = 0.1;
    return s;
}

// The verdict is "pass" whatever the value and limits: a reading of 151 with a low limit of 152 is
// stored as passed. A caller that needs another verdict sets it afterwards. The single flag marks
// a value that was judged as a float.
records::Measurement reading(const char *name, double v, std::optional<double> low,
                             std::optional<double> high, bool single = false) {
    records::Measurement m;
    m.name = name;
    m.value = v;
    m.unit = "A";
    m.low = low;
    m.high = high;
    m.verdict = "pass";
    m.single = single;
    return m;
}

// The bins of one measurement's histogram on the page: centre and count.
std::vector<std::pair<double, long>> bins_of(const std::string &page, const std::string &name,
                                             double &width) {
    // The quotes and the comma pin the whole name, so "sleep current" does not match "sleep
    // current baseline".
    const size_t at = page.find("{\"name\":" + records::json_string(name) + ",");
    EXPECT_NE(at, std::string::npos) << name;
    if (at == std::string::npos) return {};
    // The key searched for is 16 characters long, so the number starts at h + 16; stod stops at
    // the comma after it.
    const size_t h = page.find("\"hist\":{\"width\":", at);
    width = std::stod(page.substr(h + 16));
    std::vector<std::pair<double, long>> out;
    // Skipping the 8 characters of the key leaves p on the "[" of the first pair, or on the
    // closing "]" when there are no bins, and then the loop does not run.
    size_t p = page.find("\"bins\":[", h) + 8;
    while (page[p] == '[') {
        const size_t comma = page.find(',', p), end = page.find(']', p);
        // For [0.0015,1] the centre is the text between the bracket and the comma, and the count
        // is the text from there to the closing bracket.
        out.emplace_back(std::stod(page.substr(p + 1, comma - p - 1)),
                         std::stol(page.substr(comma + 1, end - comma - 1)));
        // The next character is a comma before another pair or the "]" of the whole array, which
        // ends the loop.
        p = end + 1;
        if (page[p] == ',') ++p;
    }
    return out;
}

} // namespace

// The Pareto counts the step that failed in each lost attempt, by its name: as a first-attempt
// failure and, in the last attempt of a failed run, as a final failure; skipped steps and the
// steps of attempts that passed never count.
TEST(RecordsReport, TheParetoCountsTheFailingStepOfEachLostAttempt) {
    TempCwd cwd;
    auto s = sample_db(0);
    // Stores one run with exactly the given steps. ASSERT_TRUE may be used here because the lambda
    // returns nothing; on failure it leaves the lambda, not the test.
    auto run = [&](uint64_t i, const char *verdict, int attempts,
                   std::vector<records::Step> steps) {
        records::Run r = testsupport::sample_run(i);
        r.verdict = verdict;
        r.attempts = attempts;
        r.steps = std::move(steps);
        ASSERT_TRUE(s->finish_run(r));
    };
    // failed attempt 1, passed attempt 2 (a first-pass loss only)
    run(1, "pass", 2,
        {step("presence", "pass", 1), step("LCD contrast", "skipped", 1),
         step("OFF reading", "fail", 1), step("presence", "pass", 2),
         step("OFF reading", "pass", 2)});
    // failed both attempts at the same step
    run(2, "fail", 2, {step("clock read", "fail", 1), step("clock read", "fail", 2)});
    // ended at once in attempt 1
    run(3, "fail", 1, {step("presence", "pass", 1), step("EEPROM full reset", "fail", 1)});
    // passed with a step skipped
    run(4, "pass", 1, {step("LCD contrast", "skipped", 1), step("presence", "pass", 1)});
    // stopped in attempt 2 after attempt 1 was lost
    run(5, "aborted", 2, {step("TALK reading", "fail", 1), step("presence", "pass", 2)});
    std::string page, err;
    records::ReportSummary sum;
    ASSERT_TRUE(records::make_report_page(*s, {}, page, sum, err)) << err;
    // Runs 1, 2, 3 and 5 each lost attempt 1 at a different step, so each step has one first
    // failure. Only runs 2 and 3 ended as "fail", which gives "clock read" and "EEPROM full reset"
    // their final ones; run 1 passed and run 5 was aborted. The steps with two failures come
    // first, and equal totals stand in byte order, where a capital E precedes a small c.
    const std::string expected =
        "\"pareto\":{\"labels\":[\"EEPROM full reset\",\"clock read\",\"OFF reading\",\"TALK "
        "reading\"],\"first\":[1,1,1,1],\"final\":[1,1,0,0],";
    EXPECT_NE(page.find(expected), std::string::npos) << page.substr(page.find("\"pareto\""), 240);
}

// Bins follow the data's resolution and are centred on it: sleep currents in 0.0001 A steps
// (kept as the floats the test judged) fall one to a bin, whole ADC counts one count to a bin,
// and a lone value is drawn at its value.
TEST(RecordsReport, HistogramBinsFollowTheResolutionOfTheData) {
    TempCwd cwd;
    auto s = sample_db(0);
    records::Run r = testsupport::sample_run(1);
    // With one value there is no gap between readings to take a width from, and no limits either.
    // The 0.0001 expected below matches the four decimals of 0.0015.
    r.measurements = {reading("lone", 0.0015, std::nullopt, std::nullopt)};
    // Widened to a double, 0.0114f is 0.01139999..., which no longer looks like a multiple of
    // 0.0001. The true at the end marks these readings as floats.
    for (float v : {0.0114f, 0.0115f, 0.0115f, 0.0120f, 0.0062f})
        r.measurements.push_back(reading("sleep current", (double)v, 0.0057, 0.0135, true));
    for (double v : {151.0, 160.0, 160.0, 209.0})
        r.measurements.push_back(reading("Battery ADC OFF (3.3 V)", v, 152, 210));
    ASSERT_TRUE(s->finish_run(r));
    std::string page, err;
    records::ReportSummary sum;
    ASSERT_TRUE(records::make_report_page(*s, {}, page, sum, err)) << err;
    struct Case {
        const char *name;
        double width;
        std::vector<std::pair<double, long>> filled; // the bins that hold values
    } cases[] = {
        {"lone", 0.0001, {{0.0015, 1}}},
        {"sleep current", 0.0001, {{0.0062, 1}, {0.0114, 1}, {0.0115, 2}, {0.0120, 1}}},
        {"Battery ADC OFF (3.3 V)", 1, {{151, 1}, {160, 2}, {209, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        double width = 0;
        const auto bins = bins_of(page, c.name, width);
        EXPECT_NEAR(width, c.width, c.width * 1e-9);
        std::vector<std::pair<double, long>> filled;
        // Empty bins between the readings are left out here, since the cases list only those that
        // hold values; the spacing check below still covers them.
        for (const auto &b : bins)
            if (b.second) filled.push_back(b);
        ASSERT_EQ(filled.size(), c.filled.size());
        for (size_t i = 0; i < filled.size(); ++i) {
            // The tolerance is a hundredth of a bin. If a bin's edge lay on the reading instead of
            // its centre, it would be off by half a bin, 0.00005 against the 0.000001 allowed.
            EXPECT_NEAR(filled[i].first, c.filled[i].first, c.width / 100) << i;
            EXPECT_EQ(filled[i].second, c.filled[i].second) << i;
        }
        for (size_t i = 1; i < bins.size(); ++i)
            EXPECT_NEAR(bins[i].first - bins[i - 1].first, c.width, c.width / 100);
    }
}

// What the records keep is shown and exported as the shortest text that reads back to it: the
// sleep current the test judged as the float 0.0114 is 0.0114 in kvb-records show, CSV and JSON
// Lines; a reading that was no number has no value, and an open limit no number.
TEST(RecordsExport, ValuesAreTheShortestTextOfWhatWasJudged) {
    TempCwd cwd;
    auto s = sample_db(0);
    records::Run r = testsupport::sample_run(1);
    records::Measurement none = reading("sleep current", 0, 0.0057, 0.0135, true);
    // The 0 passed above is only a placeholder: the reading must have no value at all, which is
    // not the same as a reading of zero.
    none.value.reset();
    none.reply = "nan";
    none.verdict = "fail";
    r.measurements = {
        reading("sleep current", (double)0.0114f, 0.0057, 0.0135, true), none,
        reading("sleep current baseline", (double)0.0015f, std::nullopt, std::nullopt, true)};
    ASSERT_TRUE(s->finish_run(r));
    std::string err;
    FILE *f = std::fopen("out.csv", "w");
    ASSERT_TRUE(records::export_csv(*s, {}, f, err)) << err;
    std::fclose(f);
    const std::string csv = TempCwd::read("out.csv");
    EXPECT_NE(csv.find(",sleep current,1,0.0114,A,0.0057,0.0135,pass,\n"), std::string::npos)
        << csv;
    // A missing value is an empty field between two commas, and the reply that was no number
    // stands in the last field.
    EXPECT_NE(csv.find(",sleep current,1,,A,0.0057,0.0135,fail,nan\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",sleep current baseline,1,0.0015,A,,,pass,\n"), std::string::npos) << csv;
    // These are the digits 0.0114f shows when it is printed as a double, so finding them would
    // mean that its single precision was lost on the way.
    EXPECT_EQ(csv.find("0.01139999"), std::string::npos);
    records::Run back;
    // The JSON is made from the run read back out of the store, so this also covers what was kept,
    // not just how it is formatted.
    ASSERT_TRUE(records::load_run(*s, r.uuid, back, err)) << err;
    const std::string json = records::run_json(back);
    EXPECT_NE(
        json.find("{\"name\":\"sleep current\",\"value\":0.0114,\"unit\":\"A\",\"low\":0.0057,"),
        std::string::npos)
        << json;
    EXPECT_NE(json.find("\"value\":null,\"unit\":\"A\",\"low\":0.0057,\"high\":0.0135,\"verdict\":"
                        "\"fail\",\"attempt\":1,\"reply\":\"nan\""),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"value\":0.0015,\"unit\":\"A\",\"low\":null,\"high\":null"),
              std::string::npos)
        << json;
    // Closes the test's own store before another process opens the same file.
    s.reset();
    ProcResult show =
        run_program(built_program("kvb-records"), {"--db", "records.db", "show", r.uuid}, 30);
    EXPECT_EQ(show.exit_code, 0) << show.err;
    EXPECT_NE(
        show.out.find(
            "  1  sleep current                          0.0114 A    [0.0057 .. 0.0135]  pass"),
        std::string::npos)
        << show.out;
    // On the terminal a missing value is shown as a dash, where CSV has an empty field and JSON
    // has null.
    EXPECT_NE(show.out.find("  1  sleep current                               - A    [0.0057 .. "
                            "0.0135]  fail  reply \"nan\""),
              std::string::npos)
        << show.out;
    // With both limits open the bracketed range is left out altogether.
    EXPECT_NE(show.out.find("  1  sleep current baseline                 0.0015 A     pass"),
              std::string::npos)
        << show.out;
    // An open limit must not be printed as an infinite number.
    EXPECT_EQ(show.out.find("inf"), std::string::npos) << show.out;
    EXPECT_EQ(show.out.find("0.01139999"), std::string::npos) << show.out;
}
