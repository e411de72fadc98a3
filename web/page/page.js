// The page's side of the web host: the monitor (a <canvas> for the graphics modes and an 80x25
// text screen), the keys typed on it, and the address that says what runs and how.
//
// The WebAssembly module (sweeps.js) calls Module.sweepsPage: open/present/close for the
// graphics, text for console output, takeKeys and sleep for the keyboard and the clock; the page
// asks it for the catalogue, the PC's key codes and the tool's menu keys. The address is read
// with URLSearchParams and handed to the module, which checks every parameter against its tables
// and the machine's settings parser; nothing from the address is ever put into markup (only
// textContent and URLSearchParams-built links).
//
// The page loads the module itself, after checking that it can (not opened as a file, a browser
// with WebAssembly: index.html checks that in a script any browser reads), and says in words
// what went wrong when it cannot.
(() => {
"use strict";

const columns = 80;
const maxAddressLength = 4096;
const rows = 25;
const monitor = document.getElementById("monitor");
const canvas = document.getElementById("screen");
// Drawn straight to the shown picture, as the PC's video memory was: a low-latency canvas spares
// the browser a copy of the whole canvas for every frame (a third less of its CPU while a line
// glides, in bench/web_page).
const context = canvas.getContext("2d", { alpha: false, desynchronized: true });
const textScreen = document.getElementById("text-screen");
const message = document.getElementById("message");
const statusLine = document.getElementById("status");

// ---- the text mode: 80x25 cells, written like the PC's console ------------------------------

const cells = Array.from({ length: rows }, () => new Array(columns).fill(" "));
let cursorRow = 0;
let cursorColumn = 0;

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
    }
  }
  textScreen.textContent = cells.map((line) => line.join("")).join("\n");
}

// ---- when the page shows nothing ----------------------------------------------------------
//
// A hidden page (another tab, a minimised or frozen window, a page being left) and a monitor
// scrolled out of view present nothing, and the machine's sleeps last until it is seen again:
// the machine forgives the pause as it forgives any lag. A key still ends a sleep at once.

let pageHidden = document.visibilityState === "hidden";
let monitorInView = true;
let resumed = null;     // resolves the waits of a paused page when it is seen again
const seen = () => !pageHidden && monitorInView;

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
// present changes it; the page puts the changed rectangle of that picture on the canvas.

let picture = null;       // ImageData over the module's picture
let pictureAddress = 0;   // where the module keeps it
let firstFrameShown = false;
let shown = false;        // the graphics are open and the picture is the screen's
let staleScreen = false;  // presents were skipped while nothing was seen

