'use strict';
// The operator's dashboard: polls the JSON API every two seconds and redraws the figures and
// tables. Everything shown is set as text, never parsed as HTML: file names are outside input.

// The page in English or Chinese: the browser's languages choose, and the switch in the
// header is remembered. Where the window has a text for the same thing, its Chinese words.
const ZH = {
  'Uptime': '运行时间', 'HTTP server': 'HTTP 服务器', 'BitTorrent port': 'BitTorrent 端口',
  'Seeding': '做种中', 'Peers': '节点数', 'HTTP connections': 'HTTP 连接', 'Upload': '上传速率',
  'Sent': '总上传', 'Download': '下载速率', 'Received': '总下载', 'Hashing': '发布中',
  'Published directories': '已发布目录列表', 'Publish': '发布', 'Export by time range': '按时间范围导出',
  'From': '开始时间：', 'To': '结束时间：', 'Directory': '目录', 'Files': '文件', 'Published': '已发布',
  'To publish': '待发布', 'Failed': '失败', 'Watch': '监视', 'Actions': '操作',
  'watching': '监视中', 'polling every %1 s': '每 %1 秒轮询', 'unavailable': '不可用', 'off': '关闭',
  '%1 changes waiting': '%1 项变更待处理', 'Last compared with the disk: %1': '上次与磁盘比较：%1',
  'not compared with the disk yet': '尚未与磁盘比较', 'Rescan': '更新', 'Remove': '删除',
  'Export:': '导出：', 'All directories': '全部目录', '— all directories': '— 全部目录',
  'State': '状态', 'File': '文件名', 'Size': '大小', 'Publish time': '发布时间', 'Links': '链接',
  'Transfers': '正在传输的文件', 'Progress': '进度', 'Down': '下载速度', 'Up': '上传速度',
  'Seeds': '种子数', 'Current requests': '用户请求文件', 'Connected peers': '在线用户',
  'Address': 'IP', 'Country': '国家', 'Connection': '连接类型', 'Client': '客户端',
  'Downloaded': '已下载', 'Uploaded': '已上传', 'Settings': '选项', 'Apply': '应用',
  'HTTP port': 'TCP 端口：', 'Links use': '链接地址', 'Use IP Address': '使用 IP 地址：',
  'Use Domain': '使用域名：', 'IP address': 'IP 地址', 'Domain': '域名',
  'Public link base': '公共链接地址', 'empty: links name this server': '留空：链接指向本服务器',
  'Single file upload limit': '单文件上传限制', 'Single file connections limit': '单文件连接数限制',
  'Single file source limit': '单文件源数限制', 'KB/S (0-1024), 0 without limit': 'KB/S（0-1024），0 为不限制',
  'Count (0-255)': '个（0-255）', '1–65535; a new port restarts the HTTP server': '1–65535；新端口会重启 HTTP 服务器',
  'Start HTTP service': '启动服务', 'Stop HTTP service': '停止服务', 'Copy http': '复制 HTTP 链接',
  'Copy magnet': '复制磁力链接', 'Copy vexo': '复制 VEXO 链接', 'live': '在线', 'server unreachable': '服务器无应答',
  'connecting…': '连接中…', '‹ Previous': '‹ 上一页', 'Next ›': '下一页 ›',
  'Nothing is published yet.': '尚未发布任何目录。', 'No files.': '没有文件。',
  'No torrents in the session.': '没有种子。', 'Nobody is being served right now.': '当前没有用户请求。',
  'No peers connected.': '没有在线用户。', 'nothing': '无', 'stopped': '已停止', 'Saved': '已保存',
  'published': '已发布', 'waiting': '待发布', 'hashing': '发布中...', 'failed': '发布失败！',
  'seeding': '做种中', 'checking': '检查中', 'downloading': '下载中', 'finished': '已完成', 'paused': '已暂停',
  'Filter by path': '按路径筛选', 'Filter by address, file or client': '按地址、文件或客户端筛选',
  'HTTP service started': '服务已启动', 'HTTP service stopped': '服务已停止', 'Refused': '已拒绝',
  'Copied: ': '已复制：', ' waiting': ' 个待发布', 'version ': '版本 ', ' of ': ' / ',
  'Page %1 of %2 (%3–%4 of %5)': '第 %1 / %2 页（%3–%4，共 %5）',
  'Stop the HTTP service? Players lose their downloads.': '停止服务？播放器的下载会中断。',
  'Stop publishing %1? Its files stay on disk.': '删除已发布目录 %1？文件仍留在磁盘上。',
  'IP format error': 'IP 地址格式错误', 'Domain Name format error': '域名格式错误',
  'Not signed in: open the dashboard address that "vexo-source-server --status" prints.':
    '未登录：请打开 "vexo-source-server --status" 打印的仪表板地址。',
  'Language': '语言', '%1 files waiting, %2 to go, %3 left': '待发布文件：%1，剩余 %2，约需 %3', 'Upload, last 10 minutes': '上传速率（最近 10 分钟）', 'peak %1': '峰值 %1', 'Dark': '深色', 'Light': '浅色',
  'Figures as of %1: the server does not answer.': '数据停留在 %1：服务器无应答。',
};
// The beginnings of the server's refusals the page shows, and theirs in Chinese.
const ZH_ERRORS = [
  ['Not a directory: ', '不是目录：'], ['Already published: ', '已发布：'], ['Already published', '已发布'],
  ['Not published: ', '未发布：'], ['Not an absolute path: ', '不是绝对路径：'], ['Not a time: ', '不是时间：'],
  ['No such setting: ', '没有这个设置：'], ['Link base format error: ', '链接地址格式错误：'], ['Sort by one of: ', '可排序的列：'],
  ['The published directories are still loading; try again soon', '已发布目录仍在加载，请稍后再试'],
];
const LANGUAGE_KEY = 'vexo.language';
let language = localStorage.getItem(LANGUAGE_KEY)
  || ((navigator.languages || [navigator.language]).find((l) => /^(zh|en)/i.test(l)) || 'en').slice(0, 2).toLowerCase();

