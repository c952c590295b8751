// The station's live screen: a WebSocket brings the changed rectangles of the screen (binary
// messages) and the station's status (text messages, JSON); the canvas keeps the screen as
// palette indexes and repaints only what changed. When the station goes away the page keeps
// trying to reconnect. With the control token, keys typed on the canvas go to the station.
'use strict';
(function () {
  const W = 640, H = 480;
  const canvas = document.getElementById('screen');
  const ctx = canvas.getContext('2d');
  const image = ctx.createImageData(W, H);
  const pixels = new Uint32Array(image.data.buffer);
  const indexes = new Uint8Array(W * H);
  let lut = new Uint32Array(16);
  let runsSeen = -1;
  let retryMs = 250;
  const live = { frames: 0, connected: false, status: null };
  window.kvbLive = live; // for the station's tests and for curious engineers

  function setPalette(palette) {
    const view = new DataView(new ArrayBuffer(4));
    palette.forEach(function (c, i) {
      view.setUint8(0, c[0]); view.setUint8(1, c[1]); view.setUint8(2, c[2]); view.setUint8(3, 255);
      lut[i] = view.getUint32(0, true);
    });
    for (let i = 0; i < W * H; ++i) pixels[i] = lut[indexes[i]];
    ctx.putImageData(image, 0, 0);
  }

  // u8 kind, u8 0, u16 count; per rectangle u16 x, y, w, h, u32 n, n run bytes
  // ((length - 1) << 4 | colour), little-endian.
  function applyRects(buffer) {
    const dv = new DataView(buffer);
    const bytes = new Uint8Array(buffer);
    if (dv.byteLength < 4 || dv.getUint8(0) !== 1) return;
    const count = dv.getUint16(2, true);
    let o = 4;
    for (let r = 0; r < count; ++r) {
      const x = dv.getUint16(o, true), y = dv.getUint16(o + 2, true);
      const w = dv.getUint16(o + 4, true), h = dv.getUint16(o + 6, true);
      const n = dv.getUint32(o + 8, true);
      o += 12;
      let filled = 0;
      for (let k = 0; k < n; ++k) {
        const b = bytes[o + k], c = b & 15;
        for (let j = (b >> 4); j >= 0; --j, ++filled) {
          const p = (y + Math.floor(filled / w)) * W + x + filled % w;
          indexes[p] = c;
          pixels[p] = lut[c];
        }
      }
      o += n;
      ctx.putImageData(image, 0, 0, x, y, w, h);
    }
    live.frames++;
  }

  function text(id, t) { document.getElementById(id).textContent = t; }

  function showStatus(s) {
    live.status = s;
    text('station', s.station);
    text('procedure', s.procedure || 'main menu');
    document.getElementById('control').hidden = !s.control;
    setPalette(s.palette);
    if (s.runs !== runsSeen) { runsSeen = s.runs; loadRuns(s.records); }
  }

  function loadRuns(records) {
    document.getElementById('norecords').hidden = records;
    if (!records) return;
    fetch('/api/runs?limit=10').then(function (r) { return r.ok ? r.json() : []; }).then(function (runs) {
      const body = document.querySelector('#runs tbody');
      body.textContent = '';
      runs.forEach(function (run) {
        const tr = document.createElement('tr');
        [run.ended_local || run.started_local || '', run.procedure || '', run.verdict || ''].forEach(function (v, i) {
          const td = document.createElement('td');
          td.textContent = v;
          if (i === 2) td.className = String(v).toLowerCase();
          tr.appendChild(td);
        });
        body.appendChild(tr);
      });
    }).catch(function () {});
  }

  function connect() {
    const ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/live', 'kvb-live');
    ws.binaryType = 'arraybuffer';
    ws.onopen = function () {
      retryMs = 250;
      live.connected = true;
      const l = document.getElementById('link');
      l.textContent = 'live'; l.className = 'up';
    };
    ws.onmessage = function (e) {
      if (typeof e.data === 'string') showStatus(JSON.parse(e.data));
      else applyRects(e.data);
    };
    ws.onclose = function () {
      live.connected = false;
      const l = document.getElementById('link');
      l.textContent = 'reconnecting'; l.className = 'down';
      setTimeout(connect, retryMs);
      retryMs = Math.min(retryMs * 2, 2000);
    };
  }

  // Browser keys as the station's key names.
  const KEYS = {
    Enter: 'Enter', Escape: 'Esc', Backspace: 'Backspace', Tab: 'Tab', ArrowUp: 'Up',
    ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right', PageUp: 'PgUp', PageDown: 'PgDn',
    Home: 'Home', End: 'End', Insert: 'Ins', Delete: 'Del', F1: 'F1', F2: 'F2', F3: 'F3',
    F4: 'F4', F5: 'F5', F6: 'F6', F7: 'F7', F8: 'F8', F9: 'F9', F10: 'F10'
  };
  function keyName(e) {
    if (e.ctrlKey && e.key === 'ArrowLeft') return 'Ctrl-Left';
    if (e.ctrlKey && e.key === 'ArrowRight') return 'Ctrl-Right';
    if (e.ctrlKey && (e.key === 't' || e.key === 'T')) return 'Ctrl-T';
    if (e.ctrlKey && (e.key === 'y' || e.key === 'Y')) return 'Ctrl-Y';
    if (KEYS[e.key]) return KEYS[e.key];
    if (e.key.length === 1 && !e.ctrlKey && !e.altKey && e.key >= ' ' && e.key <= '~') return 'char:' + e.key;
    return null;
  }
  // Sends one key; resolves to the HTTP status.
  function sendKey(name) {
    const token = document.getElementById('token').value;
    return fetch('/api/key?key=' + encodeURIComponent(name), {
      method: 'POST', headers: { Authorization: 'Bearer ' + token }
    }).then(function (r) {
      text('keyerror', r.ok ? '' : (r.status === 403 ? 'The token was refused.' : 'Key refused (' + r.status + ').'));
      return r.status;
    });
  }
  live.sendKey = sendKey;
  canvas.addEventListener('keydown', function (e) {
    if (!live.status || !live.status.control) return;
    const name = keyName(e);
    if (!name) return;
    e.preventDefault();
    sendKey(name);
  });
  const fromHash = /(?:^#|&)token=([^&]*)/.exec(location.hash);
  if (fromHash) document.getElementById('token').value = decodeURIComponent(fromHash[1]);

  connect();
})();
