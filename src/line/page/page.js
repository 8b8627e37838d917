// The line page. Every text that comes from the record is put into the page as text
// (textContent), never as markup; tile colours are used only when they are plain "#rrggbb".
'use strict';

const TEXTS = {
  'en': {
    title: 'Production line', stations: 'Stations now', yield: 'Yield', failures: 'Failures',
    units: 'Units', serial: 'Serial number', find: 'Find', zone: 'Times in {0}',
    station: 'Station', heard: 'Last heard', stale: 'not heard from', succeeded: 'Successful',
    failed: 'Failed', total: 'Total', noPanels: 'No station publishes its panel to this record yet.',
    goodPerHour: 'Good units per hour', hour: 'Hour', jobs: 'Jobs', good: 'Good',
    stopped: 'Stopped', unfinished: 'Unfinished', yieldPct: 'Yield', unitsCount: 'Units',
    firstPassGood: 'Good first time', fpy: 'First-pass yield',
    perStation: 'Per station', pareto: 'Failing steps', step: 'Step', count: 'Failures',
    cumulative: 'Cumulative', reasons: 'Reasons', bySlot: 'Failures per slot',
    slot: 'Slot', faults: 'Likely fixture faults (a slot failing far more than its station\'s others):',
    noFaults: 'No slot fails far more than its station\'s others.', others: 'others',
    history: 'Jobs of this unit', started: 'Started', ended: 'Ended', result: 'Result',
    port: 'Port', stage: 'Stage', crc: 'Firmware CRC', tool: 'Tool version', cycle: 'Cycle',
    scope: 'Ledger', low: 'Lowest', high: 'Highest', ranges: 'Serial numbers used per cycle',
    neverFinished: 'Rows started and never finished', shown: '{0} shown of {1}',
    none: 'None.', noJobs: 'No job of this serial number in the record.',
    badSerial: 'Not a serial number: 1 to 8 hexadecimal digits, e.g. 1A2B.',
    unreadable: 'The record cannot be read: {0}', success: 'success', failedResult: 'failed',
    stoppedResult: 'stopped', running: 'not finished', normal: 'normal', erase: 'erase',
    noFailures: 'No failed job in this day.', noReason: '(no reason kept)', day: 'Day',
    firstPassNote: 'A unit is a serial number; its first job is its earliest finished one.',
  },
  'zh-CN': {
    title: '生产线', stations: '工位现状', yield: '良率', failures: '失败', units: '产品',
    serial: '序列号', find: '查找', zone: '时间为 {0}', station: '工位', heard: '最后联络',
    stale: '失去联络', succeeded: '成功', failed: '失败', total: '总数',
    noPanels: '尚无工位向此记录发布面板。', goodPerHour: '每小时良品数', hour: '小时',
    jobs: '作业', good: '良品', stopped: '停止', unfinished: '未完成', yieldPct: '良率',
    unitsCount: '产品数', firstPassGood: '一次成功', fpy: '直通率', perStation: '按工位',
    pareto: '失败步骤', step: '步骤', count: '失败数', cumulative: '累计', reasons: '原因',
    bySlot: '按槽位失败', slot: '槽位', faults: '疑似治具故障（槽位失败远多于同工位其他槽位）：',
    noFaults: '没有槽位的失败远多于同工位其他槽位。', others: '其他',
    history: '此产品的作业', started: '开始', ended: '结束', result: '结果', port: '端口',
    stage: '阶段', crc: '固件 CRC', tool: '工具版本', cycle: '循环', scope: '账本',
    low: '最小', high: '最大', ranges: '每个循环使用的序列号', neverFinished: '已开始但从未完成的记录',
    shown: '显示 {0} / {1}', none: '无。', noJobs: '记录中没有此序列号的作业。',
    badSerial: '不是序列号：1 到 8 位十六进制数字，例如 1A2B。', unreadable: '无法读取记录：{0}',
    success: '成功', failedResult: '失败', stoppedResult: '停止', running: '未完成',
    normal: '正常', erase: '擦除', noFailures: '当天没有失败的作业。', noReason: '（未记录原因）',
    day: '日期', firstPassNote: '一个产品即一个序列号；其首次作业为最早完成的作业。',
  },
  'zh-TW': {
    title: '生產線', stations: '工位現況', yield: '良率', failures: '失敗', units: '產品',
    serial: '序號', find: '查找', zone: '時間為 {0}', station: '工位', heard: '最後聯絡',
    stale: '失去聯絡', succeeded: '成功', failed: '失敗', total: '總數',
    noPanels: '尚無工位向此記錄發佈面板。', goodPerHour: '每小時良品數', hour: '小時',
    jobs: '作業', good: '良品', stopped: '停止', unfinished: '未完成', yieldPct: '良率',
    unitsCount: '產品數', firstPassGood: '一次成功', fpy: '直通率', perStation: '依工位',
    pareto: '失敗步驟', step: '步驟', count: '失敗數', cumulative: '累計', reasons: '原因',
    bySlot: '依槽位失敗', slot: '槽位', faults: '疑似治具故障（槽位失敗遠多於同工位其他槽位）：',
    noFaults: '沒有槽位的失敗遠多於同工位其他槽位。', others: '其他',
    history: '此產品的作業', started: '開始', ended: '結束', result: '結果', port: '連接埠',
    stage: '階段', crc: '韌體 CRC', tool: '工具版本', cycle: '循環', scope: '帳本',
    low: '最小', high: '最大', ranges: '每個循環使用的序號', neverFinished: '已開始但從未完成的記錄',
    shown: '顯示 {0} / {1}', none: '無。', noJobs: '記錄中沒有此序號的作業。',
    badSerial: '不是序號：1 到 8 位十六進位數字，例如 1A2B。', unreadable: '無法讀取記錄：{0}',
    success: '成功', failedResult: '失敗', stoppedResult: '停止', running: '未完成',
    normal: '正常', erase: '擦除', noFailures: '當天沒有失敗的作業。', noReason: '（未記錄原因）',
    day: '日期', firstPassNote: '一個產品即一個序號；其首次作業為最早完成的作業。',
  },
};