function openGraphics(width, height, title, address, frameMilliseconds) {
  paintInterval = frameMilliseconds;
  canvas.width = width;
  canvas.height = height;
  pictureAddress = address;
  picture = null;
  canvas.hidden = false;
  textScreen.hidden = true;
  showMenuKeys(false);
  document.getElementById("screenshot").disabled = false;
  document.title = title + " - sweeps";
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

// Puts the rectangle [left, top] to [right, bottom] of the picture on the canvas: one canvas
// update.
function paint(left, top, right, bottom) {
  context.putImageData(currentPicture(), 0, 0, left, top, right - left + 1, bottom - top + 1);
  if (!firstFrameShown) {
    firstFrameShown = true;
    performance.mark("sweeps-first-frame");
  }
}

function repaintWhole() {
  staleScreen = false;
  pendingRight = -1;
  if (shown && !canvas.hidden) paint(0, 0, canvas.width - 1, canvas.height - 1);
}

// At most one canvas update a frame of the machine's frame rate (told when graphics open), each
// one rectangle: the one holding every rectangle presented since the last update. A machine that
// runs at full speed presents more often than that; what it changed waits for the next update,
// which comes at the latest when it next gives the page a turn. Kept as four numbers, so a
// present makes nothing for the collector. Half a millisecond is forgiven, as a frame's timer
// may fire a moment early.
let paintInterval = 20;
let lastPaint = -Infinity;
// The rectangle waiting for the next update; nothing waits while pendingRight is negative.
let pendingLeft = Infinity, pendingTop = Infinity, pendingRight = -1, pendingBottom = -1;

// The module has converted the screen's rectangles [left, top, right, bottom] (at `rects`,
// `count` of them, or the whole screen) into its picture already; `pixels` and `colours` are
// the screen's colour numbers and colours, for whoever watches the presents.
function present(pixels, colours, rects, count, whole) {
  shown = true;
  if (pendingRight < 0) {
    pendingLeft = pendingTop = Infinity;
    pendingBottom = -1;
  }
  if (whole) {
    pendingLeft = pendingTop = 0;
    pendingRight = canvas.width - 1;
    pendingBottom = canvas.height - 1;
  } else {
    const heap = Module.HEAP32;
    for (let at = rects >> 2, end = at + 4 * count; at < end; at += 4) {
      pendingLeft = Math.min(pendingLeft, heap[at]);
      pendingTop = Math.min(pendingTop, heap[at + 1]);
      pendingRight = Math.max(pendingRight, heap[at + 2]);
      pendingBottom = Math.max(pendingBottom, heap[at + 3]);
    }
  }
  if (performance.now() - lastPaint >= paintInterval - 0.5) flushPresents();
}

function flushPresents() {
  if (pendingRight < 0 || !shown) return;
  if (!seen()) {
    pendingRight = -1;
    staleScreen = true;
    return;
  }
  lastPaint = performance.now();
  if (staleScreen) repaintWhole();
  else {
    paint(pendingLeft, pendingTop, pendingRight, pendingBottom);
    pendingRight = -1;
  }
}

function closeGraphics() {
  flushPresents();
  canvas.hidden = true;
  textScreen.hidden = false;
  shown = false;
  picture = null;
  staleScreen = false;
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

document.addEventListener("keydown", (event) => {
  // Alt+Enter is the display's own key, as in the window.
  if (event.altKey && event.key === "Enter") {
    event.preventDefault();
    if (!event.repeat) toggleFullScreen();
    return;
  }
  // The settings form, the buttons and the links keep their keys.
  if (!running || event.target.closest("form, button, a, input, select, summary")) return;
  const codes = codesOf(event);
  if (codes === null) return;
  event.preventDefault();
  pressKeys(codes);
});

// A tap or click on the screen is the space bar: it ends a run as a key does.
const tapKey = 32;
monitor.addEventListener("click", (event) => {
  if (running && !event.target.closest("button, a")) pressKeys([tapKey]);
});

// The menu's keys on the screen's edge, for a phone without a keyboard: shown while a program
// that asks (the tool) waits in the text mode.
let menuKeys = "";
const menuKeysRow = document.getElementById("menu-keys");

function showMenuKeys(shown) {
  menuKeysRow.hidden = !shown || menuKeys === "";
}

function buildMenuKeys(keys) {
  menuKeys = keys;
  menuKeysRow.replaceChildren(...[...keys].map((key) => {
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = key;
    button.setAttribute("aria-label", key === "Q" ? "Q: quit" : `${key}: the mode of letter ${key}`);
    button.addEventListener("click", () => pressKeys([key.charCodeAt(0)]));
    return button;
  }));
}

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
    if (ms > 0) timer = setTimeout(afterTime, ms);
    else {
      endTurn = afterTime;
      turns.port2.postMessage(0);
    }
  });
}

// ---- the display's controls -------------------------------------------------------------------

function toggleFullScreen() {
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  else monitor.requestFullscreen().catch(() => {});
}

// The picture at the monitor's 4:3 shape: 640x480 for the 640-wide modes, 640x480 for 320x200
// (each pixel doubled), 720x540 for Hercules.
function saveScreenshot() {
  const width = canvas.width < 640 ? canvas.width * 2 : canvas.width;
  const shot = document.createElement("canvas");
  shot.width = width;
  shot.height = Math.round((width * 3) / 4);
  const shotContext = shot.getContext("2d");
  shotContext.imageSmoothingEnabled = false;
  shotContext.drawImage(canvas, 0, 0, shot.width, shot.height);
  shot.toBlob((blob) => {
    const link = document.createElement("a");
    link.href = URL.createObjectURL(blob);
    const params = new URLSearchParams(location.search);
    link.download = `${params.get("program")}-${params.get("seed")}.png`;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  }, "image/png");
}

function newSeed(old) {
  let seed;
  do seed = Math.floor(Math.random() * 0x7fffffff); while (String(seed) === old);
  return String(seed);
}

document.getElementById("full-screen").addEventListener("click", toggleFullScreen);
document.getElementById("screenshot").addEventListener("click", saveScreenshot);
document.getElementById("restart").addEventListener("click", () => {
  const params = new URLSearchParams(location.search);
  params.set("seed", newSeed(params.get("seed")));
  location.search = params.toString();
});

