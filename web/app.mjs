// The browser page of the render server: one WebSocket to the server that served this
// page, command batches from commands.mjs, JPEG frames painted on a canvas.
//
// Flow control: at most one batch is waiting for its frame; edits made meanwhile are
// merged (the newest value of each control wins) and sent when the next frame arrives,
// so a fast drag never builds up a queue. Frames are decoded one at a time and the
// newest frame received wins; older undecoded ones are dropped.
import { CommandError, encodeBatch } from "./commands.mjs";
import { CameraModel, defaultChannelColor, volumeBox } from "./camera.mjs";
import { outputName, pythonScript } from "./script.mjs";

const DEFAULT_MAX_RESOLUTION = 2048;
// The server stops refining a still image at this many iterations.
const STREAM_ITERATIONS = 500;
// Vertical extent of the view at unit distance for the server's 55-degree field of view.
const VIEW_HEIGHT_PER_DISTANCE = 2 * Math.tan((27.5 * Math.PI) / 180);

const $ = (id) => document.getElementById(id);
const canvas = $("frame");
const context2d = canvas.getContext("2d");
const params = new URLSearchParams(location.search);

const state = {
  volume: null,
  reply: null,
  channels: [],
  density: 8.5,
  exposure: 0.75,
  camera: new CameraModel(),
  resolution: [0, 0],
  maxResolution: DEFAULT_MAX_RESOLUTION,
  preloaded: [],
};

const stats = {
  framesReceived: 0,
  framesPainted: 0,
  framesDropped: 0,
  paintTimes: [],
  lastLatencyMs: null,
  sentAt: null,
  framesSinceEdit: 0,
  lastFrameSize: [0, 0],
};

let socket = null;
let connection = null; // { opened, messages, openedAt, restoring }
let inFlight = false;
let inFlightSince = 0;
// A batch whose frame has not come after this long no longer holds back the edits
// (a frame can be lost to a reconnect or a refused batch).
const IN_FLIGHT_LIMIT_MS = 5000;
const pending = new Map(); // control key -> command; merged edits not yet sent
let dragging = false;
let decoding = false;
let newestBlob = null;
let lastBlob = null;
let lastBitmap = null;
let loadWatch = null;
let frameWaiters = [];
let urlViewPending = params.has("volume");

// ---------------------------------------------------------------------------------
// Banner

function showBanner(text, { reconnect = false, transient = false } = {}) {
  $("banner-text").textContent = text;
  $("reconnect").hidden = !reconnect;
  $("banner").hidden = false;
  $("banner").dataset.kind = reconnect ? "connection" : transient ? "notice" : "error";
  clearTimeout(showBanner.timer);
  if (transient) {
    showBanner.timer = setTimeout(hideBanner, 8000);
  }
}

function hideBanner() {
  $("banner").hidden = true;
  $("banner").dataset.kind = "";
}

// ---------------------------------------------------------------------------------
// Connection

function socketUrl() {
  const url = new URL(location.href);
  url.protocol = location.protocol === "https:" ? "wss:" : "ws:";
  url.pathname = "/";
  url.search = "";
  url.hash = "";
  const token = params.get("token");
  if (token !== null) {
    url.searchParams.set("token", token);
  }
  return url.href;
}

async function fetchServerInfo() {
  try {
    const response = await fetch("server.json", { cache: "no-store" });
    if (!response.ok) {
      return null;
    }
    const info = await response.json();
    if (Number.isInteger(info.maxResolution) && info.maxResolution > 0) {
      state.maxResolution = info.maxResolution;
    }
    if (Array.isArray(info.preloaded)) {
      state.preloaded = info.preloaded.filter((p) => typeof p === "string");
      showPreloaded();
    }
    return info;
  } catch {
    return null;
  }
}

function connect({ restoring = false } = {}) {
  if (socket) {
    socket.onclose = null;
    socket.close();
  }
  inFlight = false;
  pending.clear();
  const ws = new WebSocket(socketUrl());
  ws.binaryType = "blob";
  const here = { opened: false, messages: 0, openedAt: 0, restoring };
  connection = here;
  socket = ws;

  ws.onopen = () => {
    here.opened = true;
    here.openedAt = performance.now();
    hideBanner();
    fetchServerInfo().then(() => updateResolution(false));
    updateResolution(true, false);
    queue("stream", ["STREAM_MODE", 1]);
    if (restoring && state.volume) {
      sendLoad(state.volume);
    } else if (!restoring && params.get("volume")) {
      $("volume-path").value = params.get("volume");
      sendLoad(params.get("volume"));
    } else {
      queue("redraw", ["REDRAW"]);
    }
    flush();
  };
  ws.onmessage = (event) => {
    here.messages += 1;
    if (typeof event.data === "string") {
      onText(event.data);
    } else {
      onFrame(event.data);
    }
  };
  ws.onclose = (event) => {
    if (socket !== ws) {
      return;
    }
    socket = null;
    inFlight = false;
    onClosed(here, event);
  };
}

