// The locator's pages come rendered from the server and stay live through one event
// stream; without this script they are still complete, only not live.
'use strict';
(function () {
  const body = document.body;
  const texts = JSON.parse(body.dataset.texts || '[]');
  // Order as the server writes them: states 0..6, ages (s, min, h, never), online-of,
  // shown-of, modes (recovery, update, normal, other).
  const T = {
    state: (n) => texts[n >= 0 && n <= 6 ? n : 0],
    ageS: texts[7], ageMin: texts[8], ageH: texts[9], never: texts[10],
    onlineOf: texts[11], shownOf: texts[12],
    mode: (m) => (m === 1 ? texts[13] : m === 3 ? texts[14] : m === 4 ? texts[15] : m < 0 ? '' : texts[16]),
  };
  const fill = (format, ...values) => {
    let i = 0;
    return String(format || '').replace(/%[-+ 0#]*\d*(?:\.\d+)?[diu]/g, () => String(values[i++] ?? ''));
  };
  // Unix seconds of the last report; 0: never.
  const ageText = (seconds) => {
    if (!seconds) return T.never;
    const s = Math.max(0, Math.floor(Date.now() / 1000 - seconds));
    if (s < 60) return fill(T.ageS, s);
    if (s < 3600) return fill(T.ageMin, Math.floor(s / 60));
    return fill(T.ageH, Math.floor(s / 3600));
  };

  // --- the fleet table -------------------------------------------------------------------
  const table = document.getElementById('fleet');
  const filterBox = document.getElementById('q');
  const stateOf = (cell) => Number((/\bs(\d)\b/.exec(cell.className) || [0, 0])[1]);
  const addressValue = (text) => text.split('.').reduce((n, part) => n * 256 + (Number(part) || 0), 0);
  const cellValue = (row, col, key) => {
    const cell = row.cells[col];
    if (key === 'state') return stateOf(cell);
    if (key === 'address') return /^\d+\.\d+\.\d+\.\d+$/.test(cell.textContent) ? addressValue(cell.textContent) : 0;
    return cell.dataset.v !== undefined ? cell.dataset.v : cell.textContent;
  };
  const numeric = new Set(['address', 'factory', 'state', 'report']);
  let sortColumn = -1;
  let sortDescending = false;

  function sortRows() {
    if (!table || sortColumn < 0) return;
    const key = table.tHead.rows[0].cells[sortColumn].dataset.col;
    const tbody = table.tBodies[0];
    const rows = Array.from(tbody.rows);
    const collator = new Intl.Collator(document.documentElement.lang, { numeric: true });
    rows.sort((a, b) => {
      const x = cellValue(a, sortColumn, key), y = cellValue(b, sortColumn, key);
      let order = numeric.has(key) ? Number(x) - Number(y) : collator.compare(x, y);
      if (key === 'report') order = -order;
      return sortDescending ? -order : order;
    });
    rows.forEach((r) => tbody.appendChild(r));
  }

  function applyFilter() {
    if (!table) return;
    const needle = (filterBox ? filterBox.value : '').trim().toLowerCase();
    let shown = 0;
    for (const row of table.tBodies[0].rows) {
      const visible = !needle || row.textContent.toLowerCase().includes(needle);
      row.hidden = !visible;
      if (visible) shown++;
    }
    const label = document.getElementById('shown');
    if (label) label.textContent = fill(T.shownOf, shown, table.tBodies[0].rows.length);
  }

  function recount() {
    if (!table) return;
    const counts = [0, 0, 0, 0, 0, 0, 0];
    const rows = table.tBodies[0].rows;
    for (const row of rows) counts[stateOf(row.cells[4])]++;
    document.querySelectorAll('#counts li').forEach((li) => {
      li.querySelector('b').textContent = counts[Number(li.dataset.state)] || 0;
    });
    const online = document.getElementById('online');
    if (online) online.textContent = fill(T.onlineOf, counts[4], rows.length);
  }

  // A table cell is "s<state>" with the name; the device page's badge keeps a dot and a name.
  function setState(cell, state) {
    if (cell.tagName === 'TD') {
      cell.className = 's' + state;
      cell.textContent = T.state(state);
      return;
    }
    cell.className = cell.className.replace(/\bst-\d\b/, 'st-' + state);
    cell.dataset.v = String(state);
    cell.querySelector('.stn').textContent = T.state(state);
  }

  function updateRow(row) {
    if (!table) return;
    const tr = document.getElementById('d-' + row.id);
    if (!tr) return;
    setState(tr.cells[4], row.state);
    if (row.address) tr.cells[2].textContent = row.address;
    const seconds = Math.floor(row.report / 1000);
    tr.cells[5].dataset.v = String(seconds);
    tr.cells[5].textContent = ageText(seconds);
    tr.cells[6].textContent = row.versions;
    tr.cells[7].textContent = T.mode(row.mode);
    recount();
    applyFilter();
  }

  if (table) {
    table.tHead.rows[0].querySelectorAll('th').forEach((th, index) => {
      th.querySelector('a').addEventListener('click', (event) => {
        event.preventDefault();
        sortDescending = sortColumn === index ? !sortDescending : false;
        sortColumn = index;
        table.tHead.querySelectorAll('th').forEach((h) => h.removeAttribute('aria-sort'));
        th.setAttribute('aria-sort', sortDescending ? 'descending' : 'ascending');
        sortRows();
        const url = new URL(location.href);
        url.searchParams.set('sort', th.dataset.col);
        url.searchParams.set('dir', sortDescending ? 'desc' : 'asc');
        history.replaceState(null, '', url);
      });
      if (th.hasAttribute('aria-sort')) {
        sortColumn = index;
        sortDescending = th.getAttribute('aria-sort') === 'descending';
      }
    });
    if (filterBox) filterBox.addEventListener('input', applyFilter);
  }

  // --- the device page -------------------------------------------------------------------
  const logPerPage = 100;

  function addLogLine(line) {
    const logList = document.getElementById('log');
    if (!logList || body.dataset.logPage !== '1') return;
    const li = document.createElement('li');
    const code = line.charAt(0);
    li.className = 'lv lv-' + ('DEIMW'.includes(code) && code ? code : 'X');
    let text = line.slice(1);
    const stamp = /^\d\d\.\d\d\.\d\d \d\d:\d\d:\d\d\.\d\d\d /.exec(text);
    const ts = document.createElement('span');
    ts.className = 'ts';
    if (stamp) {
      ts.textContent = stamp[0].trimEnd();
      text = text.slice(stamp[0].length);
    }
    li.append(ts, ' ' + text);
    logList.prepend(li);
    while (logList.children.length > logPerPage) logList.lastElementChild.remove();
    const empty = document.querySelector('.log .empty');
    if (empty) empty.remove();
  }

  // --- catching up: the page as the server renders it now -------------------------------
  let refreshing = false;
  let refreshAgain = false;
  async function refresh(ids) {
    if (refreshing) { refreshAgain = true; return; }
    refreshing = true;
    try {
      const response = await fetch(location.href, { credentials: 'same-origin', cache: 'no-store' });
      if (response.ok) {
        const fresh = new DOMParser().parseFromString(await response.text(), 'text/html');
        for (const id of ids) {
          const now = document.getElementById(id), next = fresh.getElementById(id);
          if (now && next) now.replaceWith(document.adoptNode(next));
        }
      }
    } catch (e) {
      // The stream's own error handler tells the user; the next reconnect tries again.
    } finally {
      refreshing = false;
      if (refreshAgain) { refreshAgain = false; refresh(ids); }
    }
  }
  const pageParts = body.dataset.page === 'fleet' ? ['rows', 'counts', 'online']
    : ['state', 'live', 'log'];
  function catchUp() {
    refresh(pageParts).then(() => {
      if (body.dataset.page === 'fleet') {
        sortRows();
        applyFilter();
      }
    });
  }
  // Lines and states arrive as events; the parameters and commands follow the state.
  let liveTimer = 0;
  function refreshLiveSoon() {
    if (liveTimer) return;
    liveTimer = setTimeout(() => { liveTimer = 0; refresh(['live']); }, 300);
  }

  // --- the stream --------------------------------------------------------------------------
  const lost = document.getElementById('lost');
  if (body.dataset.stream && window.EventSource) {
    let wasLost = false;
    const connect = () => {
      const stream = new EventSource(body.dataset.stream);
      stream.addEventListener('open', () => {
        lost.hidden = true;
        if (wasLost) { wasLost = false; catchUp(); }
      });
      stream.addEventListener('error', () => {
        lost.hidden = false;
        wasLost = true;
        // A server that went away for good closes the stream; keep trying, as the browser
        // does for a stream that is only interrupted.
        if (stream.readyState === EventSource.CLOSED) {
          setTimeout(connect, 1000);
        }
      });
      stream.addEventListener('row', (event) => {
        const row = JSON.parse(event.data);
        if (body.dataset.page === 'fleet') {
          updateRow(row);
        } else {
          const badge = document.getElementById('state');
          if (badge) setState(badge, row.state);
          refreshLiveSoon();
        }
      });
      stream.addEventListener('reports', (event) => {
        if (!table) return;
        for (const [id, ms] of Object.entries(JSON.parse(event.data))) {
          const tr = document.getElementById('d-' + id);
          if (tr) tr.cells[5].dataset.v = String(Math.floor(ms / 1000));
        }
      });
      stream.addEventListener('log', (event) => addLogLine(JSON.parse(event.data).line));
    };
    connect();
  }

  // Ages move on between reports.
  if (table) {
    setInterval(() => {
      for (const row of table.tBodies[0].rows) {
        row.cells[5].textContent = ageText(Number(row.cells[5].dataset.v));
      }
    }, 1000);
  }
})();