const settingsForm = document.getElementById("settings");
settingsForm.addEventListener("submit", (event) => {
  event.preventDefault();
  const params = new URLSearchParams();
  params.set("program", new URLSearchParams(location.search).get("program"));
  for (const field of settingsForm.elements)
    if (field.name && field.value.trim() !== "") params.set(field.name, field.value.trim());
  location.search = params.toString();
});

// ---- the page -----------------------------------------------------------------------------

function showMessage(text) {
  document.getElementById("loading").hidden = true;
  message.textContent = text;
  message.hidden = false;
  document.body.dataset.state = "error";
}

// The module could not be had: the reason in words, and what to do about it.
function failedToLoad(reason) {
  if (location.protocol === "file:")
    showMessage("This page cannot run from a file opened in the browser: the browser does not let a " +
      "file load the emulated PC. Serve the folder instead, for example with `./scripts/site serve`, " +
      "and open the address it prints.");
  else
    showMessage(`The emulated PC could not be loaded (${reason}). Reload the page; if it still fails, ` +
      "check that sweeps.js and sweeps.wasm are served beside index.html (`./scripts/site serve` does).");
}

function listPrograms(catalogue, running) {
  const list = document.getElementById("programs");
  for (const entry of catalogue) {
    if (entry.name === running) continue;
    const link = document.createElement("a");
    link.href = "?" + new URLSearchParams({ program: entry.name }).toString();
    const preview = document.createElement("img");
    preview.src = `previews/${entry.name}.png`;
    preview.alt = "";
    preview.width = 320;
    preview.height = 240;
    const name = document.createElement("strong");
    name.textContent = entry.name;
    const description = document.createElement("span");
    description.textContent = entry.description;
    const family = document.createElement("small");
    family.textContent = entry.kind === "tool" ? ` (a tool of the ${entry.family})` : ` (${entry.family})`;
    link.append(preview, name, description, family);
    const item = document.createElement("li");
    item.append(link);
    list.append(item);
  }
}

function readCatalogue() {
  return Module.UTF8ToString(Module._web_catalogue())
    .split("\n")
    .filter((line) => line !== "")
    .map((line) => {
      const [name, family, kind, description] = line.split("\t");
      return { name, family, kind, description };
    });
}

// The speed menu: the machine's period machines, the usual one standing for no speed in the
// address, and the machine's full speed last.
function fillSpeedMenu() {
  const menu = settingsForm.elements.speed;
  const machines = Module.UTF8ToString(Module._web_speed_menu())
    .split("\n")
    .filter((line) => line !== "")
    .map((line) => {
      const [label, speed, usual] = line.split("\t");
      return usual === "1" ? new Option(`${label} (usual)`, "", true, true) : new Option(label, speed);
    });
  menu.replaceChildren(...machines, new Option("as fast as it goes", "max"));
}

// The frame rate field shows the machine's range and default (from its table of settings).
function describeRateField() {
  const row = Module.UTF8ToString(Module._web_settings())
    .split("\n")
    .map((line) => line.split("\t"))
    .find(([name]) => name === "rate");
  if (!row) return;
  const [, values, fallback] = row;
  const field = settingsForm.elements.rate;
  field.placeholder = fallback;
  field.title = `${values.replace("..", " to ")} frames a second`;
}

function ended(program, exitStatus) {
  running = false;
  closeGraphics();
  showMenuKeys(false);
  const how = exitStatus === 0 ? "has ended" : `has ended with exit status ${exitStatus}`;
  statusLine.textContent = `${program} ${how}.`;
  document.getElementById("ended-text").textContent = `${program} ${how}.`;
  document.getElementById("ended").hidden = false;
  document.body.dataset.state = "ended";
  document.body.dataset.exitStatus = String(exitStatus);
  document.getElementById("run-again").focus();
}