async function onClosed(here, event) {
  const address = location.host;
  if (event.reason) {
    showBanner(`The render server closed the connection: ${event.reason}`, { reconnect: true });
    return;
  }
  // A server with every client slot taken drops the connection at once, before any
  // frame (often before the handshake is through); its server.json still answers.
  if (here.messages === 0 && (!here.opened || performance.now() - here.openedAt < 3000)) {
    const info = await fetchServerInfo();
    if (info && info.clients >= info.maxClients) {
      showBanner(
        `The render server is full: it serves ${info.maxClients} clients at a time and all are in use. ` +
          "Close another page or try again later.",
        { reconnect: true }
      );
      return;
    }
    if (info) {
      showBanner("The render server refused the connection.", { reconnect: true });
      return;
    }
  }
  if (!here.opened) {
    showBanner(`Cannot reach the render server at ${address}.`, { reconnect: true });
    return;
  }
  showBanner(`The render server at ${address} went away (connection closed, code ${event.code}).`, {
    reconnect: true,
  });
}

function connected() {
  return socket !== null && socket.readyState === WebSocket.OPEN;
}

// ---------------------------------------------------------------------------------
// Sending

// Replaces any unsent command of the same control, so only the newest value goes out.
function queue(key, command) {
  pending.delete(key);
  pending.set(key, command);
}

function queueCamera() {
  pending.delete("camera");
  pending.set("camera", null);
}

function batchOf(map) {
  const batch = [];
  for (const [key, command] of map) {
    if (key === "camera") {
      batch.push(...state.camera.commands());
    } else {
      batch.push(command);
    }
  }
  return batch;
}

function sendNow(commands) {
  if (!connected()) {
    return false;
  }
  let payload;
  try {
    payload = encodeBatch(commands);
  } catch (error) {
    if (error instanceof CommandError) {
      console.error(error);
      showBanner(`Not sent: ${error.message}`, { transient: true });
      return false;
    }
    throw error;
  }
  socket.send(payload);
  inFlight = true;
  inFlightSince = performance.now();
  if (stats.sentAt === null) {
    stats.sentAt = performance.now();
  }
  return true;
}

// Sends the merged edits unless a batch is still waiting for its frame.
function flush() {
  if (inFlight && performance.now() - inFlightSince > IN_FLIGHT_LIMIT_MS) {
    inFlight = false;
  }
  if (inFlight || pending.size === 0 || !connected()) {
    return;
  }
  const batch = batchOf(pending);
  pending.clear();
  stats.framesSinceEdit = 0;
  sendNow(batch);
}

function edit(key, command) {
  if (key === "camera") {
    queueCamera();
  } else {
    queue(key, command);
  }
  flush();
}

function sendLoad(path) {
  queue("load", ["LOAD_OME_TIF", path]);
  clearTimeout(loadWatch && loadWatch.timer);
  loadWatch = { path, frames: 0, timer: null };
}

// ---------------------------------------------------------------------------------
// Receiving

function describeError(e) {
  if (typeof e === "string") {
    return e;
  }
  if (e && typeof e === "object") {
    // The server's refusals: {"command": "ENABLE_CHANNEL", "index": 3, "reason": "..."}.
    const text = e.reason || e.message || JSON.stringify(e);
    return typeof e.command === "string" ? `${e.command}: ${text}` : text;
  }
  return String(e);
}

function onText(text) {
  let message;
  try {
    message = JSON.parse(text);
  } catch {
    return;
  }
  if (!message || typeof message !== "object") {
    return;
  }
  if (Array.isArray(message.errors) && message.errors.length > 0) {
    showBanner(`The server refused: ${message.errors.map(describeError).join("; ")}`, { transient: true });
    // A refused load is said outright; no need to guess it from the frames.
    if (loadWatch && message.errors.some((e) => e && e.command === "LOAD_OME_TIF")) {
      clearTimeout(loadWatch.timer);
      loadWatch = null;
    }
  }
  if (message.commandId === 2) {
    onLoadReply(message);
  }
}

