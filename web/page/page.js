// The page's side of the web host: the monitor (a <canvas> for the graphics modes and an 80x25
// text screen), the keys typed on it, and the address that says what runs and how.
//
// The WebAssembly module (sweeps.js) calls Module.sweepsPage: open/present/close for the
// graphics, text for console output, takeKeys and sleep for the keyboard and the clock. The
// address is read with URLSearchParams and handed to the module, which checks every parameter
// against its tables and the machine's settings parser; nothing from the address is ever put
// into markup (only textContent and URLSearchParams-built links).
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

// ---- the graphics modes: the indexed screen drawn into the canvas ----------------------------

let image = null;       // ImageData of the whole screen, kept between presents
let image32 = null;     // the same pixels as one 32-bit RGBA word each
const palette = new Uint32Array(16);
let firstFrameShown = false;

function openGraphics(width, height, title) {
  canvas.width = width;
  canvas.height = height;
  image = context.createImageData(width, height);
  image32 = new Uint32Array(image.data.buffer);
  canvas.hidden = false;
  textScreen.hidden = true;
  document.getElementById("screenshot").disabled = false;
  document.title = title + " - sweeps";
}

function present(pixels, colours, rects, count, whole) {
  const heap = Module.HEAPU8;
  const little = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
  for (let i = 0; i < 16; ++i) {
    const [r, g, b] = heap.subarray(colours + 3 * i, colours + 3 * i + 3);
    palette[i] = little ? (255 << 24) | (b << 16) | (g << 8) | r : (r << 24) | (g << 16) | (b << 8) | 255;
  }
  const width = canvas.width;
  const rectangles = Module.HEAP32.subarray(rects >> 2, (rects >> 2) + 4 * count);
  for (let n = 0; n < count; ++n) {
    const [left, top, right, bottom] = rectangles.subarray(4 * n, 4 * n + 4);
    for (let y = top; y <= bottom; ++y) {
      const row = y * width;
      for (let x = left; x <= right; ++x) image32[row + x] = palette[heap[pixels + row + x]];
    }
    context.putImageData(image, 0, 0, left, top, right - left + 1, bottom - top + 1);
  }
  if (!firstFrameShown) {
    firstFrameShown = true;
    performance.mark("sweeps-first-frame");
  }
}

function closeGraphics() {
  canvas.hidden = true;
  textScreen.hidden = false;
}

// ---- keys -----------------------------------------------------------------------------------

// Keys the PC keyboard delivers as one code, or as 0 followed by the scan code (extended), as
// the window does. Characters are their ASCII codes; Ctrl+letter is 1..26.
const keyCodes = {
  Enter: [13], Escape: [27], Backspace: [8], Tab: [9],
  F1: [0, 0x3b], F2: [0, 0x3c], F3: [0, 0x3d], F4: [0, 0x3e], F5: [0, 0x3f], F6: [0, 0x40],
  F7: [0, 0x41], F8: [0, 0x42], F9: [0, 0x43], F10: [0, 0x44], F11: [0, 0x85], F12: [0, 0x86],
  Home: [0, 0x47], ArrowUp: [0, 0x48], PageUp: [0, 0x49], ArrowLeft: [0, 0x4b],
  ArrowRight: [0, 0x4d], End: [0, 0x4f], ArrowDown: [0, 0x50], PageDown: [0, 0x51],
  Insert: [0, 0x52], Delete: [0, 0x53],
};

const pendingKeys = [];
let wake = null;        // ends the sleep in progress early
let running = false;

function codesOf(event) {
  if (event.ctrlKey && !event.altKey && /^[a-z]$/i.test(event.key))
    return [event.key.toLowerCase().charCodeAt(0) - 96];
  if (Object.hasOwn(keyCodes, event.key)) return keyCodes[event.key];
  if (event.key.length === 1 && !event.ctrlKey && !event.metaKey) {
    const code = event.key.charCodeAt(0);
    if (code >= 32 && code <= 126) return [code];  // only what a PC keyboard can type
  }
  return null;
}

document.addEventListener("keydown", (event) => {
  // Alt+Enter is the display's own key, as in the window.
  if (event.altKey && event.key === "Enter") {
    event.preventDefault();
    if (!event.repeat) toggleFullScreen();
    return;
  }
  // The settings form and the buttons keep their keys.
  if (!running || event.target.closest("form, button, a, input, select")) return;
  const codes = codesOf(event);
  if (codes === null) return;
  event.preventDefault();
  pendingKeys.push(...codes);
  if (wake) wake();
});

function takeKeys(buffer, capacity) {
  const count = Math.min(capacity, pendingKeys.length);
  Module.HEAPU8.set(pendingKeys.splice(0, count), buffer);
  return count;
}

// A turn for the page without a timer: timers of 0 ms are held to 4 ms once nested.
const turns = new MessageChannel();
let endTurn = null;
turns.port1.onmessage = () => endTurn?.();

function sleep(ms) {
  if (ms <= 0)
    return new Promise((resolve) => {
      endTurn = resolve;
      turns.port2.postMessage(0);
    });
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      wake = null;
      resolve();
    };
    const timer = setTimeout(done, ms);
    wake = done;
  });
}

// ---- the display's controls -------------------------------------------------------------------

function toggleFullScreen() {
  if (document.fullscreenElement) document.exitFullscreen();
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
  message.textContent = text;
  message.hidden = false;
  document.body.dataset.state = "error";
}

function listPrograms(catalogue) {
  const list = document.getElementById("programs");
  for (const entry of catalogue) {
    const link = document.createElement("a");
    link.href = "?" + new URLSearchParams({ program: entry.name }).toString();
    const preview = document.createElement("img");
    preview.src = `previews/${entry.name}.png`;
    preview.alt = `${entry.name} on a VGA screen`;
    preview.width = 160;
    preview.height = 120;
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

async function start() {
  listPrograms(readCatalogue());
  const params = new URLSearchParams(location.search);
  if ([...params.keys()].length === 0) {
    document.body.dataset.state = "index";
    return;
  }
  // Each parameter crosses into the module on its stack: a bound keeps an overlong address out.
  if (location.search.length > maxAddressLength) {
    showMessage(`This address cannot be run: it is longer than ${maxAddressLength} characters.`);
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
    return;
  }
  for (const field of settingsForm.elements)
    if (field.name && params.has(field.name)) field.value = params.get(field.name);
  const program = params.get("program");
  document.getElementById("index").querySelector("h2").textContent = "Other programs";
  document.getElementById("run").hidden = false;
  document.body.dataset.state = "running";
  statusLine.textContent = `${program} is running (seed ${params.get("seed")}): press a key on the screen to end it.`;
  monitor.focus();
  running = true;
  const exitStatus = await Module.ccall("web_run", "number", [], [], { async: true });
  running = false;
  closeGraphics();
  statusLine.textContent = `${program} ended with exit status ${exitStatus}.`;
  document.body.dataset.state = "ended";
  document.body.dataset.exitStatus = String(exitStatus);
}

window.addEventListener("error", (event) => showMessage("The page failed: " + event.message));

window.Module = {
  sweepsPage: { open: openGraphics, present, close: closeGraphics, text: writeText, takeKeys, sleep },
  onRuntimeInitialized: () => {
    start().catch((error) => showMessage("The page failed: " + error));
  },
  onAbort: (what) => showMessage("The emulated PC stopped: " + what),
};
})();