async function start() {
  readKeyCodes();
  const catalogue = readCatalogue();
  const params = new URLSearchParams(location.search);
  document.getElementById("loading").hidden = true;
  if ([...params.keys()].length === 0) {
    listPrograms(catalogue, null);
    document.body.dataset.state = "index";
    return;
  }
  const program = params.get("program");
  // Each parameter crosses into the module on its stack: a bound keeps an overlong address out.
  if (location.search.length > maxAddressLength) {
    showMessage(`This address cannot be run: it is longer than ${maxAddressLength} characters.`);
    listPrograms(catalogue, null);
    return;
  }
  // A run always has its seed in the address, so the link replays it exactly.
  if (params.has("program") && !params.has("seed")) {
    params.set("seed", String(Math.floor(Date.now() / 1000) & 0x7fffffff));
    history.replaceState(null, "", "?" + params.toString());
  }
  Module._web_address_clear();
  for (const [name, value] of params)
    Module.ccall("web_address_add", null, ["string", "string"], [name, value]);
  const problem = Module.UTF8ToString(Module._web_address_problem());
  if (problem !== "") {
    showMessage("This address cannot be run: " + problem + ".");
    listPrograms(catalogue, null);
    return;
  }
  listPrograms(catalogue, program);
  fillSpeedMenu();
  describeRateField();
  for (const field of settingsForm.elements) {
    if (!field.name || !params.has(field.name)) continue;
    const value = params.get(field.name);
    // A value the menu does not offer (any speed, the adapter "none") is still shown as chosen.
    if (field.tagName === "SELECT" && ![...field.options].some((o) => o.value === value))
      field.append(new Option(value, value));
    field.value = value;
  }
  if (params.has("keys")) settingsForm.querySelector("details").open = true;
  const entry = catalogue.find((e) => e.name === program);
  buildMenuKeys(entry?.kind === "tool" ? Module.UTF8ToString(Module._web_menu_keys()) : "");
  document.getElementById("index").querySelector("h2").textContent = "Other programs";
  document.getElementById("run").hidden = false;
  document.body.dataset.state = "running";
  const runningText = menuKeys !== ""
    ? `${program} is running (run number ${params.get("seed")}): choose a mode by its letter, ` +
      "on the keyboard or below the screen; then a key or a tap on the screen ends it."
    : `${program} is running (run number ${params.get("seed")}): press a key or tap the screen to end it.`;
  statusLine.textContent = runningText;
  // Who prefers reduced motion starts the animation (its XOR flicker) only on purpose.
  if (matchMedia("(prefers-reduced-motion: reduce)").matches) {
    const button = document.getElementById("start-run");
    button.textContent = `Start ${program}`;
    document.getElementById("start").hidden = false;
    document.body.dataset.state = "waiting";
    statusLine.textContent = `${program} is ready: it starts when you press "Start ${program}".`;
    button.focus();
    await new Promise((resolve) => button.addEventListener("click", resolve, { once: true }));
    document.getElementById("start").hidden = true;
    document.body.dataset.state = "running";
    statusLine.textContent = runningText;
  }
  showMenuKeys(true);
  monitor.focus();
  running = true;
  const exitStatus = await Module.ccall("web_run", "number", [], [], { async: true });
  ended(program, exitStatus);
}

window.addEventListener("error", (event) => showMessage("The page failed: " + event.message));
// The module's loader fetches sweeps.wasm and lets a failed fetch go unhandled.
window.addEventListener("unhandledrejection", (event) => {
  const reason = event.reason?.message ?? String(event.reason);
  if (document.body.dataset.state === "loading") failedToLoad(reason);
  else showMessage("The page failed: " + reason);
});

document.getElementById("run-again").addEventListener("click", () => document.getElementById("restart").click());

if (location.protocol === "file:") {
  failedToLoad("opened as a file");
} else if (document.body.dataset.state === "error") {
  // The page's first script found no WebAssembly and said so.
} else {
  window.Module = {
    sweepsPage: { open: openGraphics, present, close: closeGraphics, text: writeText, takeKeys, sleep },
    onRuntimeInitialized: () => {
      start().catch((error) => showMessage("The page failed: " + error));
    },
    onAbort: (what) => {
      if (document.body.dataset.state === "loading") failedToLoad(String(what));
      else showMessage("The emulated PC stopped: " + what);
    },
  };
  const moduleScript = document.createElement("script");
  moduleScript.src = "sweeps.js";
  moduleScript.onerror = () => failedToLoad("sweeps.js did not arrive");
  document.body.append(moduleScript);
  // Installed, the page runs offline: the service worker keeps the site's files.
  if ("serviceWorker" in navigator && window.isSecureContext)
    navigator.serviceWorker.register("service-worker.js").catch(() => {});
}
})();