function t(text, ...values) {
  let result = language === 'zh' && ZH[text] !== undefined ? ZH[text] : text;
  values.forEach((value, at) => { result = result.split(`%${at + 1}`).join(String(value)); });
  return result;
}

function tError(text) {
  if (language !== 'zh' || !text) return text;
  if (ZH[text] !== undefined) return ZH[text];
  const range = /^(\w+) is a whole number from (\d+) to (\d+)$/.exec(text);
  if (range) return `${range[1]} 应为 ${range[2]} 到 ${range[3]} 之间的整数`;
  const known = ZH_ERRORS.find(([english]) => text.startsWith(english));
  return known ? known[1] + text.slice(known[0].length) : text;
}

// The page's own texts, as written in English, and where they are.
const staticTexts = [];

function collectStaticTexts() {
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const english = node.nodeValue.trim();
    const [before, after] = [/^\s*/.exec(node.nodeValue)[0], /\s*$/.exec(node.nodeValue)[0]];
    if (ZH[english] !== undefined) staticTexts.push({ node, english, before, after });
  }
  for (const element of document.querySelectorAll('[placeholder]')) {
    const english = element.getAttribute('placeholder');
    if (ZH[english] !== undefined) staticTexts.push({ element, english });
  }
}

function applyLanguage() {
  document.documentElement.lang = language === 'zh' ? 'zh-CN' : 'en';
  for (const { node, element, english, before, after } of staticTexts) {
    if (node) node.nodeValue = before + t(english) + after;
    else element.setAttribute('placeholder', t(english));
  }
  const toggle = document.getElementById('languageButton');
  toggle.textContent = language === 'zh' ? 'English' : '中文';
  applyTheme();
}

// Light or dark: the system's choice until the switch is used, then the switch's.
const THEME_KEY = 'vexo.theme';

function darkNow() {
  const chosen = localStorage.getItem(THEME_KEY);
  return chosen ? chosen === 'dark' : matchMedia('(prefers-color-scheme: dark)').matches;
}

