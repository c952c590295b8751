#include "records/report.h"
#include "records/export.h"
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <unordered_set>
#include <vector>

extern const unsigned char CHARTJS_MIN_JS[];
extern const std::size_t CHARTJS_MIN_JS_size;

namespace records {

std::string step_key(const std::string &name) {
    std::string o;
    bool in_bracket = false;
    for (char c : name) {
        if (c == '[') {
            in_bracket = true;
            o += "[ ]";
            continue;
        }
        if (c == ']') {
            in_bracket = false;
            continue;
        }
        if (in_bracket) continue;
        if (c == ' ' && (o.empty() || o.back() == ' ')) continue;
        o += c;
    }
    while (!o.empty() && o.back() == ' ') o.pop_back();
    return o;
}

namespace {

// First-pass yield is first_pass of boards (a retested board counts once, by its first run:
// RETEST_SQL); final yield is final_pass of the ended runs.
struct Counts {
    long runs = 0, boards = 0, first_pass = 0, final_pass = 0, aborted = 0;
};

struct Dist {
    std::string unit;
    std::optional<double> low, high;
    std::string window_at; // the newest measurement gives the window
    std::vector<double> values;
    std::vector<int> decimals; // of each value's shortest text: the data's resolution
};

// Where a run's attempts were lost: the step that failed in each failed attempt.
struct Losses {
    long first = 0; // failed the first attempt (a first-pass loss)
    long final = 0; // failed the last attempt of a failed run
};

// Decimal places of the shortest text of a number (as a float when it was judged as one):
// 0.0114 4, 151 0, 1.5e-05 6; at most 17.
int decimals_of(double v, bool single) {
    char b[64];
    const float f = (float)v;
    const std::to_chars_result r = single && std::isfinite(v) && (double)f == v
                                       ? std::to_chars(b, b + sizeof b, f)
                                       : std::to_chars(b, b + sizeof b, v);
    const char *begin = b, *end = r.ptr, *e = std::find(begin, end, 'e');
    const char *dot = std::find(begin, e, '.');
    int d = dot == e ? 0 : (int)(e - dot - 1);
    if (e != end) d -= std::atoi(e + 1);
    return std::clamp(d, 0, 17);
}

struct Tally {
    std::map<std::string, std::map<std::string, Counts>> by_day_station;
    std::map<std::string, Losses> failing_steps;
    std::map<std::string, Dist> dists;
    std::map<std::string, std::vector<double>> durations;
    std::unordered_set<std::string> retests; // runs of a board tested before (list_retests)
    long runs = 0;

