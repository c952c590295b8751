// The line server's pages, all drawn here from the server's JSON (every value put in as text,
// never as markup). "/": one tile per station, kept up to date by the live socket, which
// brings the tiles whenever a station commits a record or its row; "/station/ID": one
// station; "/runs": the runs with filters; "/runs/UUID": one run; "/board/ID": every run of one
// board.
'use strict';
(function () {
  const line = { updates: 0, connected: false, tiles: null, sort: null, overview: null };
  window.kvbLine = line; // for the tests and for curious engineers
  line.when = when; // the control charts' script writes its times the same way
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
    // 24-hour, with the zone it is told in
    return d.toLocaleString(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit', second: '2-digit',
      hourCycle: 'h23', timeZoneName: 'short' });
  }
  // An id or a text from a station: cut to a width, the whole in its tooltip, isolated from the
  // text around it (a right-to-left mark in it turns nothing else).
  function cut(text, cls) {
    const t = text === null || text === undefined || text === '' ? '-' : String(text);
    return el('bdi', { class: 'cut' + (cls ? ' ' + cls : ''), title: t }, t);
  }
  function boardLink(id) {
    return id ? el('a', { href: '/board/' + encodeURIComponent(id), class: 'board' }, cut(id)) : '-';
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
  // A tile's colour by its first-pass yield this shift against the line's target: at or above
  // it, within 10 points below it, further below; none before a board is tested.
  function yieldClass(s, target) {
    const y = s.shift.first_pass_yield;
    if (y === null || y === undefined) return 'noyield';
    return y >= target ? 'ok' : y >= target - 10 ? 'near' : 'low';
  }
  // a station ended cleanly said so: stopped at once, not gone two minutes later
  function stateOf(s) {
    return s.stopped ? 'stopped' : s.gone ? 'gone' : s.doing ? 'running' : 'idle';
  }
  function tile(s, target) {
    const state = s.stopped ? 'stopped' : s.gone ? 'gone' : (s.doing ? s.doing : 'idle');
    // coloured by its yield against the target, and framed when a control chart raised an alarm
    const cls = 'tile' + (s.stopped ? ' stopped' : s.gone ? ' gone' : (s.doing ? '' : ' idle')) + ' ' +
      yieldClass(s, target === undefined ? 95 : target) + (Array.isArray(s.alarms) && s.alarms.length ? ' alarmed' : '');
    const last = s.last_run;
    return el('a', { class: cls, href: '/station/' + encodeURIComponent(s.id), 'data-station': s.id },
      el('span', { class: 'state' }, cut(state)),
      el('div', { class: 'id', title: s.id }, el('bdi', {}, s.id)),
      el('div', { class: 'small' }, 'program ' + (s.version || '-') + (s.host ? ' on ' + s.host : '')),
      s.socket ? el('div', { class: 'small socket' }, 'socket ' + s.socket + (s.pc ? ' of ' + s.pc : '')) : null,
      el('div', { class: 'small' }, 'last run: ', last ? verdict(last.verdict) : '-',
        last ? ' ' : '', last ? cut(last.procedure) : '', last ? ', ' + when(last.at) : ''),
      el('div', { class: 'figs' },
        el('div', {}, el('div', { class: 'big runs' }, s.shift.runs), el('div', { class: 'small' }, 'runs this shift')),
        el('div', {}, el('div', { class: 'big fpy' }, pct(s.shift.first_pass_yield)), el('div', { class: 'small' }, 'first pass')),
        el('div', {}, el('div', { class: 'big final' }, pct(s.shift.final_yield)), el('div', { class: 'small' }, 'final'))),
      s.stopped ? el('div', { class: 'small' }, 'stopped ' + when(s.stopped))
        : s.gone ? el('div', { class: 'small' }, 'last seen ' + when(s.last_seen)) : null,
      s.queue && (s.queue.waiting || s.queue.parked)
        ? el('div', { class: 'small queue' + (s.queue.parked ? ' parked' : '') },
          s.queue.waiting + ' waiting \u00b7 ' + s.queue.parked + ' parked')
        : null,
      s.shared_id
        ? el('div', { class: 'small shared' }, 'warning: two stations under this id (the other on ' +
          (s.shared_id.host || '?') + ', ' + when(s.shared_id.seen) + ')')
        : null,
      // a station whose last run was judged by a set other than the line's newest
      s.limit_set && s.limit_set.newest === false
        ? el('div', { class: 'small old-limits' }, 'limits ', cut(s.limit_set.name), ' rev ',
          cut(s.limit_set.revision), ', not the line\'s newest')
        : null,
      window.kvbSpc ? window.kvbSpc.tileAlarms(s) : alarms(s));
  }
  // The station's alarms, when its tile has any, one line each (the control charts' script
  // draws them with their rules and runs when it is there).
  function alarms(s) {
    if (!Array.isArray(s.alarms) || !s.alarms.length) return null;
    return el('ul', { class: 'alarms' }, ...s.alarms.map(function (a) {
      return el('li', {}, typeof a === 'string' ? a : String(a.text || a.rule || a.kind || 'alarm'));
    }));
  }
  // The whole line this shift: its runs and yields (each a share of the boards its stations
  // tested), and how many stations do what.
  function summary(j) {
    const st = j.stations || [];
    const t = { runs: 0, boards: 0, first_pass: 0, final_boards: 0 };
    const states = { running: 0, idle: 0, gone: 0, stopped: 0 };
    for (const s of st) {
      for (const k of Object.keys(t)) t[k] += s.shift[k] || 0;
      states[stateOf(s)]++;
    }
    const share = function (part, whole) { return whole > 0 ? Math.round(1000 * part / whole) / 10 : null; };
    const fig = function (cls, v, label) {
      return el('div', { class: 'fig sum-' + cls }, el('div', { class: 'big' }, v), el('div', { class: 'small' }, label));
    };
    // "stopped" is told by stations whose row says so; the slot waits for them
    const told = st.some(function (s) { return 'stopped' in s; });
    return el('div', { class: 'summary', id: 'summary' },
      fig('runs', t.runs, 'runs this shift'), fig('boards', t.boards, 'boards tested'),
      fig('fpy', pct(share(t.first_pass, t.boards)), 'first pass'),
      fig('final', pct(share(t.final_boards, t.boards)), 'final'),
      fig('running', states.running, 'running'), fig('idle', states.idle, 'idle'),
      fig('gone', states.gone, 'gone'), fig('stopped', told ? states.stopped : '-', 'stopped'));
  }
  // Worst first: the lowest first-pass yield this shift, stations without a tested board last.
  const SORTS = [['worst', 'worst first-pass yield first'], ['id', 'station id']];
  function sorted(st, how) {
    const out = st.slice();
    if (how === 'worst') {
      const y = function (s) { const v = s.shift.first_pass_yield; return v === null || v === undefined ? Infinity : v; };
      out.sort(function (a, b) { return y(a) - y(b) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0); });
    }
    return out;
  }
  function drawLine(j) {
    line.tiles = j;
    showError(j.error ? 'the records cannot be read: ' + j.error : '');
    const st = j.stations || [];
    const how = line.sort || new URLSearchParams(location.search).get('sort') || (st.length > 12 ? 'worst' : 'id');
    const target = typeof j.yield_target === 'number' ? j.yield_target : 95;
    // while the records cannot be read, the tiles last made stay, greyed, with their time
    const tiles = function (list) {
      return el('div', { class: 'tiles' + (j.stale ? ' stale' : '') }, ...list.map(function (s) { return tile(s, target); }));
    };
    // A PC's sockets side by side, in socket order, under the PC's name; the other stations
    // (one socket alone, or a station that does not say) in the grid of their own, in the order
    // chosen.
    const pcs = new Map(), alone = [];
    for (const s of sorted(st, how)) {
      if (s.pc && s.socket) {
        if (!pcs.has(s.pc)) pcs.set(s.pc, []);
        pcs.get(s.pc).push(s);
      } else {
        alone.push(s);
      }
    }
    const groups = Array.from(pcs.keys()).sort().map(function (pc) {
      const sockets = pcs.get(pc).sort(function (a, b) { return a.socket - b.socket; });
      return el('section', { class: 'pc', 'data-pc': pc },
        el('h2', {}, 'PC ', el('bdi', {}, pc), ' \u00b7 ' + sockets.length + ' socket' + (sockets.length === 1 ? '' : 's')),
        tiles(sockets));
    });
    const grid = tiles(alone);
    grid.id = 'tiles';
    const pick = el('select', { id: 'sort' }, ...SORTS.map(function (x) {
      const o = el('option', { value: x[0] }, x[1]);
      if (x[0] === how) o.selected = true;
      return o;
    }));
    pick.addEventListener('change', function () { line.sort = pick.value; drawLine(line.tiles); });
    main.replaceChildren(el('p', { class: 'meta' }, 'shift since ' + when(j.shift_start) +
      ' \u00b7 ' + st.length + ' stations \u00b7 gone after ' + ((j.gone_after_s || 120) / 60) + ' min silent' +
      ' \u00b7 first-pass target ' + target + ' % \u00b7 ', el('label', {}, 'order: ', pick)), summary(j),
      ...(j.stale ? [el('p', { class: 'stale-note', id: 'stale' }, 'figures as of ' + when(j.now) + ', not updated since')] : []), ...groups, grid,
      el('div', { id: 'overview' }, ...overviewParts()));
    const link = document.getElementById('link');
    if (line.connected) { link.textContent = j.error ? 'live, no records' : 'live'; link.className = j.error ? 'down' : 'up'; }
    overviewSoon();
  }
  // The line's failing steps this shift and its yields per hour of the last 24 hours, asked for
  // again at most every 15 s while tiles come.
  let overviewAt = 0, overviewTimer = null;
  function overviewSoon() {
    if (overviewTimer) return;
    const wait = Math.max(0, overviewAt + 15000 - Date.now());
    overviewTimer = setTimeout(async function () {
      overviewTimer = null;
      overviewAt = Date.now();
      try {
        line.overview = await fetchJson('/api/overview');
        const box = document.getElementById('overview');
        if (box) box.replaceChildren(...overviewParts());
      } catch (e) {
        showError(String(e.message || e));
      }
    }, wait);
  }
  function paretoTable(rows) {
    return rows.length ? table([{ t: 'step' }, { t: 'first attempt', n: 1 }, { t: 'final', n: 1 }],
      rows.map(function (p) { return [cut(p.step), p.first_attempt, p.final]; })) : el('p', { class: 'meta' }, 'no step failed');
  }
  function overviewParts() {
    const o = line.overview;
    if (!o) return [];
    return [el('h2', {}, 'Failing steps this shift, every station'), paretoTable(o.pareto),
      el('h2', {}, 'Yield per hour, last 24 hours, every station'), table(YIELD_HEAD, yieldRows(o.per_hour))];
  }
  function live() {
    let retry = 250;
    function connect() {
      const ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/live', 'kvb-live');
      const link = document.getElementById('link');
      ws.onopen = function () {
        line.connected = true; retry = 250;
        const down = line.tiles && line.tiles.error;
        link.textContent = down ? 'live, no records' : 'live'; link.className = down ? 'down' : 'up';
      };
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
      return [r.at.length > 10 ? r.at.replace('T', ' ') + ':00' : r.at, r.runs, r.boards, pct(r.first_pass_yield), pct(r.final_yield),
        el('span', {}, el('span', { class: 'bar', style: 'width:' + (w * 0.8) + 'px' }),
          el('span', { class: 'bar lost', style: 'width:' + ((100 - w) * 0.8) + 'px' }))];
    });
  }
  const YIELD_HEAD = [{ t: 'at (UTC)' }, { t: 'runs', n: 1 }, { t: 'boards', n: 1 }, { t: 'first pass', n: 1 }, { t: 'final', n: 1 }, { t: '' }];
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
      const f = r.failing_step;
      return [el('a', { href: '/runs/' + r.uuid }, when(r.ended_utc || r.started_utc)),
        el('a', { href: '/station/' + encodeURIComponent(r.station) }, cut(r.station)), cut(r.procedure),
        boardLink(r.board_id), verdict(r.verdict), r.attempts,
        f ? cut(f.name, 'step') : '', f ? el('span', { class: 'failure' }, f.failure || '') : ''];
    });
  }
  const RUN_HEAD = [{ t: 'ended' }, { t: 'station' }, { t: 'procedure' }, { t: 'board' }, { t: 'verdict' }, { t: 'attempts', n: 1 },
    { t: 'failing step' }, { t: 'failure' }];
  async function drawStation(id) {
    title('station ' + id);
    const q = new URLSearchParams(location.search);
    const period = q.get('period') || '7d';
    const j = await fetchJson('/api/station/' + encodeURIComponent(id) + '?period=' + encodeURIComponent(period));
    const parts = [periodLinks('/station/' + encodeURIComponent(id), period)];
    if (j.tile) {
      parts.push(el('div', { class: 'tiles' }, tile(j.tile, j.yield_target)));
      if (j.tile.http) parts.push(el('p', {}, el('a', { href: j.tile.http, rel: 'noreferrer' }, 'the station\u2019s live screen')));
    }
    parts.push(el('p', {}, el('a', { href: '/report?period=' + period + '&station=' + encodeURIComponent(id) }, 'yield report of this station')));
    parts.push(el('h2', {}, 'Yield per hour, last 24 hours'), table(YIELD_HEAD, yieldRows(j.per_hour_24h || j.per_hour.slice(-24))));
    parts.push(el('h2', {}, 'Yield per day'), table(YIELD_HEAD, yieldRows(j.per_day)));
    parts.push(el('h2', {}, 'Failing steps'), paretoTable(j.pareto));
    parts.push(el('h2', {}, 'Measurements against their windows'), table(
      [{ t: 'measurement' }, { t: 'n', n: 1 }, { t: 'mean', n: 1 }, { t: 'sd', n: 1 }, { t: 'min', n: 1 }, { t: 'max', n: 1 }, { t: 'window' }, { t: 'outside', n: 1 }, { t: 'marginal', n: 1 }, { t: 'Cpk', n: 1 }, { t: '' }],
      j.measurements.map(function (m) {
        return [m.name + (m.unit ? ' (' + m.unit + ')' : ''), m.count, num(m.mean), num(m.sd), num(m.min, 4), num(m.max, 4),
          (m.low === null ? 'open' : m.low) + ' .. ' + (m.high === null ? 'open' : m.high), m.outside,
          m.marginal === undefined ? '-' : m.marginal, num(m.cpk), windowBar(m)];
      })));
    if (window.kvbSpc) parts.push(window.kvbSpc.station(id));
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
      ['station', el('a', { href: '/station/' + encodeURIComponent(r.station) }, cut(r.station))],
      ['procedure', cut(r.procedure)], ['board', boardLink(r.board_id)], ['verdict', verdict(r.verdict)], ['started', when(r.started_utc)],
      ['ended', when(r.ended_utc)], ['attempts', r.attempts], ['program', r.program_version],
      ['hardware', r.hw_version], ['result file', r.result_file || '-']])];
    parts.push(el('h2', {}, 'Steps'), table([{ t: 'attempt', n: 1 }, { t: 'step' }, { t: 'verdict' }, { t: 'took (s)', n: 1 }, { t: 'failure' }],
      (r.steps || []).map(function (s) { return [s.attempt, s.name, verdict(s.verdict), num(s.duration_s, 3), el('span', { class: 'failure' }, s.failure || '')]; })));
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

  // --- one board -------------------------------------------------------------------------------
  async function drawBoard(id) {
    title('board ' + id);
    const j = await fetchJson('/api/board/' + encodeURIComponent(id));
    main.replaceChildren(el('p', { class: 'meta' }, 'every run of board ', cut(j.board), ' on every station, oldest first'),
      table(RUN_HEAD, runRows(j.runs)), el('p', { class: 'meta' }, j.runs.length + ' runs'));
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
      } else if (path.startsWith('/board/')) {
        await drawBoard(decodeURIComponent(path.slice(7)));
      }
    } catch (e) {
      showError(String(e.message || e));
    }
  }
  draw();
})();