function applyTheme() {
  const chosen = localStorage.getItem(THEME_KEY);
  if (chosen) document.documentElement.dataset.theme = chosen;
  else delete document.documentElement.dataset.theme;
  document.getElementById('themeButton').textContent = t(darkNow() ? 'Light' : 'Dark');
}

const REFRESH_MS = 2000;
const PAGE_SIZE = 50;

const view = {
  dir: '',                                   // the directory whose files are listed
  offsets: { files: 0, transfers: 0, requests: 0, peerTable: 0 },
  totals: { files: 0, transfers: 0, requests: 0, peerTable: 0 },
  // Sorted and filtered by the server, so that page N is of the whole sorted list.
  sorts: { files: null, transfers: null, requests: null, peerTable: null },
  filters: { files: '', transfers: '', requests: '', peerTable: '' },
};

function el(tag, attributes, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes || {})) {
    if (name === 'class') node.className = value;
    else if (name.startsWith('on')) node.addEventListener(name.slice(2), value);
    else node.setAttribute(name, value);
  }
  for (const child of children) {
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

function bytes(count) {
  const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];
  let value = Number(count) || 0;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) { value /= 1024; ++unit; }
  return unit === 0 ? `${value} B` : `${value.toFixed(1)} ${units[unit]}`;
}

const rate = (count) => `${bytes(count)}/s`;

function duration(seconds) {
  const days = Math.floor(seconds / 86400);
  const pad = (n) => String(n).padStart(2, '0');
  const time = `${pad(Math.floor(seconds / 3600) % 24)}:${pad(Math.floor(seconds / 60) % 60)}:${pad(seconds % 60)}`;
  return days > 0 ? `${days}d ${time}` : time;
}

// The token comes once, in the address's fragment (#token=…), which the browser sends to no
// server and puts in no Referer. It is kept for this tab and this origin only (port
// included) and leaves the address bar, the history and bookmarks at once. No cookie: a
// browser would send one to every server of this host, whatever its port.
const TOKEN_KEY = 'vexo.adminToken';
const NOT_SIGNED_IN = 'Not signed in: open the dashboard address that "vexo-source-server --status" prints.';

function takeTokenFromAddress() {
  if (!location.hash) return;
  const token = new URLSearchParams(location.hash.slice(1)).get('token');
  history.replaceState(null, '', location.pathname + location.search);
  if (token) sessionStorage.setItem(TOKEN_KEY, token);
}
takeTokenFromAddress();

async function authorisedFetch(path, options) {
  const token = sessionStorage.getItem(TOKEN_KEY);
  if (!token) throw new Error(NOT_SIGNED_IN);
  const headers = Object.assign({}, (options || {}).headers, { Authorization: `Bearer ${token}` });
  const response = await fetch(path, Object.assign({ cache: 'no-store' }, options,
    { credentials: 'omit', headers }));
  if (response.status === 401 || response.status === 403) throw new Error(NOT_SIGNED_IN);
  return response;
}

async function api(path, options) {
  const response = await authorisedFetch(path, options);
  const body = await response.json().catch(() => ({}));
  return { status: response.status, body };
}

// A download needs the token too, so it is fetched here and handed to the browser as a file.
async function download(path, fileName) {
  try {
    const response = await authorisedFetch(path);
    if (!response.ok) {
      const body = await response.json().catch(() => ({}));
      throw new Error(body.error || `Export failed (${response.status})`);
    }
    const url = URL.createObjectURL(await response.blob());
    const link = el('a', { href: url, download: fileName });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  } catch (error) {
    say(error.message, false);
  }
}

function setText(id, text) {
  document.getElementById(id).textContent = text;
}

function fillTable(id, rows, makeRow, emptyText) {
  const body = document.querySelector(`#${id} tbody`);
  const titles = Array.from(document.querySelectorAll(`#${id} thead th`), (th) => th.textContent);
  const fresh = rows.length ? rows.map(makeRow)
    : [el('tr', {}, el('td', { class: 'empty', colspan: titles.length }, emptyText))];
  // On a phone the rows stack, each cell under its column's title.
  for (const row of fresh) {
    Array.from(row.cells).forEach((cell, at) => { if (titles[at] && cell.colSpan === 1) cell.dataset.label = titles[at]; });
  }
  body.replaceChildren(...fresh);
}