    void add(const Run &r) {
        ++runs;
        Counts &c = by_day_station[r.started.utc.substr(0, 10)][r.station];
        ++c.runs;
        const bool first_of_board = !retests.count(r.uuid);
        if (r.verdict == ABORTED || r.verdict == RUNNING) {
            ++c.aborted;
        } else {
            if (first_of_board) ++c.boards;
            if (r.verdict == PASS) {
                ++c.final_pass;
                if (first_of_board && r.attempts <= 1) ++c.first_pass;
            }
        }
        // What lost attempts: the step that failed in each attempt (the first failing one; a
        // step of an older record that failed beside it is not a cause), as a first-pass loss
        // when it was the first attempt, as a final failure when it was the last of a failed
        // run. Skipped steps never count.
        std::map<int, std::string> failed_in;
        for (const Step &s : r.steps)
            if (s.verdict == FAIL && !failed_in.count(s.attempt))
                failed_in[s.attempt] = step_key(s.name);
        int last = r.attempts;
        for (const auto &[attempt, name] : failed_in) last = std::max(last, attempt);
        for (const auto &[attempt, name] : failed_in) {
            // (a step outside the pass rule failed in older records of passing runs too)
            if (attempt == 1 && (r.attempts > 1 || r.verdict == FAIL)) ++failing_steps[name].first;
            if (attempt == last && r.verdict == FAIL) ++failing_steps[name].final;
        }
        for (const Measurement &m : r.measurements) {
            if (!m.value || !std::isfinite(*m.value)) continue; // no reading: nothing to draw
            Dist &d = dists[m.name];
            d.values.push_back(*m.value);
            d.decimals.push_back(decimals_of(*m.value, m.single));
            if (d.window_at.empty() || r.started.utc >= d.window_at) {
                d.window_at = r.started.utc;
                d.low = m.low;
                d.high = m.high;
                d.unit = m.unit;
            }
        }
        if (!r.ended.utc.empty()) durations[r.procedure].push_back(r.duration_s);
    }
};

double percent(long part, long whole) {
    return whole > 0 ? std::round(1000.0 * (double)part / (double)whole) / 10.0 : 0;
}

// Bins of a histogram that follow the data's resolution: the finest decimal step of its values
// (whole ADC counts; a current's 0.0001 A), widened by 2, 5, 10, ... only when the span would
// need more than MAX_BINS bins. Bins are centred on multiples of their width, so a value lies
// at the centre of its bin and a lone value is drawn at its value; the window's limits are
// within the range drawn, with a bin to spare at each end.
std::string histogram_json(const std::vector<double> &v, const std::vector<int> &decimals,
                           std::optional<double> low, std::optional<double> high) {
    double lo = INFINITY, hi = -INFINITY;
    int places = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        if (!std::isfinite(v[i])) continue;
        lo = std::min(lo, v[i]);
        hi = std::max(hi, v[i]);
        places = std::max(places, i < decimals.size() ? decimals[i] : 0);
    }
    if (!std::isfinite(lo)) return "{\"width\":1,\"bins\":[]}";
    if (low) lo = std::min(lo, *low);
    if (high) hi = std::max(hi, *high);
    constexpr double MAX_BINS = 300;
    // Spans are taken by halves: readings at both ends of the double range (1e308 and
    // -1e308) would overflow a whole difference to infinity.
    const double half_span = hi / 2 - lo / 2;
    double width = std::pow(10.0, -places);
    static const double STEPS[] = {2, 2.5, 2}; // 1, 2, 5, 10, 20, 50, ...
    for (int k = 0; half_span / (width / 2) + 3 > MAX_BINS && std::isfinite(width * 2.5); ++k)
        width *= STEPS[k % 3];
    const double first = std::round(lo / width) - 1; // index of the first bin's centre
    const double last = std::round(hi / width) + 1;
    const double bins = last - first + 1;
    std::vector<long> count(bins >= 1 && bins <= MAX_BINS + 3 ? (size_t)bins : 1, 0);
    for (double x : v) {
        if (!std::isfinite(x)) continue;
        const double f = std::round(x / width) - first;
        const size_t i = f >= 0 && f < (double)count.size() ? (size_t)f : count.size() - 1;
        ++count[i];
    }
    const double min = (first - 0.5) * width, max = (first + (double)count.size() - 0.5) * width;
    std::string o = "{\"width\":" + json_number(width) + ",\"min\":" + json_number(min) +
                    ",\"max\":" + json_number(max) + ",\"bins\":[";
    for (size_t i = 0; i < count.size(); ++i) {
        if (i) o += ",";
        o += "[" + json_number((first + (double)i) * width) + "," + std::to_string(count[i]) + "]";
    }
    return o + "]}";
}

std::string data_json(const Tally &t, const std::string &source, int &charts) {
    std::string o = "{\"source\":" + json_string(source) + ",\"runs\":" + std::to_string(t.runs);
    char stamp[32];
    time_t now = time(nullptr);
    std::tm u{};
    gmtime_r(&now, &u);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &u);
    o += ",\"made\":" + json_string(stamp);

