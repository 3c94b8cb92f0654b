// The Tavro live view: stacked traces of the channels a `tavro view` (or `tavro serve --http`)
// serves, drawn from the server's minimum and maximum per pixel column. The server sends, for
// each acquisition on the page, the columns that changed since its last frame; the page keeps
// each lane's columns in a ring indexed by column number and draws the newest `columns` of them.
// The page only looks: what it sends the server are its view settings.
//
// window.tavroView holds the page's own figures (shown in the corner, read by tests).
"use strict";

const FRAME_MAGIC = 0x31465654;  // "TVF1"
const FRAME_HEADER = 16;
const SECTION_HEADER = 32;
const FIGURE_SECONDS = 2;        // fps and draw time are over this much time
const RECONNECT_MS = 2000;

const view = {
  fps: 0,                 // frames drawn per second over the last 2 s
  frames: 0,              // frames drawn since the page loaded
  channels: [],           // the names of the lanes shown, top to bottom
  lost: 0,                // datagrams lost by the device (or on the way to the server)
  overrun: 0,             // rows the server's reader had to give up
  dropped: 0,             // frames the server dropped for this viewer, which was too slow
  viewers: 0,             // pages the server serves now, this one included
  drawMs: 0,              // mean time to draw a frame over the last 2 s
  framesReceived: 0,
  connected: false,
  failure: "",
  host: "", hub: "", serial: "", sources: [],
  page: 0, pages: 1, window: 1, columns: 0, paused: false, scale: 32768,
  generation: -1,
  rowZero: [],            // per source: the device time stamp of its row 0
  // For tests: per source its newest column, rows per column and rows read;
  // the trace canvas in CSS pixels; the lanes' top and height in canvas pixels.
  heads: [], traceRect: null, canvas: null, laneGeometry: [], figures: [],
};
window.tavroView = view;

const el = (id) => document.getElementById(id);
const traces = el("traces"), labels = el("labels");
let socket = null, hello = null, sections = [], dirty = false, image = null, pixels = null;
const drawTimes = [];  // [when, how long] of recent draws

// The lanes of the page, top to bottom: [{name, source}].
function pageLanes() {
  const lanes = [];
  if (!hello) return lanes;
  const first = view.page * hello.lanesPerPage;
  hello.sources.forEach((source, s) => {
    source.channels.forEach((name, k) => {
      const lane = source.firstLane + k;
      if (lane >= first && lane < first + hello.lanesPerPage) lanes.push({ name, source: s });
    });
  });
  return lanes;
}

function connect() {
  socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/live");
  socket.binaryType = "arraybuffer";
  socket.onopen = () => { view.connected = true; showMessage(""); };
  socket.onclose = () => {
    view.connected = false;
    if (!view.failure) showMessage("disconnected: reconnecting…");
    setTimeout(connect, RECONNECT_MS);
  };
  socket.onmessage = (event) => {
    if (typeof event.data === "string") onText(JSON.parse(event.data));
    else onFrame(event.data);
  };
}

function send(settings) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(settings));
}

function onText(message) {
  switch (message.type) {
    case "hello":
      hello = message;
      view.generation = -1;  // a new connection counts its settings afresh
      view.host = message.host;
      view.hub = message.hub;
      view.serial = message.serial;
      view.sources = message.sources.map((s) => ({
        kind: s.kind, hz: s.rate.hz, channels: s.channels.length, streams: s.streams.map((t) => t.id),
      }));
      view.pages = message.pages;
      view.page = Math.min(view.page, view.pages - 1);
      showDevice();
      layout(true);
      break;
    case "settings": {
      // Pausing and resuming keep the picture; other settings start it afresh.
      const pageChanged = message.page !== view.page;
      const fresh = view.generation < 0 || pageChanged || message.window !== view.window ||
        message.columns !== view.columns;
      view.generation = message.generation;
      view.window = message.window;
      view.columns = message.columns;
      view.page = message.page;
      view.paused = message.paused;
      if (fresh) resetSections();
      showControls();
      if (pageChanged) layout(false);
      break;
    }
    case "figures":
      view.lost = message.lost;
      view.overrun = message.overrun;
      view.dropped = message.framesDropped;
      view.viewers = message.viewers;
      view.figures = message.lanes;
      view.rowZero = message.sources.map((s) => s.rowZeroTimestamp);
      if (message.failure && !view.failure) {
        view.failure = message.failure;
        showMessage(message.failure);
      }
      drawLabels();
      showFigures();
      break;
    case "error":
      showMessage(message.error);
      break;
  }
}