// A path cut in the middle when it is too long for its cell, so that the file or folder name
// stays in sight; the whole path is its tooltip, and a tap shows it whole.
function pathText(path) {
  const text = String(path || '');
  const cut = text.lastIndexOf('/', text.length - 2) + 1;
  return el('span', { class: 'path', title: text, tabindex: '0',
    onclick: (event) => event.currentTarget.classList.toggle('whole') },
  el('span', { class: 'head' }, text.slice(0, cut)), el('span', { class: 'tail' }, text.slice(cut)));
}

function renderPager(table) {
  const nav = document.querySelector(`nav.pager[data-table="${table}"]`);
  const total = view.totals[table];
  const offset = view.offsets[table];
  if (total <= PAGE_SIZE) { nav.replaceChildren(); return; }
  const last = Math.min(total, offset + PAGE_SIZE);
  const move = (to) => () => { view.offsets[table] = to; refresh(); };
  const pages = Math.ceil(total / PAGE_SIZE);
  nav.replaceChildren(
    el('button', { type: 'button', onclick: move(Math.max(0, offset - PAGE_SIZE)), ...(offset === 0 ? { disabled: '' } : {}) }, t('‹ Previous')),
    el('span', { class: 'where' }, t('Page %1 of %2 (%3–%4 of %5)', Math.floor(offset / PAGE_SIZE) + 1, pages, offset + 1, last, total)),
    el('button', { type: 'button', onclick: move(offset + PAGE_SIZE), ...(last >= total ? { disabled: '' } : {}) }, t('Next ›')));
}

function renderStatus(status) {
  setText('version', `${t('version ')}${status.version}`);
  setText('uptime', duration(status.uptimeSeconds));
  const http = status.http;
  setText('http', http.running ? `${http.address}:${http.port}` : t('stopped'));
  setText('btport', status.bittorrent.port);
  setText('seeding', `${status.bittorrent.seeding}${t(' of ')}${status.bittorrent.torrents}`);
  setText('peers', status.bittorrent.peers);
  setText('connections', http.connections);
  setText('upload', `${rate(status.bittorrent.uploadRate)} BT, ${rate(http.uploadRate || 0)} HTTP`);
  setText('sent', `${bytes(status.bittorrent.uploadedBytes)} BT, ${bytes(http.sentBytes)} HTTP`);
  setText('download', rate(status.bittorrent.downloadRate));
  setText('received', bytes(status.bittorrent.downloadedBytes));
  const httpButton = document.getElementById('httpButton');
  httpButton.hidden = false;
  httpButton.textContent = t(http.running ? 'Stop HTTP service' : 'Start HTTP service');
  httpButton.dataset.running = http.running ? '1' : '';
  const progress = document.getElementById('hashingProgress');
  const queue = status.hashingQueue;
  setText('hashingQueue', queue ? t('%1 files waiting, %2 to go, %3 left', queue.waiting, bytes(queue.bytesLeft),
    queue.secondsLeft === null ? '–' : duration(queue.secondsLeft)) : '');
  if (status.hashing) {
    setText('hashing', `${status.hashing.file} (${status.hashing.percent}%)`);
    progress.hidden = false;
    progress.value = status.hashing.percent;
  } else {
    setText('hashing', status.toPublish > 0 ? `${status.toPublish}${t(' waiting')}` : t('nothing'));
    progress.hidden = true;
  }
  const known = status.directories.map((d) => d.path);
  if (view.dir && !known.includes(view.dir)) view.dir = '';
  fillTable('directories', status.directories, directoryRow, t('Nothing is published yet.'));
  setText('filesDir', view.dir ? `— ${view.dir}` : t('— all directories'));
  document.getElementById('allDirs').hidden = !view.dir;
}