    // per day and station: the table; per day and per station: the two yield charts
    std::map<std::string, Counts> per_day, per_station;
    o += ",\"table\":[";
    bool first = true;
    for (const auto &[day, stations] : t.by_day_station) {
        for (const auto &[station, c] : stations) {
            const long ended = c.runs - c.aborted;
            o += std::string(first ? "" : ",") + "[" + json_string(day) + "," +
                 json_string(station) + "," + std::to_string(c.runs) + "," +
                 std::to_string(c.aborted) + "," + json_number(percent(c.first_pass, c.boards)) +
                 "," + json_number(percent(c.final_pass, ended)) + "]";
            first = false;
            for (Counts *sum : {&per_day[day], &per_station[station]}) {
                sum->runs += c.runs;
                sum->aborted += c.aborted;
                sum->boards += c.boards;
                sum->first_pass += c.first_pass;
                sum->final_pass += c.final_pass;
            }
        }
    }
    o += "]";
    auto yield = [&](const char *key, const std::map<std::string, Counts> &m) {
        std::string labels, fp, fin;
        for (const auto &[k, c] : m) {
            const long ended = c.runs - c.aborted;
            labels += (labels.empty() ? "" : ",") + json_string(k);
            fp += (fp.empty() ? "" : ",") + json_number(percent(c.first_pass, c.boards));
            fin += (fin.empty() ? "" : ",") + json_number(percent(c.final_pass, ended));
        }
        o += std::string(",\"") + key + "\":{\"labels\":[" + labels + "],\"first\":[" + fp +
             "],\"final\":[" + fin + "]}";
        ++charts;
    };
    yield("yield_day", per_day);
    yield("yield_station", per_station);

    // Pareto of the lost attempts: most frequent first, with the cumulative share, counted
    // as first-attempt failures and as final failures
    std::vector<std::pair<std::string, Losses>> steps(t.failing_steps.begin(),
                                                      t.failing_steps.end());
    std::stable_sort(steps.begin(), steps.end(), [](const auto &a, const auto &b) {
        return a.second.first + a.second.final > b.second.first + b.second.final;
    });
    long total = 0, cum = 0;
    for (const auto &s : steps) total += s.second.first + s.second.final;
    std::string labels, first_counts, final_counts, cums;
    for (const auto &[name, n] : steps) {
        cum += n.first + n.final;
        labels += (labels.empty() ? "" : ",") + json_string(name);
        first_counts += (first_counts.empty() ? "" : ",") + std::to_string(n.first);
        final_counts += (final_counts.empty() ? "" : ",") + std::to_string(n.final);
        cums += (cums.empty() ? "" : ",") + json_number(percent(cum, total));
    }
    o += ",\"pareto\":{\"labels\":[" + labels + "],\"first\":[" + first_counts + "],\"final\":[" +
         final_counts + "],\"cumulative\":[" + cums + "]}";
    ++charts;

    o += ",\"measurements\":[";
    first = true;
    for (const auto &[name, d] : t.dists) {
        long fails = 0;
        for (double x : d.values)
            if ((d.low && x < *d.low) || (d.high && x > *d.high)) ++fails;
        o += std::string(first ? "" : ",") + "{\"name\":" + json_string(name) +
             ",\"unit\":" + json_string(d.unit) + ",\"low\":" + measurement_number({}, d.low) +
             ",\"high\":" + measurement_number({}, d.high) +
             ",\"n\":" + std::to_string(d.values.size()) + ",\"outside\":" + std::to_string(fails) +
             ",\"hist\":" + histogram_json(d.values, d.decimals, d.low, d.high) + "}";
        first = false;
        ++charts;
    }
    o += "],\"durations\":[";
    first = true;
    for (const auto &[proc, v] : t.durations) {
        std::vector<int> decimals;
        for (double x : v) decimals.push_back(decimals_of(x, false));
        o += std::string(first ? "" : ",") + "{\"name\":" + json_string(proc) +
             ",\"n\":" + std::to_string(v.size()) +
             ",\"hist\":" + histogram_json(v, decimals, std::nullopt, std::nullopt) + "}";
        first = false;
        ++charts;
    }
    return o + "]}";
}