// One ring per lane of the page, per source with lanes on it.
function resetSections() {
  sections = [];
  view.heads = [];
  const lanes = pageLanes();
  view.channels = lanes.map((l) => l.name);
  lanes.forEach((lane, index) => {
    let section = sections[lane.source];
    if (!section) {
      const source = hello.sources[lane.source];
      section = sections[lane.source] = { head: -1, span: 1, rows: 0, unsigned: source.unsigned, kind: source.kind, rings: [] };
    }
    const ring = new Int16Array(view.columns * 2);
    markEmpty(ring, 0, view.columns);
    section.rings[index] = ring;
  });
  dirty = true;
}

function markEmpty(ring, from, to) {
  for (let slot = from; slot < to; ++slot) {
    ring[slot * 2] = 0x7fff;       // minimum above maximum: no data, as either type reads it
    ring[slot * 2 + 1] = -0x8000;
  }
}

function onFrame(buffer) {
  const data = new DataView(buffer);
  if (buffer.byteLength < FRAME_HEADER || data.getUint32(0, true) !== FRAME_MAGIC) return;
  if (data.getUint32(4, true) !== view.generation) return;  // made for earlier settings
  const count = data.getUint16(12, true);
  const columns = view.columns;
  let at = FRAME_HEADER;
  for (let k = 0; k < count; ++k) {
    const source = data.getUint16(at, true), lanes = data.getUint16(at + 2, true);
    const firstLane = data.getUint16(at + 4, true), n = data.getUint16(at + 6, true);
    const first = data.getFloat64(at + 8, true), rows = data.getFloat64(at + 16, true);
    const span = data.getFloat64(at + 24, true);
    const values = new Int16Array(buffer, at + SECTION_HEADER, lanes * n * 2);
    at += SECTION_HEADER + lanes * n * 4;
    const section = sections[source];
    if (!section) continue;
    section.rows = rows;
    section.span = span;
    // Columns the server skipped (it had nothing new for them) hold no data.
    const gapFrom = Math.max(section.head + 1, first + n - columns);
    for (let lane = 0; lane < lanes; ++lane) {
      const ring = section.rings[firstLane + lane];
      if (!ring) continue;
      for (let c = gapFrom; c < first; ++c) markEmpty(ring, c % columns, c % columns + 1);
      const base = lane * n * 2;
      for (let i = 0; i < n; ++i) {
        const slot = ((first + i) % columns) * 2;
        ring[slot] = values[base + i * 2];
        ring[slot + 1] = values[base + i * 2 + 1];
      }
    }
    section.head = Math.max(section.head, first + n - 1);
  }
  ++view.framesReceived;
  dirty = true;
}

// The canvases follow their boxes, in device pixels; the traces have one column per pixel, up to
// what the server allows.
function layout(force) {
  const ratio = window.devicePixelRatio || 1;
  fitLabels();
  const area = el("traces-box").getBoundingClientRect();
  const limit = hello ? hello.columns.max : 2048;
  const width = Math.max(16, Math.min(limit, Math.floor(area.width * ratio)));
  const height = Math.max(16, Math.floor(area.height * ratio));
  if (force || traces.width !== width || traces.height !== height) {
    traces.width = width;
    traces.height = height;
    traces.style.width = `${width / ratio}px`;
    traces.style.height = `${height / ratio}px`;
    image = traces.getContext("2d").createImageData(width, height);
    pixels = new Uint32Array(image.data.buffer);
  }
  const box = traces.getBoundingClientRect();
  view.traceRect = { left: box.left, top: box.top, width: box.width, height: box.height };
  view.canvas = { width, height };
  const labelBox = labels.getBoundingClientRect();
  labels.width = Math.round(labelBox.width * ratio);
  labels.height = Math.round(labelBox.height * ratio);
  if (hello && (force || width !== view.columns)) {
    send({ window: view.window, columns: width, page: view.page, paused: view.paused });
  }
  drawLabels();
  dirty = true;
}