// How a directory follows its disk, the changes waiting, and on hover when it was last
// compared with it.
function watchCell(dir) {
  const polling = /^polling every (\d+) s$/.exec(dir.watch || '');
  let text = polling ? t('polling every %1 s', polling[1]) : t(dir.watch || 'off');
  if (dir.changesWaiting > 0) text += ` · ${t('%1 changes waiting', dir.changesWaiting)}`;
  const compared = dir.lastCompared
    ? t('Last compared with the disk: %1', new Date(dir.lastCompared).toLocaleString())
    : t('not compared with the disk yet');
  return el('td', { class: 'watch', title: compared }, text);
}

function directoryRow(dir) {
  const exportLink = (form) => el('button', {
    type: 'button',
    onclick: () => download(`/api/export?form=${form}&dir=${encodeURIComponent(dir.path)}${rangeQuery()}`, `links-${form}.txt`),
  }, form);
  return el('tr', { class: dir.path === view.dir ? 'selected' : '' },
    el('td', { class: 'pathcell' }, pathText(dir.path)),
    el('td', { class: 'num' }, dir.files),
    el('td', { class: 'num' }, dir.published),
    el('td', { class: 'num' }, dir.toPublish),
    el('td', { class: 'num' }, dir.failed),
    watchCell(dir),
    el('td', {}, el('div', { class: 'actions' },
      el('button', { type: 'button', onclick: () => { view.dir = dir.path; view.offsets.files = 0; refresh(); } }, t('Files')),
      el('button', { type: 'button', onclick: () => act('rescan', dir.path) }, t('Rescan')),
      el('button', { type: 'button', onclick: () => { if (confirm(t('Stop publishing %1? Its files stay on disk.', dir.path))) act('remove', dir.path); } }, t('Remove')),
      el('span', { class: 'muted' }, t('Export:')), exportLink('http'), exportLink('magnet'), exportLink('vexo'))));
}

// The export page's time range, when it is ticked: the browser's local times, which the
// server reads as its own local time (they are one machine's clock for a local operator).
function rangeQuery() {
  if (!document.getElementById('rangeOn').checked) return '';
  let query = '';
  for (const [name, id] of [['from', 'rangeFrom'], ['to', 'rangeTo']]) {
    const value = document.getElementById(id).value;
    if (value) query += `&${name}=${encodeURIComponent(value.length === 16 ? `${value}:00` : value)}`;
  }
  return query;
}

async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
  } catch (error) {
    // Without the clipboard API (or its permission) the text is selected and copied.
    const area = el('textarea', {}, text);
    document.body.append(area);
    area.select();
    document.execCommand('copy');
    area.remove();
  }
  say(`${t('Copied: ')}${text}`, true);
}

function linkCell(file) {
  if (!file.link) return '–';
  const links = [['http', file.link], ['magnet', file.magnet], ['vexo', file.vexo]];
  return el('div', { class: 'actions' }, ...links.map(([form, link]) =>
    el('button', { type: 'button', class: 'copy', title: link, 'data-form': form,
      onclick: () => copyText(link) }, t(`Copy ${form}`))));
}

function publishTime(text) {
  return text ? new Date(text).toLocaleString() : '–';
}

function fileRow(file) {
  return el('tr', {},
    el('td', { class: `state-${file.state}` }, t(file.state)),
    el('td', { class: 'pathcell' }, pathText(file.path)),
    el('td', { class: 'num' }, file.size === undefined ? '–' : bytes(file.size)),
    el('td', {}, publishTime(file.published)),
    el('td', {}, linkCell(file)));
}

function progressBar(done, size) {
  const percent = size > 0 ? Math.floor((100 * done) / size) : 100;
  const fill = el('span');
  fill.style.width = `${percent}%`;                 // CSSOM: the page allows no inline style text
  return el('div', { class: 'progress', title: `${percent}%` }, el('div', { class: 'bar' }, fill), `${percent}%`);
}

