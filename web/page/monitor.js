// The monitor: the web host's side in the browser, shared by the page (index.html) and the
// player (player.html). It owns the PC's screen (a <canvas> for the graphics modes and an 80x25
// text screen), the keys typed on it, the machine's sleeps, the rule that a page nobody sees does
// nothing, and the loading of the WebAssembly module, with every way it can fail said in words.
//
// The module (sweeps.js) calls Module.sweepsPage: open/present/close for the graphics, text for
// console output, takeKeys and sleep for the keyboard and the clock. Whoever shows the monitor
// calls window.sweepsMonitor (below): load() the module, check() an address, run() it. Nothing
// from the address is ever put into markup.
(() => {
"use strict";

const columns = 80;
const rows = 25;
const monitor = document.getElementById("monitor");
const canvas = document.getElementById("screen");
// Drawn straight to the shown picture, as the PC's video memory was: a low-latency canvas spares
// the browser a copy of the whole canvas for every frame.
const context = canvas.getContext("2d", { alpha: false, desynchronized: true });
const textScreen = document.getElementById("text-screen");
let hooks = {};  // what the page does when the graphics open and close

// ---- the text mode: 80x25 cells, written like the PC's console ------------------------------

const cells = Array.from({ length: rows }, () => new Array(columns).fill(" "));
let cursorRow = 0;
let cursorColumn = 0;
let widestLine = 0;  // the most columns any line has used, for the text screen's zoom

function newLine() {
  cursorColumn = 0;
  if (++cursorRow === rows) {
    cells.shift();
    cells.push(new Array(columns).fill(" "));
    cursorRow = rows - 1;
  }
}

function writeText(bytes) {
  for (const byte of bytes) {
    if (byte === 10) newLine();                      // the runtime's "\n" is CR LF on the PC
    else if (byte === 13) cursorColumn = 0;
    else if (byte === 8) cursorColumn = Math.max(0, cursorColumn - 1);
    else if (byte === 9) cursorColumn = Math.min(columns - 1, (cursorColumn + 8) & ~7);
    else if (byte === 7) continue;                   // the bell
    else {
      if (cursorColumn === columns) newLine();       // the line wraps at the 80th column
      cells[cursorRow][cursorColumn++] = byte >= 32 && byte < 127 ? String.fromCharCode(byte) : "?";
      widestLine = Math.max(widestLine, cursorColumn);
    }
  }
  textScreen.textContent = cells.map((line) => line.join("")).join("\n");
  // A narrow monitor (a phone) zooms into the columns used so far, so that text of 40 columns
  // reads twice as large as the whole 80 would; the rest scrolls into view.
  textScreen.style.setProperty("--used-columns", String(Math.max(40, widestLine)));
}

// ---- when nothing is seen -------------------------------------------------------------------
//
// A hidden page (another tab, a minimised or frozen window, a page being left), a monitor
// scrolled out of view and a paused player present nothing, and the machine's sleeps last until
// it is seen again: the machine forgives the pause as it forgives any lag. A key still ends a
// sleep at once.

let pageHidden = document.visibilityState === "hidden";
let monitorInView = true;
let paused = false;
let resumed = null;     // resolves the waits of a paused page when it is seen again
const seen = () => !pageHidden && monitorInView && !paused;

function reconsider() {
  if (!seen()) return;
  if (staleScreen) repaintWhole();
  resumed?.();
  resumed = null;
}

function untilSeen() {
  return new Promise((resolve) => {
    const previous = resumed;
    resumed = () => {
      previous?.();
      resolve();
    };
  });
}

document.addEventListener("visibilitychange", () => {
  pageHidden = document.visibilityState === "hidden";
  reconsider();
});
document.addEventListener("freeze", () => { pageHidden = true; });
document.addEventListener("resume", () => {
  pageHidden = document.visibilityState === "hidden";
  reconsider();
});
window.addEventListener("pagehide", () => { pageHidden = true; });
window.addEventListener("pageshow", () => {
  pageHidden = document.visibilityState === "hidden";
  reconsider();
});
new IntersectionObserver((entries) => {
  monitorInView = entries[entries.length - 1].isIntersecting;
  reconsider();
}).observe(monitor);

// ---- the graphics modes: the screen's picture put on the canvas ----------------------------
//
// The module keeps the screen as the canvas's RGBA pixels in its memory, converted as each
// present changes it; the page puts the changed parts of that picture on the canvas. The canvas
// has the mode's own size; CSS scales it to the monitor.

let picture = null;       // ImageData over the module's picture
let pictureAddress = 0;   // where the module keeps it
let firstFrameShown = false;
let shown = false;        // the graphics are open and the picture is the screen's
let staleScreen = false;  // presents were skipped while nothing was seen

function openGraphics(width, height, title, address, frameMilliseconds) {
  paintInterval = frameMilliseconds;
  canvas.width = width;
  canvas.height = height;
  bands = new Int32Array(4 * Math.ceil(height / bandRows));
  clearBands();
  pictureAddress = address;
  picture = null;
  canvas.hidden = false;
  textScreen.hidden = true;
  hooks.opened?.(title);
}

// The ImageData over the module's picture; made again when the module's memory has grown,
// which leaves the old view without pixels.
function currentPicture() {
  if (picture === null || picture.data.buffer !== Module.HEAPU8.buffer) {
    const length = 4 * canvas.width * canvas.height;
    picture = new ImageData(new Uint8ClampedArray(Module.HEAPU8.buffer, pictureAddress, length),
      canvas.width, canvas.height);
  }
  return picture;
}

// Puts the rectangle [left, top] to [right, bottom] of the picture on the canvas.
function paint(left, top, right, bottom) {
  context.putImageData(currentPicture(), 0, 0, left, top, right - left + 1, bottom - top + 1);
  if (!firstFrameShown) {
    firstFrameShown = true;
    performance.mark("sweeps-first-frame");
  }
}

function repaintWhole() {
  staleScreen = false;
  clearBands();
  if (shown && !canvas.hidden) paint(0, 0, canvas.width - 1, canvas.height - 1);
}

// At most one canvas update a frame of the machine's frame rate (told when the graphics open).
// What the presents since the last update changed is kept
// as the machine keeps it, per band of 32 rows as the span of columns changed there, and each
// band is put on its own: a slanted line changes a thin strip along itself, far less than its
// bounding box, and each present's rectangles are such strips already. A machine that runs at
// full speed presents more often than that; what it changed waits for the next update, which
// comes at the latest when it next gives the page a turn. The bands live in one array made when
// the graphics open, so a present makes nothing for the collector. Half a millisecond is
// forgiven, as a frame's timer may fire a moment early.
let paintInterval = 20;
const bandRows = 32;
let lastPaint = -Infinity;
let bands = new Int32Array(0);  // left, top, right, bottom of each band's change; right < 0: none
let pendingCount = 0;           // bands with a change

function clearBands() {
  for (let at = 2; at < bands.length; at += 4) bands[at] = -1;
  pendingCount = 0;
}

function addPending(left, top, right, bottom) {
  for (let band = top / bandRows | 0, last = bottom / bandRows | 0; band <= last; ++band) {
    const at = 4 * band;
    const bandTop = Math.max(top, band * bandRows);
    const bandBottom = Math.min(bottom, band * bandRows + bandRows - 1);
    if (bands[at + 2] < 0) {
      ++pendingCount;
      bands[at] = left;
      bands[at + 1] = bandTop;
      bands[at + 2] = right;
      bands[at + 3] = bandBottom;
    } else {
      bands[at] = Math.min(bands[at], left);
      bands[at + 1] = Math.min(bands[at + 1], bandTop);
      bands[at + 2] = Math.max(bands[at + 2], right);
      bands[at + 3] = Math.max(bands[at + 3], bandBottom);
    }
  }
}

// The module has converted the screen's rectangles [left, top, right, bottom] (at `rects`,
// `count` of them, or the whole screen) into its picture already; `pixels` and `colours` are
// the screen's colour numbers and colours, for whoever watches the presents.
function present(pixels, colours, rects, count, whole) {
  shown = true;
  if (whole) addPending(0, 0, canvas.width - 1, canvas.height - 1);
  else {
    const heap = Module.HEAP32;
    for (let at = rects >> 2, end = at + 4 * count; at < end; at += 4)
      addPending(heap[at], heap[at + 1], heap[at + 2], heap[at + 3]);
  }
  if (performance.now() - lastPaint >= paintInterval - 0.5) flushPresents();
}

function flushPresents() {
  if (pendingCount === 0 || !shown) return;
  if (!seen()) {
    clearBands();
    staleScreen = true;
    return;
  }
  lastPaint = performance.now();
  if (staleScreen) {
    repaintWhole();
    return;
  }
  for (let at = 0; at < bands.length; at += 4)
    if (bands[at + 2] >= 0) paint(bands[at], bands[at + 1], bands[at + 2], bands[at + 3]);
  clearBands();
}

function closeGraphics() {
  flushPresents();
  canvas.hidden = true;
  textScreen.hidden = false;
  shown = false;
  picture = null;
  staleScreen = false;
  hooks.closed?.();
}

// ---- the screenshot ---------------------------------------------------------------------------
//
// The module gives the screen at the monitor's shape, the picture every host's screenshot holds,
// as an 8-bit paletted PNG's palette and unfiltered rows; here they are compressed (zlib's
// format, as PNG has it) and framed as the native screenshots are: the signature, IHDR, PLTE,
// the compressed rows in IDAT chunks of 8192 bytes, IEND.

const crcTable = Uint32Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function pngChunk(type, data) {
  const chunk = new Uint8Array(12 + data.length);
  const view = new DataView(chunk.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; ++i) chunk[4 + i] = type.charCodeAt(i);
  chunk.set(data, 8);
  let crc = 0xffffffff;
  for (let i = 4; i < 8 + data.length; ++i) crc = crcTable[(crc ^ chunk[i]) & 0xff] ^ (crc >>> 8);
  view.setUint32(8 + data.length, (crc ^ 0xffffffff) >>> 0);
  return chunk;
}

const idatBytes = 8192;

// Resolves to the PNG of the screen shown now, or null while no graphics are shown.
async function screenshot() {
  if (!shown || canvas.hidden) return null;
  const [width, height, palette, rows] = Module.HEAP32.subarray(Module._web_screenshot() >> 2).slice(0, 4);
  if (width === 0) return null;
  // Copied out of the module's memory before anything else runs.
  const raw = Module.HEAPU8.slice(rows, rows + height * (width + 1));
  const colours = Module.HEAPU8.slice(palette, palette + 48);
  const compressed = new Uint8Array(await new Response(
    new Blob([raw]).stream().pipeThrough(new CompressionStream("deflate"))).arrayBuffer());
  const header = new Uint8Array(13);
  new DataView(header.buffer).setUint32(0, width);
  new DataView(header.buffer).setUint32(4, height);
  header.set([8, 3, 0, 0, 0], 8);  // 8 bits a pixel, paletted, deflate, no filter choice, not interlaced
  const parts = [Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a),
    pngChunk("IHDR", header), pngChunk("PLTE", colours)];
  for (let at = 0; at < compressed.length; at += idatBytes)
    parts.push(pngChunk("IDAT", compressed.subarray(at, at + idatBytes)));
  parts.push(pngChunk("IEND", new Uint8Array(0)));
  return new Blob(parts, { type: "image/png" });
}

// ---- keys -----------------------------------------------------------------------------------

// The PC's keys a browser names (KeyboardEvent.key), with the codes each delivers: read from the
// module, which holds the machine's one table of them. Characters are their ASCII codes;
// Ctrl+letter is 1..26.
let keyCodes = new Map();

function readKeyCodes() {
  keyCodes = new Map(Module.UTF8ToString(Module._web_key_codes())
    .split("\n")
    .filter((line) => line !== "")
    .map((line) => {
      const [name, ...codes] = line.split("\t");
      return [name, codes.map(Number)];
    }));
}

const pendingKeys = [];
let wake = null;        // ends the sleep in progress early
let running = false;

function codesOf(event) {
  if (event.ctrlKey && !event.altKey && /^[a-z]$/i.test(event.key))
    return [event.key.toLowerCase().charCodeAt(0) - 96];
  if (keyCodes.has(event.key)) return keyCodes.get(event.key);
  if (event.key.length === 1 && !event.ctrlKey && !event.metaKey) {
    const code = event.key.charCodeAt(0);
    if (code >= 32 && code <= 126) return [code];  // only what a PC keyboard can type
  }
  return null;
}

function pressKeys(codes) {
  pendingKeys.push(...codes);
  if (wake) wake();
}

function toggleFullScreen() {
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  else monitor.requestFullscreen().catch(() => {});
}

document.addEventListener("keydown", (event) => {
  // Alt+Enter is the display's own key, as in the window.
  if (event.altKey && event.key === "Enter") {
    event.preventDefault();
    if (!event.repeat) toggleFullScreen();
    return;
  }
  // Tab and Shift+Tab stay the page's, so the keyboard always reaches its controls; the
  // controls, the settings form and the links keep their keys.
  if (!running || event.key === "Tab" || event.target.closest("form, button, a, input, select, summary")) return;
  const codes = codesOf(event);
  if (codes === null) return;
  event.preventDefault();
  pressKeys(codes);
});

// Called at every frame: with no key waiting it makes nothing for the collector.
function takeKeys(buffer, capacity) {
  const count = Math.min(capacity, pendingKeys.length);
  if (count > 0) Module.HEAPU8.set(pendingKeys.splice(0, count), buffer);
  return count;
}

// A turn for the page without a timer: timers of 0 ms are held to 4 ms once nested.
const turns = new MessageChannel();
let endTurn = null;
turns.port1.onmessage = () => endTurn?.();

// Resolves after `ms` milliseconds and once the screen is seen, or at once when a key arrives.
function sleep(ms) {
  // Before the machine rests, it is shown as it stands; a mere turn waits for the next update.
  if (ms > 0 || performance.now() - lastPaint >= paintInterval) flushPresents();
  return new Promise((resolve) => {
    let timer = null;
    const done = () => {
      clearTimeout(timer);
      wake = null;
      endTurn = null;
      resolve();
    };
    wake = done;
    const afterTime = () => {
      if (seen()) done();
      else untilSeen().then(() => { if (wake === done) done(); });
    };
    // Timers count whole milliseconds and drop the fraction: rounded up, a sleep never ends
    // before its deadline.
    if (ms > 0) timer = setTimeout(afterTime, Math.ceil(ms));
    else {
      endTurn = afterTime;
      turns.port2.postMessage(0);
    }
  });
}

// ---- loading the module ---------------------------------------------------------------------
//
// The page fetches sweeps.wasm itself, beside sweeps.js, and gives the module its instance, so
// that each way the file can fail to arrive is told apart and said in words: the request
// blocked, an error status (a 404 is the usual deployment mistake), something else in its place
// (a server that answers every address with a page), or a file cut short. Its media type is not
// needed: the bytes are compiled as they are.

const wasmMagic = [0x00, 0x61, 0x73, 0x6d];  // "\0asm"

class LoadFailure extends Error {}

async function fetchWasm() {
  let response;
  try {
    response = await fetch("sweeps.wasm", { credentials: "same-origin" });
  } catch {
    throw new LoadFailure("sweeps.wasm did not arrive: the request was blocked or the network failed");
  }
  if (response.status === 404)
    throw new LoadFailure("sweeps.wasm is missing on the server: it answered 404, not found");
  if (!response.ok) throw new LoadFailure(`the server answered ${response.status} for sweeps.wasm`);
  let bytes;
  try {
    bytes = new Uint8Array(await response.arrayBuffer());
  } catch {
    throw new LoadFailure("sweeps.wasm arrived incomplete: the transfer broke off");
  }
  if (!wasmMagic.every((byte, i) => bytes[i] === byte)) {
    const type = response.headers.get("Content-Type") || "no media type";
    throw new LoadFailure(`the server sent something else in place of sweeps.wasm (${type})`);
  }
  return bytes;
}

let loading = null;
let failScript = null;

// A script that arrives as something else (a page in its place, a file cut short) fails to
// parse: its error names the file. Registered before any other script's listener, so that the
// page's own handler of failures sees it handled.
window.addEventListener("error", (event) => {
  if (failScript && /sweeps\.js$/.test(event.filename ?? "")) {
    event.preventDefault();
    failScript();
  }
});

// Loads the module once; resolves when it is ready, or rejects with a LoadFailure whose message
// says in words what went wrong.
function load() {
  loading ??= new Promise((resolve, reject) => {
    if (typeof WebAssembly !== "object" || typeof WebAssembly.instantiate !== "function") {
      reject(new LoadFailure("this browser has no WebAssembly"));
      return;
    }
    const fail = (failure) => reject(failure instanceof LoadFailure ? failure
      : new LoadFailure(`sweeps.wasm arrived damaged or incomplete (${failure?.message ?? failure})`));
    const wasm = fetchWasm();
    wasm.catch(() => {});  // looked at once the module asks for it
    window.Module = {
      sweepsPage: { open: openGraphics, present, close: closeGraphics, text: writeText, takeKeys, sleep },
      instantiateWasm: (imports, receive) => {
        wasm.then((bytes) => WebAssembly.instantiate(bytes, imports))
          .then(({ instance, module }) => receive(instance, module), fail);
        return {};
      },
      onRuntimeInitialized: () => {
        failScript = null;
        readKeyCodes();
        resolve();
      },
      onAbort: (what) => fail(new LoadFailure(`the emulated PC stopped while starting (${what})`)),
    };
    failScript = () => fail(new LoadFailure("sweeps.js arrived as something other than the module's script"));
    const moduleScript = document.createElement("script");
    moduleScript.src = "sweeps.js";
    moduleScript.async = true;
    moduleScript.onerror = () => fail(new LoadFailure("sweeps.js did not arrive"));
    document.body.append(moduleScript);
  });
  return loading;
}

// The C0 and C1 control characters and DEL, which a message shows escaped.
const controlCharacter = /[\u0000-\u001f\u007f-\u009f]/;

// `text` with its control characters written as the module's messages write them: \n, \r, \t,
// else each of their UTF-8 bytes as \xNN; backslashes and double quotes escaped too.
function escapedText(text) {
  const named = { "\n": "\\n", "\r": "\\r", "\t": "\\t", "\\": "\\\\", '"': '\\"' };
  let out = "";
  for (const c of text) {
    if (named[c]) out += named[c];
    else if (controlCharacter.test(c))
      for (const byte of new TextEncoder().encode(c)) out += "\\x" + byte.toString(16).padStart(2, "0");
    else out += c;
  }
  return out;
}

// "" when the address's parameters (URLSearchParams) describe a run, else the module's message.
// The module reads each parameter up to a NUL and refuses other control characters: any of them
// is refused here as the module refuses a value, before the page or the module uses it.
function check(params) {
  for (const [name, value] of params) {
    if (controlCharacter.test(name) || controlCharacter.test(value))
      return `${escapedText(name)}="${escapedText(value)}" is not accepted: it holds a control character`;
  }
  Module._web_address_clear();
  for (const [name, value] of params) Module.ccall("web_address_add", null, ["string", "string"], [name, value]);
  return Module.UTF8ToString(Module._web_address_problem());
}

// Runs the address last checked; resolves to its exit status. `runHooks.opened(title)` and
// `runHooks.closed()` are told when the graphics open and close. `routine` is the module's
// function that runs: the page's run, or another of the module's that uses the host as a run
// does.
async function run(runHooks = {}, routine = "web_run") {
  hooks = runHooks;
  running = true;
  try {
    return await Module.ccall(routine, "number", [], [], { async: true });
  } finally {
    running = false;
  }
}

window.sweepsMonitor = {
  LoadFailure,
  load,
  check,
  run,
  pressKeys,
  toggleFullScreen,
  screenshot,
  // A paused monitor presents nothing and its machine sleeps, as a hidden one does.
  setPaused: (value) => {
    paused = value;
    reconsider();
  },
  get running() { return running; },
  get graphicsShown() { return shown && !canvas.hidden; },
};
})();