function onLoadReply(reply) {
  const restoring = connection && connection.restoring && state.reply !== null;
  const path = loadWatch ? loadWatch.path : state.volume;
  if (loadWatch) {
    clearTimeout(loadWatch.timer);
    loadWatch = null;
  }
  const sameVolume = restoring && path === state.volume;
  state.volume = path;
  state.reply = reply;
  const count = Math.max(0, Math.min(Number(reply.c) || 0, 256));
  const names = Array.isArray(reply.channel_names) ? reply.channel_names : [];
  const maxima = Array.isArray(reply.channel_max_intensity) ? reply.channel_max_intensity : [];
  if (!sameVolume) {
    state.channels = [];
    for (let i = 0; i < count; ++i) {
      state.channels.push({
        name: typeof names[i] === "string" && names[i] !== "" ? names[i] : `Channel ${i}`,
        max: maxima[i],
        enabled: i < 3,
        color: defaultChannelColor(i),
        window: 1,
        level: 0.5,
        windowSet: false,
      });
    }
    // A shared link's view applies to the volume the link opened, once.
    const shared = urlViewPending && path === params.get("volume") ? viewFromUrl() : null;
    urlViewPending = false;
    if (!(shared && state.camera.assign(shared))) {
      state.camera.frame(volumeBox(reply));
    }
  }
  buildChannelPanel();
  // The page's view and settings are the truth; the server framed its own camera the
  // same way, but a restored or shared view differs.
  queueCamera();
  queue("density", ["DENSITY", state.density]);
  queue("exposure", ["EXPOSURE", state.exposure]);
  if (sameVolume) {
    state.channels.forEach((ch, i) => sendChannel(i, false));
  }
  if (connection) {
    connection.restoring = false;
  }
  for (const id of ["save-image", "export-script", "share"]) {
    $(id).disabled = false;
  }
  flush();
}

function viewFromUrl() {
  const vec = (name) => {
    const text = params.get(name);
    if (text === null) {
      return null;
    }
    const v = text.split(",").map(Number);
    return v.length === 3 && v.every(Number.isFinite) ? v : null;
  };
  const eye = vec("eye");
  const target = vec("target");
  const up = vec("up");
  return eye && target && up ? { eye, target, up } : null;
}

function onFrame(blob) {
  stats.framesReceived += 1;
  inFlight = false;
  if (loadWatch) {
    watchLoad();
  }
  if (decoding) {
    if (newestBlob) {
      stats.framesDropped += 1;
    }
    newestBlob = blob;
  } else {
    decode(blob);
  }
  flush();
}

// A load the server could not do is answered by a frame without a reply; frames of
// the previous state may still be on their way, so wait for a second frame or a pause.
function watchLoad() {
  loadWatch.frames += 1;
  const watch = loadWatch;
  const fail = () => {
    if (loadWatch === watch) {
      loadWatch = null;
      showBanner(`The server could not load ${watch.path} (no such file on the server, or not a volume it reads).`, {
        transient: true,
      });
    }
  };
  if (watch.frames >= 3) {
    fail();
  } else if (watch.frames === 1) {
    watch.timer = setTimeout(fail, 2500);
  }
}

function decode(blob) {
  decoding = true;
  createImageBitmap(blob)
    .then((bitmap) => {
      paint(bitmap);
      lastBlob = blob;
    })
    .catch(() => {
      stats.framesDropped += 1;
    })
    .finally(() => {
      decoding = false;
      if (newestBlob) {
        const next = newestBlob;
        newestBlob = null;
        decode(next);
      }
    });
}

function paint(bitmap) {
  if (lastBitmap) {
    lastBitmap.close();
  }
  lastBitmap = bitmap;
  context2d.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
  const now = performance.now();
  stats.framesPainted += 1;
  stats.framesSinceEdit += 1;
  stats.lastFrameSize = [bitmap.width, bitmap.height];
  stats.paintTimes.push(now);
  while (stats.paintTimes.length > 0 && stats.paintTimes[0] < now - 1000) {
    stats.paintTimes.shift();
  }
  if (stats.sentAt !== null) {
    stats.lastLatencyMs = now - stats.sentAt;
    stats.sentAt = null;
  }
  const waiters = frameWaiters;
  frameWaiters = [];
  waiters.forEach((resolve) => resolve(stats.lastLatencyMs));
}