function transferRow(transfer) {
  return el('tr', {},
    el('td', { class: 'pathcell' }, pathText(transfer.name)), el('td', { class: 'num' }, bytes(transfer.size)),
    el('td', {}, progressBar(transfer.done, transfer.size)), el('td', {}, t(transfer.state)),
    el('td', { class: 'num' }, rate(transfer.downloadRate)), el('td', { class: 'num' }, rate(transfer.uploadRate)),
    el('td', { class: 'num' }, transfer.seeds), el('td', { class: 'num' }, transfer.peers));
}

function requestRow(transfer) {
  return el('tr', {},
    el('td', { class: 'pathcell' }, pathText(transfer.name)), el('td', { class: 'num' }, bytes(transfer.size)),
    el('td', { class: 'num' }, rate(transfer.uploadRate)), el('td', { class: 'num' }, transfer.peers));
}

function peerRow(p) {
  return el('tr', {},
    el('td', {}, p.address), el('td', {}, p.country || '–'), el('td', { class: 'pathcell' }, pathText(p.file)),
    el('td', {}, p.connection), el('td', {}, p.client),
    el('td', {}, `${(100 * p.progress).toFixed(1)}%`),
    el('td', { class: 'num' }, rate(p.downloadRate)), el('td', { class: 'num' }, rate(p.uploadRate)),
    el('td', { class: 'num' }, bytes(p.downloaded)), el('td', { class: 'num' }, bytes(p.uploaded)));
}

// The upload of the last ten minutes, from the ring the server keeps (so a reload loses
// none of it), drawn here: BitTorrent and HTTP, one sample a second.
let uploadSamples = [];

function drawChart() {
  const canvas = document.getElementById('uploadChart');
  const width = canvas.clientWidth || 600;
  const height = 160;
  const scale = window.devicePixelRatio || 1;
  canvas.width = Math.round(width * scale);
  canvas.height = Math.round(height * scale);
  const context = canvas.getContext('2d');
  context.setTransform(scale, 0, 0, scale, 0, 0);
  context.clearRect(0, 0, width, height);
  const style = getComputedStyle(document.documentElement);
  const peak = Math.max(1, ...uploadSamples.map(([bt, http]) => Math.max(bt, http)));
  context.strokeStyle = style.getPropertyValue('--line');
  context.beginPath();
  context.moveTo(0, height - 0.5);
  context.lineTo(width, height - 0.5);
  context.stroke();
  const slots = 600;
  for (const [at, colour] of [[0, style.getPropertyValue('--accent')], [1, style.getPropertyValue('--ok')]]) {
    context.strokeStyle = colour;
    context.lineWidth = 1.5;
    context.beginPath();
    uploadSamples.forEach((sample, i) => {
      const x = ((slots - uploadSamples.length + i) / (slots - 1)) * width;
      const y = height - 2 - (sample[at] / peak) * (height - 8);
      if (i === 0) context.moveTo(x, y); else context.lineTo(x, y);
    });
    context.stroke();
  }
  setText('chartPeak', t('peak %1', rate(peak === 1 ? 0 : peak)));
}

async function loadChart() {
  const { body } = await api('/api/history');
  uploadSamples = Array.isArray(body.samples) ? body.samples : [];
  drawChart();
}

function page(table) {
  let query = `offset=${view.offsets[table]}&limit=${PAGE_SIZE}`;
  const sort = view.sorts[table];
  if (sort) query += `&sort=${encodeURIComponent(sort.column)}&order=${sort.order}`;
  if (view.filters[table]) query += `&q=${encodeURIComponent(view.filters[table])}`;
  return query;
}