const state = { lang: 'en', view: 'stations', params: new URLSearchParams(), charts: [], pending: [] };

function t(key, ...args) {
  let text = (TEXTS[state.lang] && TEXTS[state.lang][key]) || TEXTS.en[key] || key;
  args.forEach((arg, i) => { text = text.replace('{' + i + '}', String(arg)); });
  return text;
}

// Elements are made here and filled with text only.
function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs || {})) {
    if (name === 'class') node.className = value;
    else node.setAttribute(name, String(value));
  }
  for (const child of children) {
    if (child === null || child === undefined) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

function pad(n) { return String(n).padStart(2, '0'); }

// The viewer's own zone: the record holds UTC milliseconds.
function localTime(ms) {
  if (ms === null || ms === undefined) return '';
  const d = new Date(ms);
  return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()) + ' ' +
    pad(d.getHours()) + ':' + pad(d.getMinutes()) + ':' + pad(d.getSeconds());
}

function localDay(date) {
  return date.getFullYear() + '-' + pad(date.getMonth() + 1) + '-' + pad(date.getDate());
}

function permille(value) { return (Math.floor(value / 10)) + '.' + (value % 10) + '%'; }

function hex(value, digits) {
  return (value >>> 0).toString(16).toUpperCase().padStart(digits, '0');
}

function fig(key, value, extraClass) {
  return el('td', { 'data-fig': key, class: extraClass || '' }, value);
}

function table(headers, rows) {
  const head = el('tr', null, ...headers.map(h => el('th', { class: h.text ? 'text' : '' }, h.label)));
  return el('div', { class: 'scroll' }, el('table', null, el('thead', null, head),
    el('tbody', null, ...rows)));
}

async function api(path) {
  const response = await fetch(path, { credentials: 'same-origin', cache: 'no-store' });
  let body = null;
  try { body = await response.json(); } catch (e) { body = null; }
  if (!response.ok) {
    const reason = body && body.error ? body.error : response.status + ' ' + response.statusText;
    const error = new Error(reason);
    error.status = response.status;
    throw error;
  }
  return body;
}

function showError(text) {
  const box = document.getElementById('error');
  box.textContent = text;
  box.hidden = !text;
}

function dayRange() {
  const text = state.params.get('day');
  let date = new Date();
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text || '');
  if (match) date = new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]));
  const from = new Date(date.getFullYear(), date.getMonth(), date.getDate());
  const to = new Date(date.getFullYear(), date.getMonth(), date.getDate() + 1);
  return { day: localDay(from), from: from.getTime(), to: to.getTime() };
}