function showStats() {
  const now = performance.now();
  const fps = stats.paintTimes.filter((t) => t >= now - 1000).length;
  const parts = [];
  if (stats.framesPainted > 0) {
    parts.push(`${fps} fps`);
  }
  if (stats.lastLatencyMs !== null) {
    parts.push(`${Math.round(stats.lastLatencyMs)} ms`);
  }
  if (stats.lastFrameSize[0] > 0) {
    parts.push(`${stats.lastFrameSize[0]}×${stats.lastFrameSize[1]}`);
  }
  $("stats").textContent = parts.join(" · ");
}

// ---------------------------------------------------------------------------------
// Resolution: the canvas's device pixels, capped at the server's maximum

function updateResolution(force = false, send = true) {
  const view = $("view");
  const dpr = window.devicePixelRatio || 1;
  let w = Math.max(1, Math.round(view.clientWidth * dpr));
  let h = Math.max(1, Math.round(view.clientHeight * dpr));
  const cap = state.maxResolution;
  if (w > cap || h > cap) {
    const s = cap / Math.max(w, h);
    w = Math.max(1, Math.floor(w * s));
    h = Math.max(1, Math.floor(h * s));
  }
  if (canvas.width !== w || canvas.height !== h) {
    canvas.width = w;
    canvas.height = h;
    if (lastBitmap) {
      context2d.drawImage(lastBitmap, 0, 0, w, h);
    }
  }
  if (force || state.resolution[0] !== w || state.resolution[1] !== h) {
    state.resolution = [w, h];
    queue("res", ["SET_RESOLUTION", w, h]);
    if (send) {
      flush();
    }
  }
}

let resizeTimer = null;
new ResizeObserver(() => {
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(() => updateResolution(false), 120);
}).observe($("view"));

// ---------------------------------------------------------------------------------
// Camera input: mouse, touch, keyboard

const pointers = new Map();
let gesture = null;

function startDrag() {
  if (!dragging) {
    dragging = true;
    canvas.classList.add("dragging");
    edit("stream", ["STREAM_MODE", 0]);
  }
}

function endDrag() {
  if (dragging) {
    dragging = false;
    canvas.classList.remove("dragging");
    pending.delete("redraw");
    queue("stream", ["STREAM_MODE", 1]);
    queue("redraw", ["REDRAW"]);
    flush();
  }
}

function orbitBy(dx, dy) {
  const h = Math.max(1, canvas.clientHeight);
  state.camera.orbit((dx / h) * Math.PI, (dy / h) * Math.PI);
  edit("camera");
}

function panBy(dx, dy) {
  const h = Math.max(1, canvas.clientHeight);
  state.camera.pan((dx / h) * VIEW_HEIGHT_PER_DISTANCE, (dy / h) * VIEW_HEIGHT_PER_DISTANCE);
  edit("camera");
}