// A click on a column's title sorts by it, a second click the other way round.
function setUpSorting() {
  for (const th of document.querySelectorAll('table.paged th[data-sort]')) {
    const table = th.closest('table').id;
    th.classList.add('sortable');
    th.tabIndex = 0;
    const sortBy = () => {
      const current = view.sorts[table];
      const order = current && current.column === th.dataset.sort && current.order === 'asc' ? 'desc' : 'asc';
      view.sorts[table] = { column: th.dataset.sort, order };
      for (const other of th.parentNode.children) other.removeAttribute('aria-sort');
      th.setAttribute('aria-sort', order === 'asc' ? 'ascending' : 'descending');
      view.offsets[table] = 0;
      refresh();
    };
    th.addEventListener('click', sortBy);
    th.addEventListener('keydown', (event) => { if (event.key === 'Enter') sortBy(); });
  }
  for (const input of document.querySelectorAll('input.filter')) {
    let pending = null;
    input.addEventListener('input', () => {
      clearTimeout(pending);
      pending = setTimeout(() => {
        view.filters[input.dataset.table] = input.value.trim();
        view.offsets[input.dataset.table] = 0;
        refresh();
      }, 250);
    });
  }
}

async function loadTable(table, path, key, makeRow, emptyText) {
  const { body } = await api(`${path}${path.includes('?') ? '&' : '?'}${page(table)}`);
  const rows = body[key] || [];
  view.totals[table] = body.total || 0;
  if (rows.length === 0 && view.offsets[table] > 0) {
    view.offsets[table] = 0;                      // the list shrank below this page
    return loadTable(table, path, key, makeRow, emptyText);
  }
  fillTable(table, rows, makeRow, emptyText);
  renderPager(table);
}

let timer = null;
let running = false;
let lastAnswer = null;

async function refresh() {
  clearTimeout(timer);
  if (running) return;
  running = true;
  const badge = document.getElementById('connection');
  try {
    const { body: status } = await api('/api/status');
    renderStatus(status);
    const dirQuery = view.dir ? `?dir=${encodeURIComponent(view.dir)}` : '';
    await Promise.all([
      loadChart(),
      loadTable('files', `/api/files${dirQuery}`, 'files', fileRow, t('No files.')),
      loadTable('transfers', '/api/transfers', 'transfers', transferRow, t('No torrents in the session.')),
      loadTable('requests', '/api/requests', 'transfers', requestRow, t('Nobody is being served right now.')),
      loadTable('peerTable', '/api/peers', 'peers', peerRow, t('No peers connected.')),
    ]);
    badge.textContent = t('live');
    badge.className = 'badge ok';
    lastAnswer = new Date();
    document.body.classList.remove('stale');
  } catch (error) {
    badge.textContent = t(error.message === NOT_SIGNED_IN ? error.message : 'server unreachable');
    badge.className = 'badge bad';
    // The figures shown are of the last answer, not of now.
    if (lastAnswer) {
      document.getElementById('figures').dataset.stale =
        t('Figures as of %1: the server does not answer.', lastAnswer.toLocaleTimeString());
      document.body.classList.add('stale');
    }
  } finally {
    running = false;
    timer = setTimeout(refresh, REFRESH_MS);
  }
}

// A message stays a while, then goes: an old answer is not news.
const MESSAGE_MS = 15000;
const messageTimers = {};

function showMessage(id, text, ok) {
  const message = document.getElementById(id);
  message.textContent = text;
  message.className = ok ? 'ok' : 'bad';
  clearTimeout(messageTimers[id]);
  messageTimers[id] = setTimeout(() => { message.textContent = ''; message.className = ''; }, MESSAGE_MS);
}

function say(text, ok) {
  showMessage('actionMessage', text, ok);
}

async function act(action, path) {
  return post(action, { path });
}

