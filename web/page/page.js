// The page: what runs and how, from its address, around the monitor (monitor.js): the status,
// the display's controls, the settings form and the list of programs.
//
// The list is static markup (scripts/site writes it from the catalogue), so it shows before the
// module has arrived; the run's place is reserved from the first paint (index.html's first
// script marks a run page), and the module is loaded only for a run, without holding up
// anything else. The address is read with URLSearchParams and handed to the module, which checks
// every parameter against its tables and the machine's settings parser; nothing from the address
// is ever put into markup (only textContent and URLSearchParams-built links).
(() => {
"use strict";

const maxAddressLength = 4096;
const monitorApi = window.sweepsMonitor;
const message = document.getElementById("message");
const statusLine = document.getElementById("status");
const screenshotButton = document.getElementById("screenshot");
const settingsForm = document.getElementById("settings");
const menuKeysRow = document.getElementById("menu-keys");
const view = document.documentElement.dataset.view;

const isTool = (program) =>
  document.querySelector(`#programs li[data-program="${CSS.escape(program)}"]`)?.dataset.kind === "tool";

// A movement of the programs is 50 steps of 5000 rounds of work (the fans draw and wipe theirs,
// twice that); a key is looked at only once it is over.
const movementRounds = 50 * 5000;
// Slower than this, the status says how long a key waits.
const longMovementSeconds = 5;

function showMessage(text) {
  document.getElementById("loading").hidden = true;
  message.textContent = text;
  message.hidden = false;
  document.body.dataset.state = "error";
}

// ---- the menu's keys on the screen's edge -------------------------------------------------
//
// For a phone without a keyboard: shown while a program that asks (the tool) waits in the text
// mode.

let menuKeys = "";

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
    button.addEventListener("click", () => monitorApi.pressKeys([key.charCodeAt(0)]));
    return button;
  }));
}

// ---- the display's controls -------------------------------------------------------------------

// The picture at the monitor's 4:3 shape, the same PNG as the native programs' screenshots:
// 640x480 for the 640-wide modes and for 320x200 (each pixel doubled), 720x540 for Hercules.
async function saveScreenshot() {
  const blob = await monitorApi.screenshot();
  if (blob === null) return;
  const link = document.createElement("a");
  link.href = URL.createObjectURL(blob);
  const params = new URLSearchParams(location.search);
  link.download = `${params.get("program")}-${params.get("seed")}.png`;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}

function newSeed(old) {
  let seed;
  do seed = Math.floor(Math.random() * 0x7fffffff); while (String(seed) === old);
  return String(seed);
}

document.getElementById("full-screen").addEventListener("click", monitorApi.toggleFullScreen);
screenshotButton.addEventListener("click", saveScreenshot);
// "New run": the same settings with another run number.
document.getElementById("restart").addEventListener("click", () => {
  const params = new URLSearchParams(location.search);
  params.set("seed", newSeed(params.get("seed")));
  location.search = params.toString();
});
// "Run again": the same address, so the same run number and settings, and the same pixels.
document.getElementById("run-again").addEventListener("click", () => location.reload());

settingsForm.addEventListener("submit", (event) => {
  event.preventDefault();
  const params = new URLSearchParams();
  params.set("program", new URLSearchParams(location.search).get("program"));
  for (const field of settingsForm.elements)
    if (field.name && field.value.trim() !== "") params.set(field.name, field.value.trim());
  location.search = params.toString();
});

// A tap or click on the screen is the space bar: it ends a run as a key does.
const tapKey = 32;
document.getElementById("monitor").addEventListener("click", (event) => {
  if (monitorApi.running && !event.target.closest("button, a")) monitorApi.pressKeys([tapKey]);
});

// ---- the page -----------------------------------------------------------------------------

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

// "about 3 minutes": a duration in the largest unit that leaves at least one of it.
function aboutDuration(seconds) {
  const units = [["day", 86400], ["hour", 3600], ["minute", 60], ["second", 1]];
  const [unit, length] = units.find(([, l]) => seconds >= l) ?? units.at(-1);
  const count = Math.max(1, Math.round(seconds / length));
  return `about ${count} ${unit}${count === 1 ? "" : "s"}`;
}

