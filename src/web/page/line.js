// The line server's pages, all drawn here from the server's JSON (every value put in as text,
// never as markup). "/": one tile per station, kept up to date by the live socket, which
// brings the tiles whenever a station commits a record or its row; "/station/ID": one
// station; "/runs": the runs with filters; "/runs/UUID": one run.
'use strict';
(function () {
  const line = { updates: 0, connected: false, tiles: null };
  window.kvbLine = line; // for the tests and for curious engineers
  const main = document.getElementById('main');

  function el(tag, attrs, ...children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      // (style through the CSSOM: the page's policy refuses style attributes)
      if (k === 'class') e.className = v; else if (k === 'style') e.style.cssText = v; else e.setAttribute(k, v);
    }
    for (const c of children) {
      if (c === null || c === undefined) continue;
      e.appendChild(typeof c === 'string' || typeof c === 'number' ? document.createTextNode(String(c)) : c);
    }
    return e;
  }
  function when(iso) {
    if (!iso) return '-';
    const d = new Date(iso);
    if (isNaN(d)) return iso;
    return d.toLocaleString(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit', second: '2-digit' });
  }
  function pct(v) { return v === null || v === undefined ? '-' : v.toFixed(1) + ' %'; }
  function showError(msg) {
    const e = document.getElementById('error');
    e.hidden = !msg;
    e.textContent = msg || '';
  }
  async function fetchJson(url) {
    const r = await fetch(url, { cache: 'no-store' });
    const j = await r.json();
    if (!r.ok) throw new Error(j.error || ('HTTP ' + r.status));
    return j;
  }
  function title(t) {
    document.getElementById('title').textContent = t ? '\u00b7 ' + t : '';
    document.getElementById('link').hidden = location.pathname !== '/'; // live on the tiles only
    document.title = 'KVB-Z730 line' + (t ? ' - ' + t : '');
  }
  function verdict(v) { return el('span', { class: v || '' }, v || '-'); }
  function table(head, rows) {
    const t = el('table', {}, el('thead', {}, el('tr', {}, ...head.map(function (h) {
      return el('th', { class: h.n ? 'n' : '' }, h.t);
    }))));
    const b = el('tbody');
    for (const r of rows) b.appendChild(el('tr', {}, ...r.map(function (c, i) {
      return el('td', { class: head[i].n ? 'n' : '' }, c);
    })));
    t.appendChild(b);
    return t;
  }
  function periodLinks(base, current) {
    const p = el('p', { class: 'meta' }, 'period: ');
    [['shift', 'this shift'], ['today', 'today'], ['7d', '7 days'], ['30d', '30 days']].forEach(function (x) {
      const a = el('a', { href: base + '?period=' + x[0] }, x[1]);
      if (x[0] === current) a.style.fontWeight = 'bold';
      p.appendChild(a);
      p.appendChild(document.createTextNode(' '));
    });
    return p;
  }

  // --- the line -----------------------------------------------------------------------------
  function tile(s) {
    const state = s.gone ? 'gone' : (s.doing ? s.doing : 'idle');
    const cls = 'tile' + (s.gone ? ' gone' : (s.doing ? '' : ' idle'));
    const last = s.last_run;
    return el('a', { class: cls, href: '/station/' + encodeURIComponent(s.id), 'data-station': s.id },
      el('span', { class: 'state' }, state),
      el('div', { class: 'id' }, s.id),
      el('div', { class: 'small' }, 'program ' + (s.version || '-') + (s.host ? ' on ' + s.host : '')),
      s.socket ? el('div', { class: 'small socket' }, 'socket ' + s.socket + (s.pc ? ' of ' + s.pc : '')) : null,
      el('div', { class: 'small' }, 'last run: ', last ? verdict(last.verdict) : '-',
        last ? ' ' + last.procedure + ', ' + when(last.at) : ''),
      el('div', { class: 'figs' },
        el('div', {}, el('div', { class: 'big runs' }, s.shift.runs), el('div', { class: 'small' }, 'runs this shift')),
        el('div', {}, el('div', { class: 'big fpy' }, pct(s.shift.first_pass_yield)), el('div', { class: 'small' }, 'first pass'))),
      s.gone ? el('div', { class: 'small' }, 'last seen ' + when(s.last_seen)) : null,
      s.queue && (s.queue.waiting || s.queue.parked)
        ? el('div', { class: 'small queue' + (s.queue.parked ? ' parked' : '') },
          s.queue.waiting + ' waiting \u00b7 ' + s.queue.parked + ' parked')
        : null,
      s.shared_id
        ? el('div', { class: 'small shared' }, 'warning: two stations under this id (the other on ' +
          (s.shared_id.host || '?') + ', ' + when(s.shared_id.seen) + ')')
        : null);
  }
  function drawLine(j) {
    line.tiles = j;
    showError(j.error ? 'the records cannot be read: ' + j.error : '');
    // A PC's sockets side by side, in socket order, under the PC's name; the other stations
    // (one socket alone, or a station that does not say) in the grid of their own.
    const stations = j.stations || [], pcs = new Map(), alone = [];
    for (const st of stations) {
      if (st.pc && st.socket) {
        if (!pcs.has(st.pc)) pcs.set(st.pc, []);
        pcs.get(st.pc).push(st);
      } else {
        alone.push(st);
      }
    }
    const groups = Array.from(pcs.keys()).sort().map(function (pc) {
      const sockets = pcs.get(pc).sort(function (a, b) { return a.socket - b.socket; });
      return el('section', { class: 'pc', 'data-pc': pc },
        el('h2', {}, 'PC ' + pc + ' \u00b7 ' + sockets.length + ' socket' + (sockets.length === 1 ? '' : 's')),
        el('div', { class: 'tiles' }, ...sockets.map(tile)));
    });
    const grid = el('div', { class: 'tiles', id: 'tiles' }, ...alone.map(tile));
    main.replaceChildren(el('p', { class: 'meta' }, 'shift since ' + when(j.shift_start) +
      ' \u00b7 ' + stations.length + ' stations \u00b7 gone after ' + ((j.gone_after_s || 120) / 60) + ' min silent'), ...groups, grid);
  }
  function live() {
    let retry = 250;
    function connect() {
      const ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/live', 'kvb-live');
      const link = document.getElementById('link');
      ws.onopen = function () { line.connected = true; retry = 250; link.textContent = 'live'; link.className = 'up'; };
      ws.onmessage = function (ev) {
        if (typeof ev.data !== 'string') return;
        line.updates++;
        drawLine(JSON.parse(ev.data));
      };
      ws.onclose = function () {
        line.connected = false;
        link.textContent = 'reconnecting'; link.className = 'down';
        setTimeout(connect, retry);
        retry = Math.min(retry * 2, 5000);
      };
    }
    connect();
  }

  // --- one station ----------------------------------------------------------------------------
  function yieldRows(rows) {
    return rows.map(function (r) {
      const w = r.first_pass_yield === null ? 0 : r.first_pass_yield;
      // "2026-12-25T19" is the hour from 19:00 (UTC)
      return [r.at.length > 10 ? r.at.replace('T', ' ') + ':00' : r.at, r.runs, pct(r.first_pass_yield), pct(r.final_yield),
        el('span', {}, el('span', { class: 'bar', style: 'width:' + (w * 0.8) + 'px' }),
          el('span', { class: 'bar lost', style: 'width:' + ((100 - w) * 0.8) + 'px' }))];
    });
  }
  const YIELD_HEAD = [{ t: 'at (UTC)' }, { t: 'runs', n: 1 }, { t: 'first pass', n: 1 }, { t: 'final', n: 1 }, { t: '' }];
  function windowBar(m) {
    const lo = m.low !== null ? m.low : m.min, hi = m.high !== null ? m.high : m.max;
    const from = Math.min(lo, m.min === null ? lo : m.min), to = Math.max(hi, m.max === null ? hi : m.max);
    const span = to - from || 1;
    const at = function (v) { return ((v - from) / span * 100).toFixed(1) + '%'; };
    const box = el('div', { class: 'window' });
    if (m.low !== null || m.high !== null)
      box.appendChild(el('div', { class: 'in', style: 'left:' + at(lo) + ';right:' + (100 - parseFloat(at(hi))) + '%' }));
    if (m.min !== null) box.appendChild(el('div', { class: 'range', style: 'left:' + at(m.min) + ';width:' + ((m.max - m.min) / span * 100).toFixed(1) + '%' }));
    if (m.mean !== null) box.appendChild(el('div', { class: 'mean', style: 'left:' + at(m.mean) }));
    return box;
  }
  function num(v, d) { return v === null || v === undefined ? '-' : (+v).toFixed(d === undefined ? 2 : d); }
  function runRows(runs) {
    return runs.map(function (r) {
      return [el('a', { href: '/runs/' + r.uuid }, when(r.ended_utc || r.started_utc)), r.station, r.procedure, verdict(r.verdict), r.attempts];
    });
  }
  const RUN_HEAD = [{ t: 'ended' }, { t: 'station' }, { t: 'procedure' }, { t: 'verdict' }, { t: 'attempts', n: 1 }];
  async function drawStation(id) {
    title('station ' + id);
    const q = new URLSearchParams(location.search);
    const period = q.get('period') || '7d';
    const j = await fetchJson('/api/station/' + encodeURIComponent(id) + '?period=' + encodeURIComponent(period));
    const parts = [periodLinks('/station/' + encodeURIComponent(id), period)];
    if (j.tile) {
      parts.push(el('div', { class: 'tiles' }, tile(j.tile)));
      if (j.tile.http) parts.push(el('p', {}, el('a', { href: j.tile.http, rel: 'noreferrer' }, 'the station\u2019s live screen')));
    }
    parts.push(el('p', {}, el('a', { href: '/report?period=' + period + '&station=' + encodeURIComponent(id) }, 'yield report of this station')));
    parts.push(el('h2', {}, 'Yield per hour'), table(YIELD_HEAD, yieldRows(j.per_hour.slice(-24))));
    parts.push(el('h2', {}, 'Yield per day'), table(YIELD_HEAD, yieldRows(j.per_day)));
    parts.push(el('h2', {}, 'Failing steps'), j.pareto.length ? table([{ t: 'step' }, { t: 'first attempt', n: 1 }, { t: 'final', n: 1 }],
      j.pareto.map(function (p) { return [p.step, p.first_attempt, p.final]; })) : el('p', { class: 'meta' }, 'no step failed'));
    parts.push(el('h2', {}, 'Measurements against their windows'), table(
      [{ t: 'measurement' }, { t: 'n', n: 1 }, { t: 'mean', n: 1 }, { t: 'sd', n: 1 }, { t: 'min', n: 1 }, { t: 'max', n: 1 }, { t: 'window' }, { t: 'outside', n: 1 }, { t: 'Cpk', n: 1 }, { t: '' }],
      j.measurements.map(function (m) {
        return [m.name + (m.unit ? ' (' + m.unit + ')' : ''), m.count, num(m.mean), num(m.sd), num(m.min, 4), num(m.max, 4),
          (m.low === null ? 'open' : m.low) + ' .. ' + (m.high === null ? 'open' : m.high), m.outside, num(m.cpk), windowBar(m)];
      })));
    parts.push(el('h2', {}, 'Last runs'), table(RUN_HEAD, runRows(j.last_runs)));
    main.replaceChildren(...parts);
  }

  // --- the runs -------------------------------------------------------------------------------
  const FILTERS = [['station', 'station'], ['procedure', 'procedure'], ['verdict', 'verdict'], ['board', 'board'], ['since', 'since (YYYY-MM-DD)'], ['until', 'until (YYYY-MM-DD)']];
  async function drawRuns() {
    title('runs');
    const q = new URLSearchParams(location.search);
    const form = el('form', { class: 'filters' });
    for (const [name, label] of FILTERS)
      form.appendChild(el('label', {}, label, el('input', { name: name, value: q.get(name) || '' })));
    form.appendChild(el('button', {}, 'show'));
    form.addEventListener('submit', function (ev) {
      ev.preventDefault();
      const p = new URLSearchParams();
      for (const [name] of FILTERS) if (form.elements[name].value) p.set(name, form.elements[name].value);
      location.search = p.toString();
    });
    const api = new URLSearchParams();
    for (const [name] of FILTERS) if (q.get(name)) api.set(name, q.get(name));
    const runs = await fetchJson('/api/runs?' + api.toString());
    main.replaceChildren(form, table(RUN_HEAD, runRows(runs)),
      el('p', { class: 'meta' }, runs.length + ' runs shown, newest first (at most 100)'));
  }
  async function drawRun(uuid) {
    title('run ' + uuid);
    const r = await fetchJson('/api/runs/' + encodeURIComponent(uuid));
    const parts = [table([{ t: '' }, { t: '' }], [
      ['station', el('a', { href: '/station/' + encodeURIComponent(r.station) }, r.station)],
      ['procedure', r.procedure], ['verdict', verdict(r.verdict)], ['started', when(r.started_utc)],
      ['ended', when(r.ended_utc)], ['attempts', r.attempts], ['program', r.program_version],
      ['hardware', r.hw_version], ['result file', r.result_file || '-']])];
    parts.push(el('h2', {}, 'Steps'), table([{ t: 'attempt', n: 1 }, { t: 'step' }, { t: 'verdict' }, { t: 'took (s)', n: 1 }, { t: 'failure' }],
      (r.steps || []).map(function (s) { return [s.attempt, s.name, verdict(s.verdict), num(s.duration_s, 3), s.failure || '']; })));
    parts.push(el('h2', {}, 'Measurements'), table([{ t: 'attempt', n: 1 }, { t: 'measurement' }, { t: 'value', n: 1 }, { t: 'window' }, { t: 'verdict' }],
      (r.measurements || []).map(function (m) {
        return [m.attempt, m.name, (m.value === null ? '-' : m.value) + ' ' + (m.unit || ''),
          (m.low === null ? 'open' : m.low) + ' .. ' + (m.high === null ? 'open' : m.high), verdict(m.verdict)];
      })));
    if (r.result_lines && r.result_lines.length)
      parts.push(el('h2', {}, 'Result lines'), table([{ t: 'line' }, { t: '' }],
        r.result_lines.map(function (l) { return [l.text, verdict(l.verdict)]; })));
    main.replaceChildren(...parts);
  }

  async function draw() {
    const path = location.pathname;
    try {
      if (path === '/') {
        title('');
        drawLine(await fetchJson('/api/line'));
        live();
      } else if (path.startsWith('/station/')) {
        await drawStation(decodeURIComponent(path.slice(9)));
      } else if (path === '/runs') {
        await drawRuns();
      } else if (path.startsWith('/runs/')) {
        await drawRun(decodeURIComponent(path.slice(6)));
      }
    } catch (e) {
      showError(String(e.message || e));
    }
  }
  draw();
})();