async function post(action, request) {
  try {
    const { body } = await api(`/api/${action}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(request),
    });
    if (action === 'http') {
      say(body.ok ? t(body.running ? 'HTTP service started' : 'HTTP service stopped') : tError(body.error || 'Refused'), Boolean(body.ok));
      return Boolean(body.ok);
    }
    say(body.ok ? body.output : tError(body.error || 'Refused'), Boolean(body.ok));
    return Boolean(body.ok);
  } catch (error) {
    say(t(error.message), false);
    return false;
  } finally {
    refresh();
  }
}

// The options page's settings, one row each; the server checks every value as the page
// does. A setting the page has no row for is shown as a text field.
const SETTING_ROWS = {
  httpPort: { label: 'HTTP port', hint: '1–65535; a new port restarts the HTTP server', min: 1, max: 65535 },
  links: { label: 'Links use', choices: { ip: 'Use IP Address', domain: 'Use Domain' } },
  httpAddress: { label: 'IP address', addresses: true },
  domainName: { label: 'Domain' },
  linkBase: { label: 'Public link base', hint: 'empty: links name this server' },
  singleFileUploadLimit: { label: 'Single file upload limit', hint: 'KB/S (0-1024), 0 without limit', min: 0, max: 1024 },
  singleFileConnectionsLimit: { label: 'Single file connections limit', hint: 'Count (0-255)', min: 0, max: 255 },
  singleFileSourceLimit: { label: 'Single file source limit', hint: 'Count (0-255)', min: 0, max: 255 },
};

let shownSettings = {};

function settingField(name, value, addresses) {
  const row = SETTING_ROWS[name] || { label: name };
  let input;
  if (row.choices || row.addresses) {
    const choices = row.choices || Object.fromEntries([...new Set([...addresses, value])].map((a) => [a, a]));
    input = el('select', {}, ...Object.entries(choices).map(([key, text]) => el('option', { value: key }, t(text))));
  } else if (typeof value === 'number') {
    input = el('input', { type: 'number', min: row.min, max: row.max, step: 1 });
  } else {
    input = el('input', { type: 'text', autocomplete: 'off' });
  }
  input.id = `setting-${name}`;
  input.name = name;
  input.value = String(value);
  return el('label', { class: 'setting' }, el('span', {}, t(row.label)), input,
    el('span', { class: 'muted' }, t(row.hint || '')));
}

async function loadSettings() {
  try {
    const { status, body } = await api('/api/settings');
    if (status !== 200) return;
    shownSettings = body.settings;
    document.getElementById('settingsFields').replaceChildren(
      ...Object.entries(body.settings).map(([name, value]) => settingField(name, value, body.addresses || [])));
  } catch (error) {
    // The badge already says why nothing answers.
  }
}

async function saveSettings() {
  const changes = {};
  for (const [name, before] of Object.entries(shownSettings)) {
    const text = document.getElementById(`setting-${name}`).value;
    const value = typeof before === 'number' ? Number(text) : text;
    if (value !== before) changes[name] = value;
  }
  try {
    const { status, body } = await api('/api/settings', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(changes),
    });
    showMessage('settingsMessage', status === 200 ? t('Saved') : tError(body.error || `Refused (${status})`), status === 200);
    if (status === 200) await loadSettings();
  } catch (error) {
    showMessage('settingsMessage', t(error.message), false);
  }
  refresh();
}

document.addEventListener('DOMContentLoaded', () => {
  collectStaticTexts();
  applyLanguage();
  matchMedia('(prefers-color-scheme: dark)').addEventListener('change', applyTheme);
  document.getElementById('themeButton').addEventListener('click', () => {
    localStorage.setItem(THEME_KEY, darkNow() ? 'light' : 'dark');
    applyTheme();
  });
  document.getElementById('languageButton').addEventListener('click', () => {
    language = language === 'zh' ? 'en' : 'zh';
    localStorage.setItem(LANGUAGE_KEY, language);
    applyLanguage();
    loadSettings();
    refresh();
  });
  loadSettings();
  document.getElementById('settingsForm').addEventListener('submit', (event) => {
    event.preventDefault();
    saveSettings();
  });
  document.getElementById('publishForm').addEventListener('submit', async (event) => {
    event.preventDefault();
    const input = document.getElementById('publishPath');
    const path = input.value.trim();
    if (path && await act('publish', path)) input.value = '';
  });
  setUpSorting();
  document.getElementById('allDirs').addEventListener('click', () => {
    view.dir = '';
    view.offsets.files = 0;
    refresh();
  });
  document.getElementById('httpButton').addEventListener('click', (event) => {
    const running = Boolean(event.target.dataset.running);
    if (!running || confirm(t('Stop the HTTP service? Players lose their downloads.'))) post('http', { running: !running });
  });
  refresh();
});
