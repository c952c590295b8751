// The control charts of the line server's pages, drawn from the server's JSON (every value put in
// as text, never as markup): a tile's alarms, and on a station's page each measurement's
// individuals chart beside its acceptance window, with the alarms of the station, kept up to date
// by the live socket (the tiles it brings carry the alarms).
'use strict';
(function () {
  const SVG = 'http://www.w3.org/2000/svg';
  function el(tag, cls, ...children) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    for (const c of children) if (c !== null && c !== undefined) e.appendChild(typeof c === 'string' ? document.createTextNode(c) : c);
    return e;
  }
  function svg(tag, attrs) {
    const e = document.createElementNS(SVG, tag);
    for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, String(v));
    return e;
  }
  // times as the line's page writes them (24-hour, with the zone): line.js, loaded after this
  function when(iso) { return window.kvbLine.when(iso); }
  function alarmText(a) { return a.measurement + ': ' + a.text + (a.rule === 'cpk' ? '' : ', since ' + when(a.since)); }

  // A tile's alarms (null: none, or the tile does not say).
  function tileAlarms(s) {
    if (s.alarms === null) return el('div', 'small alarms unknown', 'alarms cannot be read now');
    if (!s.alarms || !s.alarms.length) return null;
    const box = el('div', 'alarms');
    box.appendChild(el('div', 'small alarm-head', s.alarms.length === 1 ? '1 alarm' : s.alarms.length + ' alarms'));
    for (const a of s.alarms) {
      const d = el('div', 'small alarm', alarmText(a));
      d.dataset.rule = String(a.rule);
      d.dataset.measurement = a.measurement;
      box.appendChild(d);
    }
    return box;
  }

  // One measurement's chart: the window (green band), the centre and the 1, 2 and 3 sigma lines,
  // the baseline's readings (grey) and the judged ones (blue; red where a rule fired).
  const W = 560, H = 170, L = 52, R = 8, T = 8, B = 18;
  function chart(c) {
    const pts = c.baseline_points.concat(c.judged);
    const vals = pts.map(function (p) { return p.value; });
    if (c.low !== null) vals.push(c.low);
    if (c.high !== null) vals.push(c.high);
    if (c.ucl !== null) vals.push(c.ucl, c.lcl);
    let lo = Math.min(...vals), hi = Math.max(...vals);
    if (hi === lo) { hi += 1; lo -= 1; }
    const pad = (hi - lo) * 0.05;
    lo -= pad; hi += pad;
    const x = function (i) { return L + (pts.length > 1 ? i / (pts.length - 1) : 0.5) * (W - L - R); };
    const y = function (v) { return T + (hi - v) / (hi - lo) * (H - T - B); };
    const s = svg('svg', { width: W, height: H, viewBox: '0 0 ' + W + ' ' + H, class: 'spc-chart' });
    s.appendChild(svg('rect', { x: L, y: T, width: W - L - R, height: H - T - B, fill: '#fff', stroke: '#ccc' }));
    const top = c.high !== null ? y(Math.min(c.high, hi)) : T, bottom = c.low !== null ? y(Math.max(c.low, lo)) : H - B;
    if (c.low !== null || c.high !== null)
      s.appendChild(svg('rect', { x: L, y: top, width: W - L - R, height: Math.max(0, bottom - top), fill: '#dfd', class: 'window-band' }));
    function hline(v, stroke, dash, label) {
      if (v === null || v < lo || v > hi) return;
      s.appendChild(svg('line', { x1: L, x2: W - R, y1: y(v), y2: y(v), stroke: stroke, 'stroke-dasharray': dash || '' }));
      if (label) {
        const t = svg('text', { x: L - 3, y: y(v) + 4, 'text-anchor': 'end', 'font-size': 10, fill: stroke });
        t.textContent = label;
        s.appendChild(t);
      }
    }
    if (c.centre !== null) {
      for (const k of [1, 2]) { hline(c.centre + k * c.sigma, '#bbb', '2,3'); hline(c.centre - k * c.sigma, '#bbb', '2,3'); }
      hline(c.ucl, '#c33', '5,3', 'UCL');
      hline(c.lcl, '#c33', '5,3', 'LCL');
      hline(c.centre, '#333', '', 'CL');
    }
    hline(c.high, '#393', '', 'high');
    hline(c.low, '#393', '', 'low');
    const n0 = c.baseline_points.length;
    if (n0 && c.judged.length)
      s.appendChild(svg('line', { x1: (x(n0 - 1) + x(n0)) / 2, x2: (x(n0 - 1) + x(n0)) / 2, y1: T, y2: H - B, stroke: '#99c', 'stroke-dasharray': '1,2' }));
    const fired = new Set();
    for (const a of c.alarms) if (a.rule !== 'cpk') {
      const i = c.judged.findIndex(function (p) { return p.run === a.run && p.at === a.since; });
      if (i >= 0) fired.add(i);
    }
    let path = '';
    pts.forEach(function (p, i) { path += (i ? 'L' : 'M') + x(i).toFixed(1) + ' ' + y(p.value).toFixed(1); });
    if (path) s.appendChild(svg('path', { d: path, fill: 'none', stroke: '#89a', 'stroke-width': 1 }));
    pts.forEach(function (p, i) {
      const judged = i >= n0;
      s.appendChild(svg('circle', {
        cx: x(i), cy: y(p.value), r: judged && fired.has(i - n0) ? 4 : 2.5,
        fill: !judged ? '#999' : fired.has(i - n0) ? '#c00' : '#36c', class: judged ? 'judged' : 'base'
      }));
    });
    const t = svg('text', { x: L, y: H - 4, 'font-size': 10, fill: '#555' });
    t.textContent = 'baseline: ' + n0 + ' readings \u00b7 judged: ' + c.judged.length + ' \u00b7 window ' +
      (c.low === null ? 'open' : c.low) + ' .. ' + (c.high === null ? 'open' : c.high);
    s.appendChild(t);
    return s;
  }
  function num(v) { return v === null || v === undefined ? '-' : (+v).toFixed(2); }

  function drawCharts(box, j) {
    const parts = [el('h2', '', 'Control charts this shift')];
    parts.push(el('p', 'meta', 'individuals charts since ' + when(j.shift_start) + ': centre line and sigma from the shift\u2019s first ' +
      j.baseline + ' readings, the newest ' + j.points + ' after them judged by the Western Electric rules; Cpk alarm below ' + j.cpk_min));
    const list = el('ul', 'alarms');
    for (const a of j.alarms) {
      const li = el('li', 'alarm', alarmText(a));
      li.dataset.rule = String(a.rule);
      li.dataset.measurement = a.measurement;
      if (a.run) { li.appendChild(document.createTextNode(' ')); const l = el('a', '', 'run'); l.href = '/runs/' + a.run; li.appendChild(l); }
      list.appendChild(li);
    }
    parts.push(j.alarms.length ? list : el('p', 'meta no-alarm', 'no alarm'));
    for (const c of j.charts) {
      const head = el('h3', '', c.name + (c.unit ? ' (' + c.unit + ')' : ''));
      const facts = el('p', 'meta', 'CL ' + num(c.centre) + ' \u00b7 sigma ' + num(c.sigma) + ' \u00b7 UCL ' + num(c.ucl) + ' \u00b7 LCL ' + num(c.lcl) +
        ' \u00b7 Cpk this shift ' + num(c.cpk) + ' (' + c.shift_n + ' readings)' +
        (c.centre === null ? (c.baseline_n < j.baseline ? ' \u00b7 baseline ' + c.baseline_n + ' of ' + j.baseline : ' \u00b7 no spread in the baseline') : ''));
      const fig = el('div', 'spc' + (c.alarms.length ? ' alarmed' : ''), head, facts, chart(c));
      fig.dataset.measurement = c.name;
      parts.push(fig);
    }
    box.replaceChildren(...parts);
  }

  // A station's section: its charts, drawn again whenever its tile's alarms change.
  function station(id) {
    const box = el('section', 'spc-section');
    box.id = 'spc';
    let seen = null;
    async function load() {
      try {
        const r = await fetch('/api/spc/' + encodeURIComponent(id), { cache: 'no-store' });
        const j = await r.json();
        if (!r.ok) throw new Error(j.error || ('HTTP ' + r.status));
        drawCharts(box, j);
        window.kvbSpc.loads++;
      } catch (e) {
        box.replaceChildren(el('p', 'error', 'control charts: ' + String(e.message || e)));
      }
    }
    load();
    let retry = 250;
    function connect() {
      const ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/live', 'kvb-live');
      ws.onopen = function () { retry = 250; };
      ws.onmessage = function (ev) {
        if (typeof ev.data !== 'string') return;
        const t = (JSON.parse(ev.data).stations || []).find(function (s) { return s.id === id; });
        const now = t ? JSON.stringify(t.alarms) : null;
        if (seen !== null && now !== seen && t && t.alarms !== null) load();
        if (t && t.alarms !== null) seen = now;
      };
      ws.onclose = function () { setTimeout(connect, retry); retry = Math.min(retry * 2, 5000); };
    }
    connect();
    return box;
  }

  window.kvbSpc = { tileAlarms: tileAlarms, station: station, loads: 0 };
})();