function dropCharts() {
  state.charts.forEach(chart => chart.destroy());
  state.charts = [];
}

// Made once the view is in the page: a canvas outside it has no size to draw at.
function chart(canvas, config) {
  state.pending.push({ canvas, config });
}

function drawCharts() {
  const pending = state.pending;
  state.pending = [];
  if (typeof Chart === 'undefined') return;  // the page works without its plots
  for (const { canvas, config } of pending) {
    if (!canvas.isConnected) continue;  // drawn for a view that was left meanwhile
    config.options = Object.assign({ animation: false, responsive: true,
      maintainAspectRatio: false }, config.options || {});
    state.charts.push(new Chart(canvas, config));
  }
}

const PALETTE = ['#1f77b4', '#ff7f0e', '#2ca02c', '#d62728', '#9467bd', '#8c564b', '#e377c2',
  '#7f7f7f', '#bcbd22', '#17becf'];

function resultText(result) {
  return { success: t('success'), failed: t('failedResult'), stopped: t('stoppedResult') }[result] ||
    t('running');
}

// --- views -------------------------------------------------------------------------------

async function viewStations(main) {
  const data = await api('/api/stations');
  main.append(el('h2', null, t('stations')));
  if (!data.stations.length) {
    main.append(el('p', { class: 'note' }, t('noPanels')));
    return;
  }
  const grid = el('div', { class: 'stations' });
  data.stations.forEach((station, i) => {
    const card = el('section', { class: 'station' + (station.stale ? ' stale' : ''),
      'data-station': i });
    card.append(el('h3', { 'data-fig': 'station:' + i + ':name' }, station.station,
      station.stale ? el('span', { class: 'badge', 'data-fig': 'station:' + i + ':stale' },
        t('stale')) : null));
    card.append(el('div', { class: 'meta' },
      t('heard') + ': ', el('span', { 'data-fig': 'station:' + i + ':heard' },
        localTime(station.heard_at_ms)), ' · ',
      t('total') + ' ', el('b', { 'data-fig': 'station:' + i + ':total' }, station.total ?? ''),
      ' · ' + t('succeeded') + ' ', el('b', { 'data-fig': 'station:' + i + ':succeeded' },
        station.succeeded ?? ''),
      ' · ' + t('failed') + ' ', el('b', { 'data-fig': 'station:' + i + ':failed' },
        station.failed ?? '')));
    const tiles = el('div', { class: 'tiles' });
    for (let slot = 1; slot <= 16; ++slot) {
      const tile = station.tiles.find(x => x.slot === slot);
      const node = el('div', { class: 'tile', 'data-fig': 'tile:' + i + ':' + slot },
        el('b', null, tile ? tile.line1 : ''), el('span', null, tile ? tile.line2 : ''));
      if (tile && /^#[0-9a-fA-F]{6}$/.test(tile.colour)) node.style.backgroundColor = tile.colour;
      node.title = t('slot') + ' ' + slot;
      tiles.append(node);
    }
    card.append(tiles);
    grid.append(card);
  });
  main.append(grid);
}

async function viewYield(main) {
  const range = dayRange();
  const data = await api('/api/yield?from=' + range.from + '&to=' + range.to);
  const stations = data.stations.map(s => s.station);
  for (const row of data.hours) if (!stations.includes(row.station)) stations.push(row.station);
  const hours = [];
  for (let at = Math.floor(range.from / 3600000) * 3600000; at < range.to; at += 3600000) {
    hours.push(at);
  }
  const good = new Map(data.hours.map(r => [r.station + '\u0000' + r.hour_ms, r.good]));

  main.append(el('h2', null, t('goodPerHour')));
  const canvas = el('canvas');
  main.append(el('div', { class: 'chart' }, canvas));
  chart(canvas, {
    type: 'bar',
    data: {
      labels: hours.map(h => localTime(h).slice(11, 16)),
      datasets: stations.map((s, i) => ({ label: s, backgroundColor: PALETTE[i % PALETTE.length],
        data: hours.map(h => good.get(s + '\u0000' + h) || 0) })),
    },
    options: { scales: { x: { stacked: true }, y: { stacked: true, beginAtZero: true } } },
  });

  main.append(el('h2', null, t('perStation')));
  main.append(el('p', { class: 'note' }, t('firstPassNote')));
  main.append(table([{ label: t('station'), text: true }, { label: t('jobs') }, { label: t('good') },
    { label: t('failed') }, { label: t('stopped') }, { label: t('unfinished') },
    { label: t('yieldPct') }, { label: t('unitsCount') }, { label: t('firstPassGood') },
    { label: t('fpy') }],
  data.stations.map((s, i) => el('tr', null,
    el('td', { class: 'text', 'data-fig': 'yield:' + i + ':station' }, s.station),
    fig('yield:' + i + ':jobs', s.jobs), fig('yield:' + i + ':good', s.good),
    fig('yield:' + i + ':failed', s.failed), fig('yield:' + i + ':stopped', s.stopped),
    fig('yield:' + i + ':unfinished', s.unfinished),
    fig('yield:' + i + ':yield', permille(s.yield_permille)),
    fig('yield:' + i + ':units', s.units), fig('yield:' + i + ':first_pass_good', s.first_pass_good),
    fig('yield:' + i + ':fpy', permille(s.first_pass_permille))))));

  main.append(el('h2', null, t('goodPerHour')));
  main.append(table([{ label: t('hour'), text: true }, ...stations.map(s => ({ label: s }))],
    hours.map((h, hi) => el('tr', null, el('td', { class: 'text', 'data-fig': 'hour:' + hi },
      localTime(h).slice(0, 16)),
    ...stations.map((s, si) => fig('good:' + si + ':' + hi, good.get(s + '\u0000' + h) || 0))))));
}

async function viewFailures(main) {
  const range = dayRange();
  const data = await api('/api/failures?from=' + range.from + '&to=' + range.to);
  // The likely fixture faults first: the one finding of this view that calls for a hand.
  const stations = [...new Set(data.slots.map(s => s.station))];
  const flagged = data.slots.filter(s => s.flagged);
  if (flagged.length) {
    main.append(el('div', { class: 'faults' }, t('faults'), ...flagged.map(s =>
      el('div', { 'data-fault': stations.indexOf(s.station) + ':' + s.slot },
        s.station + ' · ' + t('slot') + ' ' + s.slot + ': ' + permille(s.rate_permille) + ' (' +
        t('others') + ' ' + permille(s.others_rate_permille) + ')'))));
  } else {
    main.append(el('p', { class: 'note' }, t('noFaults')));
  }
  main.append(el('h2', null, t('pareto')));
  if (!data.steps.length) main.append(el('p', { class: 'note' }, t('noFailures')));
  else {
    const canvas = el('canvas');
    main.append(el('div', { class: 'chart' }, canvas));
    chart(canvas, {
      data: {
        labels: data.steps.map(s => s.step || '?'),
        datasets: [
          { type: 'bar', label: t('count'), data: data.steps.map(s => s.count),
            backgroundColor: '#d62728', yAxisID: 'y' },
          { type: 'line', label: t('cumulative'), data: data.steps.map(s => s.cumulative_permille / 10),
            borderColor: '#263445', yAxisID: 'p' },
        ],
      },
      options: { scales: { y: { beginAtZero: true }, p: { position: 'right', min: 0, max: 100 } } },
    });
    main.append(table([{ label: t('step'), text: true }, { label: t('count') },
      { label: t('cumulative') }, { label: t('reasons'), text: true }],
    data.steps.map((s, i) => el('tr', null,
      el('td', { class: 'text', 'data-fig': 'step:' + i + ':name' }, s.step),
      fig('step:' + i + ':count', s.count), fig('step:' + i + ':cumulative', permille(s.cumulative_permille)),
      el('td', { class: 'text' }, ...s.reasons.map((r, ri) => el('div', null,
        el('span', { 'data-fig': 'reason:' + i + ':' + ri + ':name' }, r.reason || t('noReason')), ': ',
        el('span', { 'data-fig': 'reason:' + i + ':' + ri + ':count' }, r.count))))))));
  }

  main.append(el('h2', null, t('bySlot')));
  const headers = [{ label: t('station'), text: true }];
  for (let slot = 1; slot <= 16; ++slot) headers.push({ label: String(slot) });
  main.append(table(headers, stations.map((station, si) => {
    const cells = [el('td', { class: 'text', 'data-fig': 'slots:' + si + ':station' }, station)];
    for (let slot = 1; slot <= 16; ++slot) {
      const s = data.slots.find(x => x.station === station && x.slot === slot);
      if (!s) { cells.push(el('td')); continue; }
      const cell = fig('slot:' + si + ':' + slot, s.failed + '/' + s.jobs, s.flagged ? 'flagged' : '');
      cell.title = permille(s.rate_permille);
      if (s.flagged) cell.setAttribute('data-flagged', '1');
      cells.push(cell);
    }
    return el('tr', null, ...cells);
  })));
}

async function viewUnits(main) {
  const serial = state.params.get('serial') || '';
  document.getElementById('serial').value = serial;
  if (serial) {
    main.append(el('h2', null, t('history')));
    try {
      const data = await api('/api/units?serial=' + encodeURIComponent(serial));
      if (!data.jobs.length) main.append(el('p', { class: 'note', 'data-fig': 'unit:none' }, t('noJobs')));
      else {
        main.append(table([{ label: t('station'), text: true }, { label: t('slot') },
          { label: t('port'), text: true }, { label: t('started'), text: true },
          { label: t('ended'), text: true }, { label: t('stage'), text: true },
          { label: t('result'), text: true }, { label: t('step'), text: true },
          { label: t('serial') }, { label: t('crc') }, { label: t('tool'), text: true }],
        data.jobs.map((j, i) => el('tr', { 'data-job': j.id },
          el('td', { class: 'text', 'data-fig': 'job:' + i + ':station' }, j.station),
          fig('job:' + i + ':slot', j.slot), el('td', { class: 'text', 'data-fig': 'job:' + i + ':port' }, j.port),
          el('td', { class: 'text', 'data-fig': 'job:' + i + ':started' }, localTime(j.started_at_ms)),
          el('td', { class: 'text', 'data-fig': 'job:' + i + ':ended' }, localTime(j.ended_at_ms)),
          el('td', { class: 'text' }, t(j.stage)),
          el('td', { class: 'text', 'data-fig': 'job:' + i + ':result' }, resultText(j.result)),
          el('td', { class: 'text', 'data-fig': 'job:' + i + ':step' }, j.fail_step),
          fig('job:' + i + ':serial', j.serial_number === null ? '' : hex(j.serial_number, 4)),
          fig('job:' + i + ':crc', hex(j.firmware_crc32, 8)),
          el('td', { class: 'text', 'data-fig': 'job:' + i + ':tool' }, j.tool_version)))));
      }
    } catch (error) {
      if (error.status === 400) main.append(el('p', { class: 'note', 'data-fig': 'unit:bad' }, t('badSerial')));
      else throw error;
    }
  }
  const [cycles, unfinished] = await Promise.all([api('/api/cycles'), api('/api/unfinished')]);
  main.append(el('h2', null, t('ranges')));
  main.append(table([{ label: t('scope'), text: true }, { label: t('cycle') }, { label: t('low') },
    { label: t('high') }],
  cycles.cycles.map((c, i) => el('tr', null, el('td', { class: 'text', 'data-fig': 'cycle:' + i + ':scope' }, c.scope),
    fig('cycle:' + i + ':cycle', c.cycle), fig('cycle:' + i + ':low', hex(c.low, 4)),
    fig('cycle:' + i + ':high', hex(c.high, 4))))));
  main.append(el('h2', null, t('neverFinished')));
  main.append(el('p', { class: 'note', 'data-fig': 'unfinished:count' },
    t('shown', unfinished.rows.length, unfinished.count)));
  main.append(table([{ label: t('station'), text: true }, { label: t('slot') },
    { label: t('port'), text: true }, { label: t('started'), text: true }, { label: t('stage'), text: true },
    { label: t('serial') }, { label: t('crc') }, { label: t('tool'), text: true }],
  unfinished.rows.map((r, i) => el('tr', { 'data-row': r.id },
    el('td', { class: 'text', 'data-fig': 'open:' + i + ':station' }, r.station), fig('open:' + i + ':slot', r.slot),
    el('td', { class: 'text' }, r.port), el('td', { class: 'text', 'data-fig': 'open:' + i + ':started' }, localTime(r.started_at_ms)),
    el('td', { class: 'text' }, t(r.stage)),
    fig('open:' + i + ':serial', r.serial_number === null ? '' : hex(r.serial_number, 4)),
    fig('open:' + i + ':crc', hex(r.firmware_crc32, 8)), el('td', { class: 'text' }, r.tool_version)))));
}

const VIEWS = { stations: viewStations, yield: viewYield, failures: viewFailures, units: viewUnits };

// --- frame -------------------------------------------------------------------------------

function readHash() {
  const hash = location.hash.replace(/^#/, '');
  const at = hash.indexOf('?');
  const view = at < 0 ? hash : hash.slice(0, at);
  state.view = Object.prototype.hasOwnProperty.call(VIEWS, view) ? view : 'stations';
  state.params = new URLSearchParams(at < 0 ? '' : hash.slice(at + 1));
  const lang = state.params.get('lang');
  if (lang && TEXTS[lang]) {
    state.lang = lang;
    try { localStorage.setItem('mptool-line-lang', lang); } catch (e) { /* private mode */ }
  }
}

function applyTexts() {
  document.documentElement.lang = state.lang;
  document.title = 'mptool · ' + t('title');
  for (const node of document.querySelectorAll('[data-t]')) node.textContent = t(node.dataset.t);
  for (const button of document.querySelectorAll('#languages button')) {
    button.classList.toggle('active', button.dataset.lang === state.lang);
  }
  for (const link of document.querySelectorAll('#views a')) {
    link.classList.toggle('active', link.dataset.view === state.view);
  }
  document.getElementById('zone').textContent =
    t('zone', Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC');
  const byDay = state.view === 'yield' || state.view === 'failures';
  document.getElementById('day-picker').hidden = !byDay;
  document.getElementById('search').hidden = state.view !== 'units';
  if (byDay) document.getElementById('day').value = dayRange().day;
}

let renderCount = 0;
async function render() {
  const mine = ++renderCount;
  state.pending = [];
  applyTexts();
  const main = document.createElement('main');
  main.id = 'main';
  try {
    await VIEWS[state.view](main);
    if (mine !== renderCount) return;  // a newer view was asked for meanwhile
    showError('');
  } catch (error) {
    if (mine !== renderCount) return;
    showError(t('unreadable', error.message));
  }
  dropCharts();
  document.getElementById('main').replaceWith(main);
  drawCharts();
  document.body.dataset.ready = state.view;
}

function setHash(view, params) {
  const query = params.toString();
  location.hash = view + (query ? '?' + query : '');
}

function start() {
  try {
    const saved = localStorage.getItem('mptool-line-lang');
    if (saved && TEXTS[saved]) state.lang = saved;
    else if ((navigator.language || '').startsWith('zh')) {
      state.lang = /TW|HK|MO|Hant/i.test(navigator.language) ? 'zh-TW' : 'zh-CN';
    }
  } catch (e) { /* no storage */ }
  readHash();
  for (const button of document.querySelectorAll('#languages button')) {
    button.addEventListener('click', () => {
      state.lang = button.dataset.lang;
      try { localStorage.setItem('mptool-line-lang', state.lang); } catch (e) { /* none */ }
      state.params.delete('lang');
      render();
    });
  }
  const moveDay = (days) => {
    const range = dayRange();
    const d = new Date(range.from);
    state.params.set('day', localDay(new Date(d.getFullYear(), d.getMonth(), d.getDate() + days)));
    setHash(state.view, state.params);
  };
  document.getElementById('day-back').addEventListener('click', () => moveDay(-1));
  document.getElementById('day-next').addEventListener('click', () => moveDay(1));
  document.getElementById('day').addEventListener('change', (event) => {
    if (!event.target.value) return;
    state.params.set('day', event.target.value);
    setHash(state.view, state.params);
  });
  document.getElementById('search').addEventListener('submit', (event) => {
    event.preventDefault();
    setHash('units', new URLSearchParams({ serial: document.getElementById('serial').value.trim() }));
  });
  window.addEventListener('hashchange', () => { readHash(); render(); });
  // Only the live panels change by themselves.
  setInterval(() => { if (state.view === 'stations') render(); }, 5000);
  render();
}

start();