// Little-endian RGBA as one 32-bit word.
const rgba = (r, g, b) => (255 << 24) | (b << 16) | (g << 8) | r;
const BACKGROUND = [rgba(15, 19, 24), rgba(24, 31, 40)];
const TRACE = { headstage: rgba(127, 209, 174), panel: rgba(224, 179, 90), digital: rgba(138, 180, 248) };

function laneBounds(index, count, height) {
  const top = Math.round((index * height) / count), bottom = Math.round(((index + 1) * height) / count);
  return [top, bottom];
}

function draw() {
  const started = performance.now();
  const width = traces.width, height = traces.height;
  const lanes = pageLanes();
  const count = Math.max(1, lanes.length);
  view.laneGeometry = [];
  for (let index = 0; index < count; ++index) {
    const [top, bottom] = laneBounds(index, count, height);
    pixels.fill(BACKGROUND[index % 2], top * width, bottom * width);
    view.laneGeometry.push({ top, height: bottom - top });
  }
  lanes.forEach((lane, index) => {
    const section = sections[lane.source];
    const ring = section && section.rings[index];
    if (!ring || section.head < 0) return;
    const [top, bottom] = laneBounds(index, count, height);
    drawLane(ring, section, top, bottom, width);
  });
  traces.getContext("2d").putImageData(image, 0, 0);
  view.heads = sections.map((s) => s && { head: s.head, span: s.span, rows: s.rows });
  const now = performance.now();
  ++view.frames;
  drawTimes.push([now, now - started]);
  updateRates(now);
}

function updateRates(now) {
  while (drawTimes.length && drawTimes[0][0] < now - FIGURE_SECONDS * 1000) drawTimes.shift();
  view.fps = drawTimes.length / FIGURE_SECONDS;
  view.drawMs = drawTimes.reduce((sum, d) => sum + d[1], 0) / Math.max(1, drawTimes.length);
}

// Column x shows column head - (width - 1) + x. Each column is a vertical run from its minimum to
// its maximum, stretched to meet the previous one, so that steep edges stay joined.
function drawLane(ring, section, top, bottom, width) {
  const columns = view.columns;
  const color = TRACE[section.kind] || TRACE.headstage;
  const inner = bottom - top - 2;
  if (inner < 1) return;
  // Signed samples around the lane's middle at the chosen scale; unsigned ones (the ports'
  // lines) bottom to top over their whole range, so steps show as steps.
  const toY = section.unsigned
    ? (v) => bottom - 1 - Math.round(((v & 0xffff) / 65535) * inner)
    : (v) => Math.round(top + 1 + inner / 2 - (v / view.scale) * (inner / 2));
  const shown = Math.min(width, columns);
  let previous = null;
  for (let x = 0; x < shown; ++x) {
    const c = section.head - (shown - 1) + x;
    if (c < 0) { previous = null; continue; }
    const slot = (c % columns) * 2;
    let min = ring[slot], max = ring[slot + 1];
    if (section.unsigned) { min &= 0xffff; max &= 0xffff; }
    if (min > max) { previous = null; continue; }
    let y0 = toY(max), y1 = toY(min);  // y grows downwards
    if (previous) {
      y0 = Math.min(y0, previous[1]);
      y1 = Math.max(y1, previous[0]);
    }
    previous = [toY(max), toY(min)];
    y0 = Math.max(top, Math.min(bottom - 1, y0));
    y1 = Math.max(top, Math.min(bottom - 1, y1));
    for (let y = y0; y <= y1; ++y) pixels[y * width + x] = color;
  }
}

// The label column is as wide as the page's names, RMS and state need at the lanes' font.
let labelFont = 12, labelColumns = { rms: 0, state: 0 };
function fitLabels() {
  const lanes = pageLanes();
  const laneCss = el("traces-box").getBoundingClientRect().height / Math.max(1, lanes.length);
  labelFont = Math.max(8, Math.min(13, laneCss * 0.8));
  const context = labels.getContext("2d");
  context.font = `${labelFont}px "DejaVu Sans", Helvetica, Arial, sans-serif`;
  const names = Math.max(40, ...lanes.map((l) => context.measureText(l.name).width));
  const numbers = context.measureText("000000").width, states = context.measureText("saturated").width;
  labelColumns = { rms: 8 + names + 8 + numbers, state: 8 + names + 8 + numbers + 8 };
  const width = `${Math.ceil(labelColumns.state + states + 8)}px`;
  if (labels.style.width !== width) labels.style.width = width;
}