const char *PAGE_HEAD = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>KVB-Z730 test records</title>
<style>
body{font-family:sans-serif;margin:1.5em;color:#222;background:#fafafa}
h1{font-size:1.4em;margin:0 0 .2em}h2{font-size:1.1em;margin:1.4em 0 .4em}
.meta{color:#666;font-size:.9em}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(460px,1fr));gap:1em}
.card{background:#fff;border:1px solid #ddd;border-radius:4px;padding:.6em}
.card h3{font-size:.95em;margin:0 0 .3em}.card .note{color:#666;font-size:.8em;margin:0 0 .3em}
.plot{position:relative;height:260px}
table{border-collapse:collapse;font-size:.85em;background:#fff}
td,th{border:1px solid #ddd;padding:.2em .6em;text-align:right}td:nth-child(-n+2),th{text-align:left}
.empty{color:#888;font-style:italic}
</style>
<script src="chart.min.js"></script>
</head><body>
<h1>KVB-Z730 test records</h1>
<p class="meta" id="meta"></p>
<h2>Yield</h2>
<div class="grid" id="yield"></div>
<h2>Failing steps</h2>
<div class="grid" id="pareto"></div>
<h2>Measurements and their acceptance windows</h2>
<div class="grid" id="measurements"></div>
<h2>Run durations</h2>
<div class="grid" id="durations"></div>
<h2>Per day and station</h2>
<table id="table"><thead><tr><th>day (UTC)</th><th>station</th><th>runs</th><th>aborted</th>
<th>first-pass yield %</th><th>final yield %</th></tr></thead><tbody></tbody></table>
<script>
const DATA = )";

const char *PAGE_TAIL = R"(;
(function () {
  'use strict';
  Chart.defaults.animation = false;
  Chart.defaults.responsive = true;
  Chart.defaults.maintainAspectRatio = false;
  const PASS = 'rgba(40,140,60,0.85)', FIRST = 'rgba(40,90,200,0.85)', BAD = 'rgba(200,60,40,0.85)';
  document.getElementById('meta').textContent =
    DATA.runs + ' runs from ' + DATA.source + ', made ' + DATA.made;

  function card(where, title, note) {
    const c = document.createElement('div');
    c.className = 'card';
    const h = document.createElement('h3');
    h.textContent = title;
    c.appendChild(h);
    if (note) {
      const p = document.createElement('p');
      p.className = 'note';
      p.textContent = note;
      c.appendChild(p);
    }
    const box = document.createElement('div');
    box.className = 'plot';
    const canvas = document.createElement('canvas');
    canvas.setAttribute('data-chart', title);
    box.appendChild(canvas);
    c.appendChild(box);
    document.getElementById(where).appendChild(c);
    return canvas;
  }

  // the acceptance window: shaded between its limits, each limit a dashed red line
  const windowPlugin = {
    id: 'window',
    beforeDatasetsDraw(chart, args, o) {
      if (!o || (o.low == null && o.high == null)) return;
      const x = chart.scales.x, a = chart.chartArea, ctx = chart.ctx;
      const px = v => Math.min(a.right, Math.max(a.left, x.getPixelForValue(v)));
      const l = o.low == null ? a.left : px(o.low), r = o.high == null ? a.right : px(o.high);
      ctx.save();
      ctx.fillStyle = 'rgba(40,160,60,0.12)';
      ctx.fillRect(l, a.top, r - l, a.bottom - a.top);
      ctx.strokeStyle = 'rgba(200,30,30,0.9)';
      ctx.setLineDash([5, 3]);
      ctx.lineWidth = 1.5;
      for (const v of [o.low, o.high]) {
        if (v == null) continue;
        ctx.beginPath();
        ctx.moveTo(px(v), a.top);
        ctx.lineTo(px(v), a.bottom);
        ctx.stroke();
      }
      ctx.restore();
    }
  };

  function yieldChart(where, title, y) {
    new Chart(card(where, title, 'share of ended runs that passed; first pass: boards that passed in the first attempt of their first run'), {
      type: y.labels.length > 1 && where === 'yield' && title.indexOf('day') >= 0 ? 'line' : 'bar',
      data: { labels: y.labels, datasets: [
        { label: 'first-pass yield %', data: y.first, backgroundColor: FIRST, borderColor: FIRST },
        { label: 'final yield %', data: y.final, backgroundColor: PASS, borderColor: PASS }] },
      options: { scales: { y: { min: 0, max: 100 } } }
    });
  }

  function histogram(where, title, note, h, win, colour) {
    new Chart(card(where, title, note), {
      type: 'bar',
      data: { datasets: [{ label: 'runs', data: h.bins.map(b => ({ x: b[0], y: b[1] })),
                           backgroundColor: colour, barPercentage: 1, categoryPercentage: 1,
                           grouped: false }] },
      options: { parsing: true, plugins: { legend: { display: false }, window: win },
                 scales: { x: { type: 'linear', min: h.min, max: h.max, offset: false },
                           y: { beginAtZero: true, title: { display: true, text: 'count' } } } },
      plugins: [windowPlugin]
    });
  }

  yieldChart('yield', 'Yield per day', DATA.yield_day);
  yieldChart('yield', 'Yield per station', DATA.yield_station);
  new Chart(card('pareto', 'Pareto of failing steps', DATA.pareto.labels.length ? 'the step that failed in each lost attempt, most frequent first: in the first attempt (first-pass losses) and in the last attempt of a failed run; line: cumulative share' : 'no step has failed'), {
    data: { labels: DATA.pareto.labels, datasets: [
      { type: 'bar', label: 'first-attempt failures', data: DATA.pareto.first, backgroundColor: FIRST, yAxisID: 'y' },
      { type: 'bar', label: 'final failures', data: DATA.pareto.final, backgroundColor: BAD, yAxisID: 'y' },
      { type: 'line', label: 'cumulative %', data: DATA.pareto.cumulative, borderColor: '#333',
        backgroundColor: '#333', yAxisID: 'y2' }] },
    options: { scales: { y: { beginAtZero: true }, y2: { position: 'right', min: 0, max: 100,
                         grid: { drawOnChartArea: false } } } }
  });
  for (const m of DATA.measurements) {
    const lim = (m.low == null ? 'open' : m.low) + ' … ' + (m.high == null ? 'open' : m.high);
    histogram('measurements', m.name + (m.unit ? ' (' + m.unit + ')' : ''),
              m.n + ' readings, window ' + lim + ', ' + m.outside + ' outside', m.hist,
              { low: m.low, high: m.high }, FIRST);
  }
  for (const d of DATA.durations)
    histogram('durations', d.name, d.n + ' ended runs, seconds', d.hist, null, 'rgba(120,80,160,0.85)');
  const body = document.querySelector('#table tbody');
  for (const row of DATA.table) {
    const tr = document.createElement('tr');
    for (const v of row) {
      const td = document.createElement('td');
      td.textContent = v;
      tr.appendChild(td);
    }
    body.appendChild(tr);
  }
})();
</script>
</body></html>
)";

bool write_file(const std::filesystem::path &p, const void *data, size_t n, std::string &error) {
    // written beside and renamed, so a reader never sees half a page
    const std::filesystem::path tmp = p.string() + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        error = "cannot write '" + tmp.string() + "': " + std::strerror(errno);
        return false;
    }
    const bool ok = std::fwrite(data, 1, n, f) == n;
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

bool make_report_page(Source &src, const Filter &f, std::string &page, ReportSummary &summary,
                      std::string &error) {
    Tally t;
    std::vector<std::string> retests;
    if (!list_retests(src, f, retests, error)) return false;
    t.retests.insert(retests.begin(), retests.end());
    if (!for_each_run(
            src, f, [&](const Run &r) { t.add(r); }, error))
        return false;
    summary = {};
    summary.runs = t.runs;
    page = std::string(PAGE_HEAD) + data_json(t, src.describe(), summary.charts) + PAGE_TAIL;
    return true;
}

std::string_view chart_js() {
    return {reinterpret_cast<const char *>(CHARTJS_MIN_JS), CHARTJS_MIN_JS_size};
}

bool write_report(Source &src, const Filter &f, const std::string &dir, ReportSummary &summary,
                  std::string &error) {
    std::string page;
    if (!make_report_page(src, f, page, summary, error)) return false;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        error = "cannot make report directory '" + dir + "': " + ec.message();
        return false;
    }
    const std::filesystem::path d(dir);
    return write_file(d / "chart.min.js", CHARTJS_MIN_JS, CHARTJS_MIN_JS_size, error) &&
           write_file(d / "index.html", page.data(), page.size(), error);
}

} // namespace records