// What the status says while a program runs: how to end it, and at a slow speed how long a key
// waits and the way out that does not.
function showRunning(program, params, seed = params.get("seed")) {
  const speed = Number(params.get("speed"));
  const ending = isTool(program)
    ? `choose a mode by its letter, on the keyboard or below the screen; then a key or a tap on the screen ends it`
    : "press a key or tap the screen to end it";
  const movementSeconds = speed > 0 ? movementRounds / speed : 0;
  if (movementSeconds <= longMovementSeconds) {
    statusLine.textContent = `${program} is running (run number ${seed}): ${ending}.`;
    return;
  }
  const leave = document.createElement("a");
  leave.href = "./";
  leave.id = "leave";
  leave.textContent = "Other programs";
  statusLine.replaceChildren(`${program} is running (run number ${seed}) slowly: a key or a tap ends it only ` +
    `after the movement in progress, which takes ${aboutDuration(movementSeconds)} at this speed. `,
    leave, " ends it at once.");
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
  showMenuKeys(false);
  const how = exitStatus === 0 ? "has ended" : `has ended with exit status ${exitStatus}`;
  statusLine.textContent = `${program} ${how}.`;
  const endedText = document.getElementById("ended-text");
  endedText.textContent = `${program} ${how}.`;
  document.getElementById("ended").hidden = false;
  document.body.dataset.state = "ended";
  document.body.dataset.exitStatus = String(exitStatus);
  // The words, not a button: a second key pressed to end the run presses nothing.
  endedText.focus();
}

// The run the address asks for, once the module is ready.
async function startRun(params) {
  const program = params.get("program");
  const problem = monitorApi.check(params);
  if (problem !== "") {
    showMessage("This address cannot be run: " + problem + ".");
    showAllPrograms();
    return;
  }
  // A run always has its seed in the address, so the link replays it exactly.
  if (!params.has("seed")) {
    params.set("seed", seedOfNow);
    history.replaceState(null, "", "?" + params.toString());
    monitorApi.check(params);
  }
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
  buildMenuKeys(isTool(program) ? Module.UTF8ToString(Module._web_menu_keys()) : "");
  document.getElementById("loading").hidden = true;
  document.body.dataset.state = "running";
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
    showRunning(program, params);
  }
  showMenuKeys(true);
  document.getElementById("monitor").focus();
  const exitStatus = await monitorApi.run({
    opened: (title) => {
      showMenuKeys(false);
      screenshotButton.disabled = false;
      document.title = title + " - sweeps";
    },
    // Nothing shown, nothing to save.
    closed: () => { screenshotButton.disabled = true; },
  });
  ended(program, exitStatus);
}

function showAllPrograms() {
  document.documentElement.dataset.view = "index";
  for (const card of document.querySelectorAll("#programs li")) card.hidden = false;
}

window.addEventListener("error", (event) => {
  if (!event.defaultPrevented) showMessage("The page failed: " + event.message);
});
window.addEventListener("unhandledrejection", (event) => {
  showMessage("The page failed: " + (event.reason?.message ?? String(event.reason)));
});

// Calls `then` once the page's first frame is on the screen: in the task after the frame that
// follows it.
function afterFirstPaint(then) {
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(then, 0)));
}

// The seed a run without one is given: the time, as the PC's clock would.
const seedOfNow = String(Math.floor(Date.now() / 1000) & 0x7fffffff);

if (document.body.dataset.state === "error") {
  // The page's first script found no WebAssembly and said so.
} else if (view === "file") {
  // The browser lets no file load the module: there is nothing to run, so nothing is listed.
  showMessage("This page cannot run from a file opened in the browser: browsers do not let a file " +
    "load the emulated PC. Serve the folder with a web server instead (in the project's folder, " +
    "scripts/site serve does) and open the address it prints.");
} else {
  const params = new URLSearchParams(location.search);
  if (view === "index") document.body.dataset.state = "index";
  else if (location.search.length > maxAddressLength) {
    // Each parameter crosses into the module on its stack: a bound keeps an overlong address out.
    showMessage(`This address cannot be run: it is longer than ${maxAddressLength} characters.`);
    showAllPrograms();
  } else {
    const program = params.get("program");
    for (const card of document.querySelectorAll("#programs li")) card.hidden = card.dataset.program === program;
    // What the run will be is said from the first paint: the status's words, and the row of the
    // tool's menu keys before the module has said which they are.
    if (program !== null) showRunning(program, params, params.get("seed") ?? seedOfNow);
    if (program !== null && isTool(program)) menuKeysRow.hidden = false;
    // The module is asked for once the page has been painted, so that nothing waits for it.
    afterFirstPaint(() => monitorApi.load().then(() => startRun(params), (failure) => {
      showMessage(`The emulated PC could not be loaded: ${failure.message}. Reload the page; if it ` +
        "still fails, the site is not served whole: sweeps.js and sweeps.wasm belong beside index.html.");
    }));
  }
  // Installed, the page runs offline: the service worker keeps the site's files.
  if ("serviceWorker" in navigator && window.isSecureContext)
    navigator.serviceWorker.register("service-worker.js").catch(() => {});
}
})();