function drawLabels() {
  const context = labels.getContext("2d");
  const ratio = window.devicePixelRatio || 1;
  context.clearRect(0, 0, labels.width, labels.height);
  const lanes = pageLanes();
  if (!lanes.length || !traces.height) return;
  // Each name sits level with its lane: canvas pixels of the traces to CSS pixels, then to the
  // label canvas's pixels.
  const traceBox = traces.getBoundingClientRect(), labelBox = labels.getBoundingClientRect();
  const cssPerPixel = traceBox.height / traces.height;
  context.font = `${labelFont * ratio}px "DejaVu Sans", Helvetica, Arial, sans-serif`;
  context.textBaseline = "middle";
  lanes.forEach((lane, index) => {
    const [top, bottom] = laneBounds(index, lanes.length, traces.height);
    const y = (traceBox.top - labelBox.top + ((top + bottom) / 2) * cssPerPixel) * ratio;
    context.fillStyle = "#d8dee6";
    context.textAlign = "left";
    context.fillText(lane.name, 8 * ratio, y);
    const figures = view.figures[index];
    if (!figures) return;
    context.textAlign = "right";
    context.fillStyle = "#9aa6b3";
    context.fillText(Math.round(figures.rms).toString(), labelColumns.rms * ratio, y);
    context.textAlign = "left";
    context.fillStyle = STATE_COLORS[figures.state] || "#d8dee6";
    context.fillText(figures.state, labelColumns.state * ratio, y);
  });
}

const STATE_COLORS = { ok: "#7fd1ae", flat: "#9aa6b3", saturated: "#ff7b72", silent: "#f0b35a" };

function showDevice() {
  const device = el("device");
  device.textContent = "";
  const part = (label, value) => {
    const b = document.createElement("b");
    b.textContent = value;
    device.append(label ? label + " " : "", b, "   ");
  };
  part("", view.host);
  if (view.hub) part("through", view.hub);
  part("serial", view.serial);
  hello.sources.forEach((s) => part(s.kind, `${formatRate(s.rate.hz)} × ${s.channels.length}`));
}

function formatRate(hz) {
  return (Number.isInteger(hz) ? hz.toString() : hz.toFixed(2)) + " Hz";
}

function showControls() {
  el("window").value = String(view.window);
  const pause = el("pause");
  pause.textContent = view.paused ? "Resume" : "Pause";
  pause.classList.toggle("paused", view.paused);
  el("previous").disabled = view.page === 0;
  el("next").disabled = view.page >= view.pages - 1;
  const lanes = pageLanes();
  el("page").textContent = lanes.length
    ? `${lanes[0].name} – ${lanes[lanes.length - 1].name} (page ${view.page + 1} of ${view.pages})`
    : "no channels";
  const w = view.window;
  el("axis-start").textContent = `−${w} s`;
  el("axis-middle").textContent = `−${w / 2} s`;
}

function showFigures() {
  updateRates(performance.now());
  const box = el("figures");
  box.textContent =
    `${view.fps.toFixed(1)} fps  ${view.frames} frames  ${view.channels.length} channels\n` +
    `lost ${view.lost}  overrun ${view.overrun}  dropped ${view.dropped}`;
  box.classList.toggle("failed", !!view.failure);
}

function showMessage(text) {
  el("message").textContent = text;
}

function animate() {
  if (dirty && image) {
    dirty = false;
    draw();
  }
  requestAnimationFrame(animate);
}

el("window").addEventListener("change", (e) => send({ window: Number(e.target.value) }));
el("scale").addEventListener("change", (e) => { view.scale = Number(e.target.value); dirty = true; });
el("pause").addEventListener("click", () => send({ paused: !view.paused }));
el("previous").addEventListener("click", () => send({ page: Math.max(0, view.page - 1) }));
el("next").addEventListener("click", () => send({ page: Math.min(view.pages - 1, view.page + 1) }));
window.addEventListener("resize", () => layout(false));
setInterval(showFigures, 500);

connect();
requestAnimationFrame(animate);
