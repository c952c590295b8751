// The yield report's charts, drawn from DATA (the figures the database computed), with
// Chart.js loaded beside the page.
(function () {
  'use strict';
  Chart.defaults.animation = false;
  Chart.defaults.responsive = true;
  Chart.defaults.maintainAspectRatio = false;
  const PASS = 'rgba(40,140,60,0.85)', FIRST = 'rgba(40,90,200,0.85)', BAD = 'rgba(200,60,40,0.85)';
  const PALETTE = ['#1f77b4', '#ff7f0e', '#2ca02c', '#d62728', '#9467bd', '#8c564b', '#e377c2',
                   '#7f7f7f', '#bcbd22', '#17becf'];
  const colour = i => PALETTE[i % PALETTE.length];
  const pct = (part, whole) => whole > 0 ? Math.round(1000 * part / whole) / 10 : 0;
  const fixed = v => v == null ? '-' : Number(v.toPrecision(4)).toString();

  document.getElementById('meta').textContent =
    DATA.runs + ' runs from ' + DATA.source + ', made ' + DATA.made;
  document.getElementById('period').textContent = 'Period: ' +
    (DATA.since || 'the first run') + ' to ' + (DATA.until ? DATA.until + ' (excluded)' : 'the last run') +
    (DATA.station ? ', station ' + DATA.station : ', every station');

  // the period chosen on a server's page: links that ask for the report again
  if (DATA.choose) {
    const box = document.getElementById('choose');
    const iso = d => d.toISOString().slice(0, 19);
    const ask = (since, until) => {
      const q = new URLSearchParams(window.location.search);
      q.set('since', since);
      if (until) q.set('until', until); else q.delete('until');
      return window.location.pathname + '?' + q.toString();
    };
    const now = new Date();
    const shift = new Date(now); // shifts begin at 06:00, 14:00 and 22:00 local time
    const h = now.getHours();
    shift.setHours(h >= 22 ? 22 : h >= 14 ? 14 : h >= 6 ? 6 : -2, 0, 0, 0);
    const today = new Date(now);
    today.setHours(0, 0, 0, 0);
    const presets = [['this shift', shift], ['today', today],
                     ['7 days', new Date(now - 7 * 86400000)], ['30 days', new Date(now - 30 * 86400000)]];
    for (const [label, since] of presets) {
      const a = document.createElement('a');
      a.textContent = label;
      a.href = ask(iso(since), '');
      box.appendChild(a);
    }
    for (const name of ['since', 'until']) {
      const l = document.createElement('label');
      l.textContent = name === 'since' ? ' from ' : ' to ';
      const i = document.createElement('input');
      i.type = 'date';
      i.id = 'choose-' + name;
      if (DATA[name]) i.value = DATA[name].slice(0, 10);
      l.appendChild(i);
      box.appendChild(l);
    }
    const go = document.createElement('button');
    go.textContent = 'show';
    go.addEventListener('click', () => {
      const s = document.getElementById('choose-since').value;
      const u = document.getElementById('choose-until').value;
      if (s) window.location.href = ask(s, u);
    });
    box.appendChild(go);
  }

  // a station's or board's id, cut to a width (the whole in its tooltip) and isolated from
  // the text around it
  function cut(text) {
    const b = document.createElement('bdi');
    b.className = 'cut';
    b.textContent = text == null ? '-' : String(text);
    b.title = b.textContent;
    return b;
  }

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

  function table(parent, head, rows) {
    const t = document.createElement('table');
    const tr = document.createElement('tr');
    for (const h of head) {
      const th = document.createElement('th');
      th.textContent = h;
      tr.appendChild(th);
    }
    t.appendChild(tr);
    for (const row of rows) {
      const r = document.createElement('tr');
      for (const v of row) {
        const td = document.createElement('td');
        if (v instanceof Node) td.appendChild(v); else td.textContent = v;
        r.appendChild(td);
      }
      t.appendChild(r);
    }
    parent.appendChild(t);
    return t;
  }

  // the acceptance window: shaded between its limits, each limit a dashed red line, its guard
  // band's inner edges dotted orange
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
      // the guard band's inner edges: a pass between them and the limit is marginal
      if (o.guard > 0) {
        ctx.strokeStyle = 'rgba(230,140,0,0.9)';
        ctx.setLineDash([2, 3]);
        for (const v of [o.low == null ? null : o.low + o.guard, o.high == null ? null : o.high - o.guard]) {
          if (v == null) continue;
          ctx.beginPath();
          ctx.moveTo(px(v), a.top);
          ctx.lineTo(px(v), a.bottom);
          ctx.stroke();
        }
      }
      ctx.restore();
    }
  };

  function yieldChart(title, rows, line) {
    new Chart(card('yield', title, 'shares of the boards tested: first pass, those that passed in the first attempt of their first run; final, those whose last run passed'), {
      type: line && rows.length > 1 ? 'line' : 'bar',
      data: { labels: rows.map(r => r.key || r.station), datasets: [
        { label: 'first-pass yield %', data: rows.map(r => pct(r.first_pass, r.boards)), backgroundColor: FIRST, borderColor: FIRST },
        { label: 'final yield %', data: rows.map(r => pct(r.final_boards, r.boards)), backgroundColor: PASS, borderColor: PASS }] },
      options: { scales: { y: { min: 0, max: 100 } } }
    });
  }

  // one line per station over the period's days (or hours)
  function trendChart(title, field) {
    const keys = [...new Set(DATA.trend.map(r => r.key))].sort();
    const stations = [...new Set(DATA.trend.map(r => r.station))].sort();
    const at = new Map(DATA.trend.map(r => [r.key + '\u0000' + r.station, r]));
    new Chart(card('trend', title, 'per ' + DATA.bucket + ' (UTC), one line per station'), {
      type: 'line',
      data: { labels: keys, datasets: stations.map((s, i) => ({
        label: s, borderColor: colour(i), backgroundColor: colour(i), spanGaps: true,
        data: keys.map(k => { const r = at.get(k + '\u0000' + s); return r ? pct(r[field], r.boards) : null; }) })) },
      options: { scales: { y: { min: 0, max: 100 } } }
    });
  }

  function centres(h) {
    return h.bins.map((_, i) => h.min + (i + 0.5) * h.width);
  }

  // stacked bars: each station's readings in its own colour
  function histogram(where, title, note, h, stations, win) {
    const x = centres(h);
    const sets = stations && stations.length
      ? stations.map((s, i) => ({ label: s.station, data: s.bins.map((n, k) => ({ x: x[k], y: n })),
                                  backgroundColor: colour(i), stack: 'all' }))
      : [{ label: 'runs', data: h.bins.map((n, k) => ({ x: x[k], y: n })), backgroundColor: 'rgba(120,80,160,0.85)' }];
    for (const s of sets) { s.barPercentage = 1; s.categoryPercentage = 1; }
    const canvas = card(where, title, note);
    new Chart(canvas, {
      type: 'bar',
      data: { datasets: sets },
      options: { parsing: true, plugins: { legend: { display: sets.length > 1 }, window: win },
                 scales: { x: { type: 'linear', min: h.min, max: h.min + h.width * h.bins.length, offset: false, stacked: true },
                           y: { beginAtZero: true, stacked: true, title: { display: true, text: 'count' } } } },
      plugins: [windowPlugin]
    });
    return canvas.parentNode.parentNode;
  }

  // the sockets of each PC: runs and first-pass yield side by side
  const SOCKETS = DATA.per_socket || [];
  if (SOCKETS.length) {
    const box = document.getElementById('sockets');
    box.hidden = false;
    table(box, ['PC', 'socket', 'runs', 'first-pass yield %', 'final yield %'],
      SOCKETS.map(s => [s.pc || '-', String(s.socket), String(s.yield.runs),
        s.yield.boards ? pct(s.yield.first_pass, s.yield.boards).toFixed(1) : '-',
        s.yield.runs > s.yield.aborted ? pct(s.yield.final_pass, s.yield.runs - s.yield.aborted).toFixed(1) : '-']))
      .id = 'socket-table';
  }
  yieldChart('Yield per day', DATA.per_day, true);
  yieldChart('Yield per station', DATA.per_station, false);
  trendChart('First-pass yield trend per station', 'first_pass');
  trendChart('Final yield trend per station', 'final_boards');
  const P = DATA.pareto;
  let total = 0, cum = 0;
  for (const p of P) total += p.first + p.final;
  new Chart(card('pareto', 'Pareto of failing steps', P.length ? 'the step that failed in each lost attempt, most frequent first: in the first attempt (first-pass losses) and in the last attempt of a failed run; line: cumulative share' : 'no step has failed'), {
    data: { labels: P.map(p => p.step), datasets: [
      { type: 'bar', label: 'first-attempt failures', data: P.map(p => p.first), backgroundColor: FIRST, yAxisID: 'y' },
      { type: 'bar', label: 'final failures', data: P.map(p => p.final), backgroundColor: BAD, yAxisID: 'y' },
      { type: 'line', label: 'cumulative %', data: P.map(p => pct(cum += p.first + p.final, total)), borderColor: '#333',
        backgroundColor: '#333', yAxisID: 'y2' }] },
    options: { scales: { y: { beginAtZero: true }, y2: { position: 'right', min: 0, max: 100,
                         grid: { drawOnChartArea: false } } } }
  });
  for (const m of DATA.measurements) {
    const lim = (m.low == null ? 'open' : m.low) + ' … ' + (m.high == null ? 'open' : m.high);
    const c = histogram('measurements', m.name + (m.unit ? ' (' + m.unit + ')' : ''),
                        m.n + ' readings, window ' + lim + ', ' + m.outside + ' outside; mean ' +
                        fixed(m.mean) + ', sd ' + fixed(m.sd) + ', Cpk ' + fixed(m.cpk),
                        m.hist, m.stations, { low: m.low, high: m.high, guard: m.guard });
    // each station's figures folded under the chart
    const fold = document.createElement('details');
    const sum = document.createElement('summary');
    sum.textContent = 'per station (' + m.stations.length + ')';
    fold.appendChild(sum);
    c.appendChild(fold);
    table(fold, ['station', 'readings', 'outside', 'mean', 'sd', 'Cpk'],
          m.stations.map(s => [cut(s.station), s.n, s.outside, fixed(s.mean), fixed(s.sd), fixed(s.cpk)]));
  }
  for (const d of DATA.durations)
    histogram('durations', d.name, d.n + ' ended runs, seconds', d.hist, null, null);

  document.getElementById('failed-note').textContent = DATA.failed + ' failed runs in the period' +
    (DATA.failed > DATA.failed_runs.length ? ', the newest ' + DATA.failed_runs.length + ' listed' : '');
  const failed = document.querySelector('#failed tbody');
  for (const r of DATA.failed_runs) {
    const a = document.createElement('a');
    a.href = r.link;
    a.textContent = r.uuid;
    const tr = document.createElement('tr');
    let board = cut(r.board_id);
    if (r.board_link) {
      const b = document.createElement('a');
      b.href = r.board_link;
      b.appendChild(board);
      board = b;
    }
    for (const v of [r.started_utc, cut(r.station), cut(r.procedure), board, r.attempts, cut(r.step), r.failure || '', a]) {
      const td = document.createElement('td');
      if (v instanceof Node) td.appendChild(v); else td.textContent = v;
      if (v === (r.failure || '')) td.className = 'fail-text';
      tr.appendChild(td);
    }
    failed.appendChild(tr);
  }
  const body = document.querySelector('#table tbody');
  for (const r of DATA.table) {
    const tr = document.createElement('tr');
    for (const v of [r.key, cut(r.station), r.runs, r.aborted, pct(r.first_pass, r.boards),
                     pct(r.final_boards, r.boards)]) {
      const td = document.createElement('td');
      if (v instanceof Node) td.appendChild(v); else td.textContent = v;
      tr.appendChild(td);
    }
    body.appendChild(tr);
  }
})();