function pinchState() {
  const [a, b] = [...pointers.values()];
  return { distance: Math.hypot(a.x - b.x, a.y - b.y), x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
}

canvas.addEventListener("contextmenu", (e) => e.preventDefault());
canvas.addEventListener("pointerdown", (e) => {
  if (!state.reply) {
    return;
  }
  canvas.focus();
  canvas.setPointerCapture(e.pointerId);
  pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
  if (pointers.size === 1) {
    gesture = { mode: e.button === 2 || e.shiftKey ? "pan" : "orbit" };
  } else if (pointers.size === 2) {
    gesture = { mode: "pinch", ...pinchState() };
  }
  startDrag();
  e.preventDefault();
});
canvas.addEventListener("pointermove", (e) => {
  const p = pointers.get(e.pointerId);
  if (!p || !gesture) {
    return;
  }
  const dx = e.clientX - p.x;
  const dy = e.clientY - p.y;
  p.x = e.clientX;
  p.y = e.clientY;
  if (gesture.mode === "pinch") {
    if (pointers.size !== 2) {
      return;
    }
    const now = pinchState();
    if (now.distance > 0 && gesture.distance > 0) {
      state.camera.zoom(gesture.distance / now.distance);
    }
    const h = Math.max(1, canvas.clientHeight);
    state.camera.pan(((now.x - gesture.x) / h) * VIEW_HEIGHT_PER_DISTANCE, ((now.y - gesture.y) / h) * VIEW_HEIGHT_PER_DISTANCE);
    gesture = { mode: "pinch", ...now };
    edit("camera");
  } else if (gesture.mode === "pan") {
    panBy(dx, dy);
  } else {
    orbitBy(dx, dy);
  }
});
function pointerEnd(e) {
  if (!pointers.delete(e.pointerId)) {
    return;
  }
  if (pointers.size === 1 && gesture && gesture.mode === "pinch") {
    gesture = { mode: "orbit" };
  } else if (pointers.size === 0) {
    gesture = null;
    endDrag();
  }
}
canvas.addEventListener("pointerup", pointerEnd);
canvas.addEventListener("pointercancel", pointerEnd);
canvas.addEventListener(
  "wheel",
  (e) => {
    if (!state.reply) {
      return;
    }
    e.preventDefault();
    const steps = Math.max(-5, Math.min(5, e.deltaY / 100));
    state.camera.zoom(Math.pow(1.1, steps));
    edit("camera");
  },
  { passive: false }
);
canvas.addEventListener("keydown", (e) => {
  if (!state.reply) {
    return;
  }
  const step = 20;
  const moves = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
  if (moves[e.key]) {
    const [dx, dy] = moves[e.key];
    if (e.shiftKey) {
      panBy(dx, dy);
    } else {
      orbitBy(dx, dy);
    }
  } else if (e.key === "+" || e.key === "=") {
    state.camera.zoom(1 / 1.1);
    edit("camera");
  } else if (e.key === "-") {
    state.camera.zoom(1.1);
    edit("camera");
  } else if (e.key === "Home") {
    state.camera.frame(volumeBox(state.reply));
    edit("camera");
  } else {
    return;
  }
  e.preventDefault();
});

// ---------------------------------------------------------------------------------
// Panel

const hex2 = (x) =>
  Math.round(Math.max(0, Math.min(1, x)) * 255)
    .toString(16)
    .padStart(2, "0");
const toHex = (rgb) => `#${rgb.map(hex2).join("")}`;
const fromHex = (text) => [1, 3, 5].map((i) => parseInt(text.slice(i, i + 2), 16) / 255);

function sendChannel(i, send = true) {
  const ch = state.channels[i];
  queue(`enable:${i}`, ["ENABLE_CHANNEL", i, ch.enabled ? 1 : 0]);
  queue(`color:${i}`, ["MAT_DIFFUSE", i, ...ch.color, 1]);
  if (ch.windowSet) {
    queue(`wl:${i}`, ["SET_WINDOW_LEVEL", i, ch.window, ch.level]);
  }
  if (send) {
    flush();
  }
}

function slider(label, id, min, max, step, value, oninput) {
  const row = document.createElement("label");
  row.className = "row";
  row.append(label);
  const input = document.createElement("input");
  Object.assign(input, { type: "range", id, min, max, step, value });
  const out = document.createElement("output");
  out.value = String(value);
  input.addEventListener("input", () => {
    out.value = input.value;
    oninput(Number(input.value));
  });
  row.append(input, out);
  return row;
}

function buildChannelPanel() {
  const box = $("channels");
  box.replaceChildren();
  state.channels.forEach((ch, i) => {
    const item = document.createElement("div");
    item.className = "channel";
    item.dataset.channel = String(i);
    const head = document.createElement("div");
    head.className = "channel-head";
    const show = document.createElement("input");
    Object.assign(show, { type: "checkbox", id: `channel-${i}-show`, checked: ch.enabled });
    const label = document.createElement("label");
    label.htmlFor = show.id;
    label.textContent = ch.name;
    if (Number.isFinite(ch.max)) {
      label.title = `Maximum intensity ${ch.max}`;
    }
    const color = document.createElement("input");
    Object.assign(color, { type: "color", id: `channel-${i}-color`, value: toHex(ch.color) });
    color.setAttribute("aria-label", `Colour of ${ch.name}`);
    show.addEventListener("change", () => {
      ch.enabled = show.checked;
      edit(`enable:${i}`, ["ENABLE_CHANNEL", i, ch.enabled ? 1 : 0]);
    });
    color.addEventListener("input", () => {
      ch.color = fromHex(color.value);
      edit(`color:${i}`, ["MAT_DIFFUSE", i, ...ch.color, 1]);
    });
    head.append(show, label, color);
    const wl = () => {
      ch.windowSet = true;
      edit(`wl:${i}`, ["SET_WINDOW_LEVEL", i, ch.window, ch.level]);
    };
    const windowRow = slider("Window", `channel-${i}-window`, 0.01, 1, 0.01, ch.window, (v) => {
      ch.window = v;
      wl();
    });
    const levelRow = slider("Level", `channel-${i}-level`, 0, 1, 0.01, ch.level, (v) => {
      ch.level = v;
      wl();
    });
    item.append(head, windowRow, levelRow);
    box.append(item);
  });
  if (state.channels.length === 0) {
    box.innerHTML = '<p class="muted">This volume has no channels.</p>';
  }
}

function showPreloaded() {
  const list = $("preloaded-list");
  const options = $("preloaded");
  list.replaceChildren();
  options.replaceChildren();
  for (const path of state.preloaded) {
    const li = document.createElement("li");
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = path;
    button.addEventListener("click", () => loadVolume(path));
    li.append(button);
    list.append(li);
    const option = document.createElement("option");
    option.value = path;
    options.append(option);
  }
  if (state.preloaded.length === 0) {
    list.innerHTML = '<li class="muted">None preloaded</li>';
  }
}

function loadVolume(path) {
  const text = String(path).trim();
  if (text === "") {
    return;
  }
  $("volume-path").value = text;
  if (!connected()) {
    showBanner("Not connected to the render server.", { reconnect: true });
    return;
  }
  sendLoad(text);
  flush();
}

$("load-form").addEventListener("submit", (e) => {
  e.preventDefault();
  loadVolume($("volume-path").value);
});
$("density").addEventListener("input", () => {
  state.density = Number($("density").value);
  $("density-value").value = $("density").value;
  edit("density", ["DENSITY", state.density]);
});
$("exposure").addEventListener("input", () => {
  state.exposure = Number($("exposure").value);
  $("exposure-value").value = $("exposure").value;
  edit("exposure", ["EXPOSURE", state.exposure]);
});
$("reconnect").addEventListener("click", () => {
  hideBanner();
  connect({ restoring: true });
});

function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

function scriptState() {
  return {
    volume: state.volume,
    resolution: state.resolution,
    iterations: Math.min(STREAM_ITERATIONS, Math.max(1, stats.framesSinceEdit)),
    camera: state.camera.toJSON(),
    exposure: state.exposure,
    density: state.density,
    channels: state.channels,
  };
}

$("save-image").addEventListener("click", () => {
  if (lastBlob) {
    download(lastBlob, `${outputName(state.volume || "frame")}.jpg`);
  }
});
$("export-script").addEventListener("click", () => {
  if (state.volume) {
    download(new Blob([pythonScript(scriptState())], { type: "text/x-python" }), `${outputName(state.volume)}.py`);
  }
});

function shareUrl() {
  const url = new URL(location.href);
  url.search = "";
  url.hash = "";
  url.searchParams.set("volume", state.volume);
  const round = (v) => v.map((x) => Number(x.toPrecision(6))).join(",");
  url.searchParams.set("eye", round(state.camera.eye));
  url.searchParams.set("target", round(state.camera.target));
  url.searchParams.set("up", round(state.camera.up));
  return url.href;
}

$("share").addEventListener("click", async () => {
  if (!state.volume) {
    return;
  }
  // The token stays out of a link meant for others.
  const link = shareUrl();
  history.replaceState(null, "", link);
  try {
    await navigator.clipboard.writeText(link);
    $("share").textContent = "Link copied";
  } catch {
    $("share").textContent = "Link is in the address bar";
  }
  setTimeout(() => ($("share").textContent = "Copy link to this view"), 3000);
});

setInterval(() => {
  showStats();
  flush();
}, 250);

// For automation and the browser tests: read-only views of the page's state, and a
// frame request that resolves with its request-to-paint latency.
window.brightfold = {
  state,
  stats,
  connected,
  socketUrl,
  scriptText: () => (state.volume ? pythonScript(scriptState()) : null),
  shareUrl: () => (state.volume ? shareUrl() : null),
  requestFrame(commands = [["REDRAW"]]) {
    return new Promise((resolve, reject) => {
      if (!connected()) {
        reject(new Error("not connected"));
        return;
      }
      frameWaiters.push(resolve);
      stats.sentAt = null;
      sendNow(commands);
    });
  },
};

connect();
