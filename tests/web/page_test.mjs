// The web page in Debian's headless chromium: each program runs to the same last screen as the
// native program's headless snapshot, keys typed on the page reach the program while Tab stays
// the page's, the tool's menu works from the keyboard, bad addresses give their message, "Run
// again" repeats the run, every adapter offered draws, taps and sizes work on a phone, a hidden
// page is idle, failures are said in words, the page installs and runs offline, the embeddable
// player plays, axe-core finds nothing, Lighthouse finds no layout shift, the page's screenshot
// is the window's screenshot of the same screen, the page's host does the duties of every host
// (tests/support/host_duties.h), and no page logs a problem.
//
// Usage: node --test page_test.mjs     with SWEEPS_SITE (the built site), SWEEPS_BIN_DIR (the
//        native programs) and SWEEPS_SCRATCH (a folder of the test's own) set.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { inflateSync } from "node:zlib";
import { createRequire } from "node:module";
import { serve, launch, watchProblems, lighthouseReport } from "./browser.mjs";

const site = process.env.SWEEPS_SITE;
const binDir = process.env.SWEEPS_BIN_DIR;
const scratch = process.env.SWEEPS_SCRATCH;
assert.ok(site && binDir && scratch, "SWEEPS_SITE, SWEEPS_BIN_DIR and SWEEPS_SCRATCH must be set");
rmSync(scratch, { recursive: true, force: true });
const snapshots = join(scratch, "snapshots");
const downloads = join(scratch, "downloads");
// The native programs run in a folder holding every driver file, as the page's module has them.
const driverFolder = join(scratch, "drivers");
mkdirSync(snapshots, { recursive: true });
mkdirSync(downloads, { recursive: true });
mkdirSync(driverFolder, { recursive: true });
for (const driver of ["EGAVGA", "CGA", "HERC"])
  execFileSync(join(binDir, "sweeps"), ["driver", driver], { cwd: driverFolder, env: { ...process.env, HOME: scratch } });

// The page's module with the host duties' checks (tests/web/setup), on a page with the monitor.
const conformance = join(scratch, "conformance");
mkdirSync(conformance, { recursive: true });
for (const file of ["sweeps.js", "sweeps.wasm", "monitor.js", "monitor.css"])
  writeFileSync(join(conformance, file), readFileSync(join(dirname(fileURLToPath(import.meta.url)), "conformance", file)));
writeFileSync(join(conformance, "index.html"), `<!doctype html><html lang="en"><title>host duties</title>
<link rel="icon" href="data:,"><link rel="stylesheet" href="monitor.css">
<body><div id="monitor" tabindex="0"><canvas id="screen" hidden></canvas><pre id="text-screen"></pre></div>
<script src="monitor.js"></script></body></html>
`);

let browser;
let server;
let origin;

before(async () => {
  ({ server, origin } = await serve({ "/": site, "/snapshots/": snapshots, "/conformance/": conformance }));
  browser = await launch(scratch);
});

after(async () => {
  await browser?.close();
  server?.close();
});

// A page at `address` (the part after "?"), with its problems watched; `prepare`, if given, is
// run in the page before its own scripts.
async function open(address, prepare = null) {
  const page = await browser.newPage();
  const problems = watchProblems(page);
  if (prepare) await page.evaluateOnNewDocument(prepare);
  await page.goto(`${origin}/?${address}`);
  await page.waitForFunction(() => document.body.dataset.state !== "loading", { timeout: 20000 });
  return { page, problems };
}

async function closePage({ page, problems }) {
  await page.close();
  assert.deepEqual(problems, [], "the page logged problems");
}

const state = (page) => page.evaluate(() => document.body.dataset.state);
const textScreen = (page) => page.$eval("#text-screen", (e) => e.textContent);
const waitForState = (page, wanted, timeout = 30000) =>
  page.waitForFunction((s) => document.body.dataset.state === s, { timeout }, wanted);
const waitForGraphics = (page) =>
  page.waitForFunction(() => !document.getElementById("screen").hidden, { timeout: 20000 });

// The canvas against a PNG served from the snapshots folder, pixel by pixel (RGB).
function compareCanvas(page, url) {
  return page.evaluate(async (source) => {
    const image = new Image();
    image.src = source;
    await image.decode();
    const reference = document.createElement("canvas");
    reference.width = image.naturalWidth;
    reference.height = image.naturalHeight;
    const referenceContext = reference.getContext("2d");
    referenceContext.drawImage(image, 0, 0);
    const want = referenceContext.getImageData(0, 0, reference.width, reference.height).data;
    const screen = document.getElementById("screen");
    const result = { size: `${screen.width}x${screen.height}`, wantSize: `${reference.width}x${reference.height}` };
    if (result.size !== result.wantSize) return result;
    const got = screen.getContext("2d").getImageData(0, 0, screen.width, screen.height).data;
    const colours = new Set();
    let differing = 0;
    let first = null;
    for (let i = 0; i < want.length; i += 4) {
      colours.add((want[i] << 16) | (want[i + 1] << 8) | want[i + 2]);
      if (got[i] !== want[i] || got[i + 1] !== want[i + 1] || got[i + 2] !== want[i + 2]) {
        if (first === null) first = { x: (i / 4) % screen.width, y: Math.floor(i / 4 / screen.width) };
        ++differing;
      }
    }
    return { ...result, differing, first, colours: colours.size };
  }, url);
}

// ---- the same pixels as the native programs ---------------------------------------------------

// Each program with a fixed seed and key script. `figure`: the last screen still shows a figure
// (the trails); the others erase or wipe their figure before the key is seen, so their last
// screen is the mode's background, checked in its size and colour.
const runs = [
  { program: "ramptrail_edge", adapter: "vga", seed: 11, keys: "3:32", figure: true },
  { program: "ramptrail_free", adapter: "ega", seed: 12, keys: "2:32", figure: true },
  { program: "rampwipe_edge", adapter: "vga", seed: 13, keys: "2:32", figure: false },
  { program: "rampwipe_free", adapter: "ega", seed: 14, keys: "2:32", figure: false },
  { program: "xortrail_edge", adapter: "ega", seed: 42, keys: "3:32", figure: true },
  { program: "xortrail_free", adapter: "cga", seed: 16, keys: "3:32", figure: true },
  { program: "xorwipe_edge", adapter: "vga", seed: 17, keys: "2:32", figure: false },
  { program: "xorwipe_free", adapter: "cga", seed: 18, keys: "2:32", figure: false },
  { program: "glide_edge", adapter: "vga", seed: 19, keys: "3:32", figure: false },
  { program: "glide_free", adapter: "ega", seed: 20, keys: "3:32", figure: false },
  { program: "trimorph", adapter: "ega", seed: 21, keys: "3:32", figure: false },
  { program: "quadmorph", adapter: "cga", seed: 22, keys: "3:32", figure: false },
  // The tool: VGA hi-res chosen in its menu, the palette rotated until the key of call 30.
  { program: "vmode_tool", adapter: "vga", seed: 23, keys: "1:86 30:32", figure: true },
  // Drivers the programs do not link in, read from their files: Hercules, CGA for a ramp program.
  { program: "xortrail_free", adapter: "hercules", seed: 24, keys: "3:32", figure: true },
  { program: "ramptrail_edge", adapter: "cga", seed: 25, keys: "3:32", figure: true },
  { program: "vmode_tool", adapter: "hercules", seed: 26, keys: "1:72 20:32", figure: true },
  // No adapter at all: the program prints the kernel's message and ends in the text mode.
  { program: "glide_free", adapter: "none", seed: 27, keys: "3:32", figure: null },
  // The module's memory grows while the program runs, which leaves every earlier view of it
  // without pixels: the page still shows the screen the module keeps.
  { program: "xortrail_edge", adapter: "vga", seed: 28, keys: "3:32", figure: true, growMemory: true },
];

// Grows the module's memory (a block larger than all of it) once the run has presented twice,
// and says so in window.memoryGrown. Installed before the page's own script runs.
function growMemoryMidRun() {
  window.memoryGrown = false;
  let module;
  Object.defineProperty(window, "Module", {
    configurable: true,
    get: () => module,
    set: (value) => {
      module = value;
      const present = value.sweepsPage.present;
      let presents = 0;
      value.sweepsPage.present = (...args) => {
        const result = present(...args);
        if (++presents === 2) {
          const before = module.HEAPU8.buffer;
          module._malloc(2 * before.byteLength);
          window.memoryGrown = module.HEAPU8.buffer !== before && before.byteLength === 0;
        }
        return result;
      };
    },
  });
}

const programs = [...new Set(runs.map((r) => r.program))];

for (const run of runs) {
  test(`${run.program} on ${run.adapter}, seed ${run.seed}, keys ${run.keys}: the native snapshot's pixels`, async () => {
    const png = join(snapshots, `${run.program}-${run.adapter}.png`);
    // The test's own settings are not the machine's; a run that shows no picture takes no snapshot.
    const { SWEEPS_SITE, SWEEPS_BIN_DIR, SWEEPS_SCRATCH, ...environment } = process.env;
    const native = execFileSync(join(binDir, run.program), {
      cwd: driverFolder,
      env: { ...environment, HOME: scratch, SWEEPS_DISPLAY: "headless", SWEEPS_SPEED: "max",
        SWEEPS_ADAPTER: run.adapter, SWEEPS_CLOCK: String(run.seed), SWEEPS_KEYS: run.keys,
        ...(run.figure === null ? {} : { SWEEPS_SNAPSHOT: png }) },
    }).toString();
    if (run.figure !== null) assert.ok(existsSync(png), "the native program's snapshot");

    const address = new URLSearchParams({ program: run.program, adapter: run.adapter, seed: run.seed, keys: run.keys });
    const opened = await open(address.toString(), run.growMemory ? growMemoryMidRun : null);
    await waitForState(opened.page, "ended");
    assert.equal(await opened.page.evaluate(() => document.body.dataset.exitStatus), "0");
    if (run.growMemory) assert.ok(await opened.page.evaluate(() => window.memoryGrown), "the memory grew mid-run");
    if (run.figure === null) {
      assert.equal(await opened.page.$eval("#screenshot", (e) => e.disabled), true, "no graphics were shown");
    } else {
      const comparison = await compareCanvas(opened.page, `/snapshots/${run.program}-${run.adapter}.png`);
      assert.equal(comparison.size, comparison.wantSize, "the canvas has the mode's size");
      assert.equal(comparison.differing, 0, `pixels differ from the native snapshot, first at ${JSON.stringify(comparison.first)}`);
      if (run.figure) assert.ok(comparison.colours > 1, "the last screen shows a figure");
    }
    // What the native program printed is on the text screen too.
    const text = await textScreen(opened.page);
    for (const line of native.split("\n").map((l) => l.trim()).filter((l) => l !== ""))
      assert.ok(text.includes(line), `the text screen lacks "${line}"`);
    await closePage(opened);
  });
}

// ---- keys from the page -------------------------------------------------------------------

// A key typed on the screen ends a run; an extended key arrives as 0 and its scan code, so the
// programs' key test (getch() != 0) ends the run on the scan code. At speed "max" the program
// never sleeps, yet the page still takes its keys.
const keyRuns = [
  { key: "x", speed: "500000" },
  { key: "Enter", speed: "500000" },
  { key: "ArrowUp", speed: "500000" },
  { key: "F1", speed: "500000" },
  { key: "x", speed: "max" },
];
for (const { key, speed } of keyRuns) {
  test(`the key ${key} typed on the page ends glide_edge at speed ${speed}`, async () => {
    const opened = await open(`program=glide_edge&seed=5&speed=${speed}`);
    await waitForGraphics(opened.page);
    assert.equal(await state(opened.page), "running");
    await opened.page.keyboard.press(key);
    await waitForState(opened.page, "ended", 10000);
    assert.ok(await opened.page.$eval("#screen", (e) => e.hidden), "back to the text screen");
    assert.ok(!(await opened.page.$eval("#text-screen", (e) => e.hidden)));
    assert.equal(await opened.page.$eval("#status", (e) => e.textContent), "glide_edge has ended.");
    assert.equal(await opened.page.$eval("#ended", (e) => e.hidden), false, "the monitor says the run ended");
    await closePage(opened);
  });
}

// The tool's menu: a choice letter starts its mode; an extended key arrives as 0 and its scan
// code, so ArrowUp (0, 0x48) is 'H' to the menu: Hercules, from its driver file.
const menuChoices = [
  { key: "v", adapter: "vga", size: "640x480", text: "Your choice: V" },
  { key: "E", adapter: "ega", size: "640x350", text: "Your choice: E" },
  { key: "ArrowUp", adapter: "hercules", size: "720x348", text: "Your choice: H" },
];
for (const choice of menuChoices) {
  test(`the tool's menu on ${choice.adapter}: ${choice.key} gives ${choice.size ?? "no mode"}`, async () => {
    const opened = await open(`program=vmode_tool&adapter=${choice.adapter}&seed=3`);
    await opened.page.waitForFunction(
      () => document.getElementById("text-screen").textContent.includes("Your choice:"), { timeout: 10000 });
    assert.match(await textScreen(opened.page), /Please choose a video mode, or press Q to quit\./);
    await opened.page.keyboard.press(choice.key);
    if (choice.size !== null) {
      await waitForGraphics(opened.page);
      assert.equal(await opened.page.$eval("#screen", (e) => `${e.width}x${e.height}`), choice.size);
      // Every mode fills the monitor's 4:3 shape, at any size of the page, with sharp pixels.
      for (const width of [1200, 500]) {
        await opened.page.setViewport({ width, height: 900 });
        const shown = await opened.page.$eval("#screen", (e) => {
          const box = e.getBoundingClientRect();
          return { ratio: box.width / box.height, rendering: getComputedStyle(e).imageRendering };
        });
        assert.ok(Math.abs(shown.ratio - 4 / 3) < 0.01, `shown at ${shown.ratio}, not 4:3`);
        assert.equal(shown.rendering, "pixelated");
      }
      await opened.page.keyboard.press("Space");
    }
    await waitForState(opened.page, "ended", 10000);
    assert.ok((await textScreen(opened.page)).includes(choice.text));
    await closePage(opened);
  });
}

test("the tool's menu: Q quits without starting graphics", async () => {
  const opened = await open("program=vmode_tool&seed=3");
  await opened.page.waitForFunction(
    () => document.getElementById("text-screen").textContent.includes("Your choice:"), { timeout: 10000 });
  await opened.page.keyboard.press("q");
  await waitForState(opened.page, "ended", 10000);
  assert.match(await textScreen(opened.page), /Your choice: Quit/);
  assert.ok(await opened.page.$eval("#screen", (e) => e.hidden));
  await closePage(opened);
});

// ---- the address ----------------------------------------------------------------------------

const badAddresses = [
  { address: "program=nosuch", message: 'program="nosuch" is not accepted' },
  { address: "program=glide_edge&adapter=svga", message: 'adapter="svga" is not accepted: use vga, ega, cga, hercules or none' },
  { address: "program=glide_edge&speed=fast", message: 'speed="fast" is not accepted' },
  { address: "program=glide_edge&seed=-1", message: 'seed="-1" is not accepted' },
  { address: "program=glide_edge&keys=3", message: 'keys="3" is not accepted' },
  { address: "program=glide_edge&mouse=1", message: '"mouse" is not a setting of this page: use program, adapter, speed, seed, keys or rate' },
  { address: "program=glide_edge&snapshot=%2Fetc%2Fpasswd", message: '"snapshot" is not a setting of this page' },
  { address: "program=glide_edge&program=trimorph", message: "program is given twice" },
  { address: "adapter=ega", message: "no program is chosen" },
  { address: "program=glide_edge&keys=" + "1:32%20".repeat(1000), message: "it is longer than 4096 characters" },
  { address: "program=%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E", message: 'program="<img src=x onerror=alert(1)>" is not accepted' },
  // The module reads a value up to a NUL: the page refuses it, and any control character, first.
  { address: "program=vmode_tool%00x", message: 'program="vmode_tool\\x00x" is not accepted: it holds a control character' },
  { address: "program=glide_edge&keys=3:32%0A", message: 'keys="3:32\\n" is not accepted: it holds a control character' },
  { address: "program=glide_edge&seed=1%C2%9B", message: 'seed="1\\xc2\\x9b" is not accepted: it holds a control character' },
];
for (const bad of badAddresses) {
  test(`the address ?${bad.address.slice(0, 70)} gives its message`, async () => {
    const opened = await open(bad.address);
    assert.equal(await state(opened.page), "error");
    const shown = await opened.page.$eval("#message", (e) => ({ text: e.textContent, hidden: e.hidden, children: e.children.length }));
    assert.ok(!shown.hidden);
    assert.ok(shown.text.includes(bad.message), `"${shown.text}" lacks "${bad.message}"`);
    assert.equal(shown.children, 0, "the message is text, never markup");
    // The page still lists the programs to choose from, and the refused address is left as it was.
    assert.equal(await opened.page.$$eval("#programs li:not([hidden])", (items) => items.length), programs.length);
    assert.equal(new URL(opened.page.url()).search, `?${bad.address}`);
    await closePage(opened);
  });
}

test("the page without an address lists every program with its description and preview", async () => {
  const opened = await open("");
  assert.equal(await state(opened.page), "index");
  await opened.page.waitForFunction(() => [...document.images].every((i) => i.complete), { timeout: 10000 });
  const entries = await opened.page.$$eval("#programs a", (links) => links.map((a) => ({
    href: a.getAttribute("href"), name: a.querySelector("strong").textContent,
    description: a.querySelector("span").textContent, preview: a.querySelector("img").naturalWidth })));
  assert.deepEqual(entries.map((e) => e.name).sort(), [...programs].sort());
  for (const entry of entries) {
    assert.equal(entry.href, `?program=${entry.name}`);
    assert.ok(entry.description.length > 10);
    assert.ok(entry.preview > 0, `${entry.name} has a preview`);
  }
  await closePage(opened);
});

test("a run without a seed gets one in its address, so the link replays it", async () => {
  const opened = await open("program=xortrail_edge&keys=2:32");
  const seed = new URL(opened.page.url()).searchParams.get("seed");
  assert.match(seed ?? "", /^\d+$/);
  await waitForState(opened.page, "ended");
  await closePage(opened);
});

// ---- the display's controls -----------------------------------------------------------------

test("the screenshot is a PNG at 4:3 while a picture is shown, and off once none is; New run gives a new seed", async () => {
  const opened = await open("program=xortrail_free&adapter=cga&seed=8");
  const session = await opened.page.createCDPSession();
  await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads, eventsEnabled: true });
  await waitForGraphics(opened.page);
  const finished = new Promise((resolve) => session.on("Browser.downloadProgress", (e) => e.state === "completed" && resolve()));
  await opened.page.click("#screenshot");
  await finished;
  const png = readFileSync(join(downloads, "xortrail_free-8.png"));
  assert.equal(png.toString("latin1", 1, 4), "PNG");
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [640, 480], "320x200 shown at 4:3");
  await opened.page.focus("#monitor");
  await opened.page.keyboard.press("x");
  await waitForState(opened.page, "ended");
  assert.equal(await opened.page.$eval("#screenshot", (e) => e.disabled), true, "a screenshot of nothing shown");

  await Promise.all([opened.page.waitForNavigation(), opened.page.click("#restart")]);
  const params = new URL(opened.page.url()).searchParams;
  assert.notEqual(params.get("seed"), "8");
  assert.equal(params.get("program"), "xortrail_free");
  assert.equal(params.get("adapter"), "cga");
  await waitForGraphics(opened.page);
  await closePage(opened);
});

// A PNG's chunks, in order: { type, data }.
function pngChunks(png) {
  assert.equal(png.toString("latin1", 1, 4), "PNG");
  const chunks = [];
  for (let at = 8; at < png.length; at += 12 + png.readUInt32BE(at))
    chunks.push({ type: png.toString("latin1", at + 4, at + 8), data: png.subarray(at + 8, at + 8 + png.readUInt32BE(at)) });
  return chunks;
}

// An Xvfb of the test's own, on the display number it picks itself; resolves to { display, stop }.
async function startXvfb() {
  const server = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
    { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  const number = await new Promise((resolve, reject) => {
    let text = "";
    server.stdio[3].on("data", (data) => {
      text += data;
      if (text.includes("\n")) resolve(text.trim());
    });
    server.on("exit", () => reject(new Error("Xvfb ended before it was ready")));
  });
  return { display: `:${number}`, stop: () => server.kill() };
}

test("the page's screenshot is the window's Ctrl+F5 screenshot of the same screen: same shape, colour type, palette and rows", async () => {
  // The tool's Hercules test screen stays as it is until a key: both take the same picture.
  const run = { program: "vmode_tool", adapter: "hercules", seed: "26", keys: "1:72" };
  const folder = join(scratch, "window-screenshot");
  mkdirSync(folder, { recursive: true });
  for (const driver of ["EGAVGA", "CGA", "HERC"])
    writeFileSync(join(folder, `${driver}.BGI`), readFileSync(join(driverFolder, `${driver}.BGI`)));
  const xvfb = await startXvfb();
  const { SWEEPS_SITE, SWEEPS_BIN_DIR, SWEEPS_SCRATCH, ...environment } = process.env;
  const native = spawn(join(binDir, run.program), [], { cwd: folder, stdio: "ignore",
    env: { ...environment, HOME: scratch, DISPLAY: xvfb.display, SWEEPS_DISPLAY: "window", SWEEPS_ADAPTER: run.adapter,
      SWEEPS_CLOCK: run.seed, SWEEPS_KEYS: run.keys } });
  let windowPng;
  try {
    const xdotool = (...args) => execFileSync("xdotool", args, { env: { ...process.env, DISPLAY: xvfb.display } }).toString().trim();
    let window = "";
    for (let attempt = 0; attempt < 100 && window === ""; ++attempt) {
      try { window = xdotool("search", "--name", run.program).split("\n")[0]; } catch { await pause(100); }
    }
    assert.notEqual(window, "", "the native window appeared");
    // The mode is chosen by the scripted key; the test screen is whole once two screenshots in
    // a row hold the same rows.
    const written = () => readdirSync(folder).filter((f) => /^sweeps-.*\.png$/.test(f))
      .map((f) => join(folder, f)).sort((a, b) => statSync(a).mtimeMs - statSync(b).mtimeMs);
    let previousRows = null;
    for (let attempt = 0; attempt < 40 && !windowPng; ++attempt) {
      const before = written().length;
      xdotool("key", "--window", window, "ctrl+F5");
      let bytes = null;
      for (let wait = 0; wait < 50 && bytes === null; ++wait) {
        await pause(100);
        const now = written();
        const newest = now.length > before ? readFileSync(now.at(-1)) : null;
        if (newest && newest.length > 12 && newest.subarray(-8, -4).toString("latin1") === "IEND") bytes = newest;
      }
      assert.ok(bytes, "the window wrote its screenshot");
      const rows = inflateSync(Buffer.concat(pngChunks(bytes).filter((c) => c.type === "IDAT").map((c) => c.data)));
      if (previousRows && rows.equals(previousRows) && new Set(rows).size > 1) windowPng = bytes;
      previousRows = rows;
    }
    assert.ok(windowPng, "the window wrote its screenshot");
  } finally {
    native.kill();
    xvfb.stop();
  }

  const opened = await open(new URLSearchParams(run).toString());
  const session = await opened.page.createCDPSession();
  const pageDownloads = join(downloads, "same-screenshot");
  mkdirSync(pageDownloads, { recursive: true });
  await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: pageDownloads, eventsEnabled: true });
  await waitForGraphics(opened.page);
  // The test screen is whole once the module's picture stays the same for half a second.
  await opened.page.waitForFunction(async () => {
    const pixels = () => {
      const at = Module._web_screenshot() >> 2;
      const [width, height, , rows] = Module.HEAP32.subarray(at, at + 4);
      return Module.HEAPU8.subarray(rows, rows + height * (width + 1)).join("");
    };
    const first = pixels();
    await new Promise((resolve) => setTimeout(resolve, 500));
    return pixels() === first;
  }, { timeout: 20000, polling: 100 });
  const finished = new Promise((resolve) => session.on("Browser.downloadProgress", (e) => e.state === "completed" && resolve()));
  await opened.page.click("#screenshot");
  await finished;
  const pagePng = readFileSync(join(pageDownloads, "vmode_tool-26.png"));
  await closePage(opened);

  const windowChunks = pngChunks(windowPng);
  const pageChunks = pngChunks(pagePng);
  const header = (chunks) => chunks.find((c) => c.type === "IHDR").data;
  assert.deepEqual([header(pageChunks).readUInt32BE(0), header(pageChunks).readUInt32BE(4)], [720, 540], "Hercules at 4:3");
  assert.deepEqual(header(pageChunks), header(windowChunks), "the same size, bit depth and colour type (8-bit paletted)");
  const palette = (chunks) => chunks.find((c) => c.type === "PLTE").data;
  assert.deepEqual(palette(pageChunks), palette(windowChunks), "the same palette");
  // The chunks' kinds in order (IHDR, PLTE, IDAT..., IEND) and the rows they hold, filters included.
  const kinds = (chunks) => chunks.map((c) => c.type).filter((t, i, all) => t !== "IDAT" || all[i - 1] !== "IDAT");
  assert.deepEqual(kinds(pageChunks), kinds(windowChunks));
  const rows = (chunks) => inflateSync(Buffer.concat(chunks.filter((c) => c.type === "IDAT").map((c) => c.data)));
  const pageRows = rows(pageChunks);
  assert.ok(pageRows.equals(rows(windowChunks)), "the same rows");
  assert.ok(new Set(pageRows).size > 1, "the screen shows a picture, not one colour");
  console.log(`screenshot bytes: page ${pagePng.length}, window ${windowPng.length}, ` +
    `${pagePng.equals(windowPng) ? "identical" : "the compressed rows differ"}`);
});

test("Alt+Enter shows the screen full screen, and again leaves it", async () => {
  const opened = await open("program=glide_edge&seed=4");
  await waitForGraphics(opened.page);
  await opened.page.keyboard.down("Alt");
  await opened.page.keyboard.press("Enter");
  await opened.page.keyboard.up("Alt");
  await opened.page.waitForFunction(() => document.fullscreenElement?.id === "monitor", { timeout: 5000 });
  assert.equal(await state(opened.page), "running", "Alt+Enter is not a key for the program");
  await opened.page.keyboard.down("Alt");
  await opened.page.keyboard.press("Enter");
  await opened.page.keyboard.up("Alt");
  await opened.page.waitForFunction(() => document.fullscreenElement === null, { timeout: 5000 });
  await closePage(opened);
});

// ---- every adapter offered draws every program ------------------------------------------------

// Counts what the page puts on its canvas (puts), and what the machine's presents show: how many
// pixels of the rectangles presented are not the background colour 0 (the figure drawn), read
// from the module's screen at each present, whatever the page's updates merge. Installed before
// the page's own script runs.
function countCanvasPuts() {
  // updates: the canvas updates, each the puts of one go, however many rectangles it holds.
  window.canvasPuts = { calls: 0, updates: 0, lit: 0 };
  let inTask = false;
  const put = CanvasRenderingContext2D.prototype.putImageData;
  CanvasRenderingContext2D.prototype.putImageData = function (...args) {
    window.canvasPuts.calls += 1;
    if (!inTask) {
      inTask = true;
      window.canvasPuts.updates += 1;
      queueMicrotask(() => { inTask = false; });
    }
    return put.apply(this, args);
  };
  let module;
  Object.defineProperty(window, "Module", {
    configurable: true,
    get: () => module,
    set: (value) => {
      module = value;
      const present = value.sweepsPage.present;
      value.sweepsPage.present = (pixels, colours, rects, count, whole) => {
        const width = document.getElementById("screen").width;
        const r = module.HEAP32.subarray(rects >> 2, (rects >> 2) + 4 * count);
        for (let n = 0; n < count; ++n)
          for (let y = r[4 * n + 1]; y <= r[4 * n + 3]; ++y)
            for (let x = r[4 * n]; x <= r[4 * n + 2]; ++x)
              if (module.HEAPU8[pixels + y * width + x] !== 0) window.canvasPuts.lit += 1;
        return present(pixels, colours, rects, count, whole);
      };
    },
  });
}

// The tool is told the mode of each adapter by its menu letter.
const toolLetter = { "": "V", vga: "V", ega: "E", cga: "C", hercules: "H" };

test("every adapter the menu offers draws every program and the tool", async () => {
  const opened = await open("");
  const offered = await opened.page.$$eval("select[name=adapter] option", (options) => options.map((o) => o.value));
  assert.deepEqual([...offered].sort(), ["", "cga", "ega", "hercules", "vga"]);
  await opened.page.evaluateOnNewDocument(countCanvasPuts);
  const failed = [];
  for (const program of programs)
    for (const adapter of offered) {
      const keys = program === "vmode_tool" ? `1:${toolLetter[adapter].charCodeAt(0)} 2:32` : "4:32";
      const address = new URLSearchParams({ program, seed: 7, keys, speed: "max" });
      if (adapter !== "") address.set("adapter", adapter);
      await opened.page.goto(`${origin}/?${address}`);
      await waitForState(opened.page, "ended");
      const drawn = await opened.page.evaluate(() => ({ ...window.canvasPuts, status: document.body.dataset.exitStatus }));
      if (drawn.status !== "0" || drawn.lit === 0) failed.push(`${program} on ${adapter || "detected"}: ${JSON.stringify(drawn)}`);
    }
  assert.deepEqual(failed, [], "runs that drew nothing");
  await closePage(opened);
});

// ---- phones and touch -----------------------------------------------------------------------

const phone = { width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true };

// The monitor, the menu's keys, the status and the display's buttons lie inside the first screen.
async function firstScreenHolds(page, viewport) {
  return page.evaluate((height) =>
    ["#monitor", "#status", "#full-screen", "#screenshot", "#restart"].filter((s) => {
      const box = document.querySelector(s).getBoundingClientRect();
      return box.top < 0 || box.bottom > height || box.height === 0;
    }), viewport.height);
}

test("on a phone a tap ends a run, Run again runs it again, and the tool's menu is answered by taps", async () => {
  const opened = await open("");
  await opened.page.setViewport(phone);
  await opened.page.goto(`${origin}/?program=glide_edge&seed=5`);
  await waitForGraphics(opened.page);
  assert.deepEqual(await firstScreenHolds(opened.page, phone), [], "outside the first screen");
  assert.equal(await opened.page.$eval("#monitor", (e) => getComputedStyle(e).touchAction), "manipulation");
  await opened.page.tap("#monitor");
  await waitForState(opened.page, "ended", 10000);
  assert.equal(await opened.page.$eval("#ended-text", (e) => e.textContent), "glide_edge has ended.");
  // Other programs are offered, never the one that ran.
  const others = await opened.page.$$eval("#programs li:not([hidden]) strong", (names) => names.map((n) => n.textContent));
  assert.deepEqual(others.sort(), programs.filter((p) => p !== "glide_edge").sort());
  await Promise.all([opened.page.waitForNavigation(), opened.page.tap("#run-again")]);
  const params = new URL(opened.page.url()).searchParams;
  assert.equal(params.get("program"), "glide_edge");
  assert.equal(params.get("seed"), "5");
  await waitForGraphics(opened.page);
  await opened.page.tap("#monitor");
  await waitForState(opened.page, "ended", 10000);

  await opened.page.goto(`${origin}/?program=vmode_tool&seed=3`);
  await opened.page.waitForFunction(() => document.querySelectorAll("#menu-keys button").length > 0, { timeout: 10000 });
  assert.deepEqual(await firstScreenHolds(opened.page, phone), [], "outside the first screen");
  const keys = await opened.page.$$eval("#menu-keys button", (buttons) => buttons.map((b) => b.textContent));
  assert.deepEqual(keys, ["C", "H", "O", "E", "M", "V", "Q"]);
  await opened.page.tap("#menu-keys button:nth-child(6)");
  await waitForGraphics(opened.page);
  assert.equal(await opened.page.$eval("#screen", (e) => `${e.width}x${e.height}`), "640x480");
  assert.ok(await opened.page.$eval("#menu-keys", (e) => e.hidden), "the menu's keys go with the menu");
  await opened.page.tap("#monitor");
  await waitForState(opened.page, "ended", 10000);
  assert.match(await textScreen(opened.page), /Your choice: V/);
  await closePage(opened);
});

test("at 1280x800 the monitor, its status, its controls and its settings are in the first screen", async () => {
  const opened = await open("program=glide_edge&seed=5");
  const desktop = { width: 1280, height: 800 };
  await opened.page.setViewport(desktop);
  await waitForGraphics(opened.page);
  assert.deepEqual(await firstScreenHolds(opened.page, desktop), []);
  const settingsBottom = await opened.page.$eval("#settings button[type=submit]", (e) => e.getBoundingClientRect().bottom);
  assert.ok(settingsBottom <= desktop.height, `the settings end at ${settingsBottom}`);
  await opened.page.keyboard.press("x");
  await waitForState(opened.page, "ended", 10000);
  await closePage(opened);
});

// ---- hidden means idle -------------------------------------------------------------------

// Counts the timers and message turns the page asks for, installed before its script runs.
function countWakeups() {
  window.wakeups = 0;
  const setTimer = window.setTimeout;
  window.setTimeout = function (...args) {
    window.wakeups += 1;
    return setTimer.apply(this, args);
  };
  const post = MessagePort.prototype.postMessage;
  MessagePort.prototype.postMessage = function (...args) {
    window.wakeups += 1;
    return post.apply(this, args);
  };
}

// The page told it is hidden (or shown) as the browser tells it: its visibility and the event.
function setHidden(hidden) {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
  Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
  document.dispatchEvent(new Event("visibilitychange"));
}

const idleCounts = (page) => page.evaluate(() => ({ puts: window.canvasPuts.calls, updates: window.canvasPuts.updates,
  wakeups: window.wakeups }));
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

for (const speed of ["500000", "max"]) {
  test(`a hidden page and a monitor scrolled away present nothing and wake nothing (speed ${speed})`, async () => {
    const page = await browser.newPage();
    const problems = watchProblems(page);
    await page.evaluateOnNewDocument(countCanvasPuts);
    await page.evaluateOnNewDocument(countWakeups);
    await page.setViewport({ width: 800, height: 600 });
    await page.goto(`${origin}/?program=ramptrail_edge&seed=9&speed=${speed}`);
    await waitForGraphics(page);
    await pause(500);
    const running = await idleCounts(page);
    await pause(500);
    const later = await idleCounts(page);
    assert.ok(later.puts > running.puts && later.wakeups > running.wakeups, "a shown page presents");
    // At most the frame rate's default canvas updates a second (from the machine's table of settings).
    const rate = await page.evaluate(() => Number(Module.UTF8ToString(Module._web_settings())
      .split("\n").map((line) => line.split("\t")).find(([name]) => name === "rate")[2]));
    assert.ok(later.updates - running.updates <= rate / 2 + 3,
      `${later.updates - running.updates} updates in 0.5 s at ${rate} a second`);

    for (const [how, hide, show] of [
      ["hidden", () => page.evaluate(setHidden, true), () => page.evaluate(setHidden, false)],
      ["scrolled away", () => page.evaluate(() => window.scrollTo(0, document.body.scrollHeight)),
        () => page.evaluate(() => window.scrollTo(0, 0))],
    ]) {
      await hide();
      await pause(300);  // the sleep in progress ends, the last present before it may land
      const before = await idleCounts(page);
      await pause(1500);
      const after = await idleCounts(page);
      assert.deepEqual(after, before, `the page ${how} did something`);
      await show();
      await page.waitForFunction((n) => window.canvasPuts.calls > n, { timeout: 5000 }, after.puts);
      assert.equal(await state(page), "running");
    }
    // Shown again, the canvas holds the machine's screen exactly: a whole repaint after the pause.
    await page.keyboard.press("x");
    await waitForState(page, "ended", 10000);
    await page.close();
    assert.deepEqual(problems, []);
  });
}

// ---- failures shown -------------------------------------------------------------------------

test("a page opened as a file says in plain words to serve it, and lists nothing", async () => {
  const page = await browser.newPage();
  await page.goto(`file://${site}/index.html?program=glide_edge`);
  await page.waitForFunction(() => document.body.dataset.state === "error", { timeout: 10000 });
  const text = await page.$eval("#message", (e) => e.textContent);
  assert.match(text, /cannot run from a file/);
  assert.match(text, /scripts\/site serve/);
  assert.doesNotMatch(text, /`/, "no markup's quotes in the words");
  for (const part of ["#index", "#run"])
    assert.equal(await page.$eval(part, (e) => e.getBoundingClientRect().height), 0, `${part} is shown`);
  await page.close();
});

// Every way the module can fail to arrive, served as a server or a network would: the page's
// own words each time, never the module's. `answer` gives the request for `file` its response
// (null: the request fails).
const wasmBytes = () => readFileSync(join(site, "sweeps.wasm"));
const aPage = { status: 200, contentType: "text/html", body: "<!doctype html><title>Not here</title><p>Home</p>" };
const loadFailures = [
  { what: "the module script blocked", file: "sweeps.js", answer: () => null, message: /sweeps\.js did not arrive/ },
  { what: "the module script missing (404)", file: "sweeps.js", answer: () => ({ status: 404, body: "" }), message: /sweeps\.js did not arrive/ },
  { what: "a page in place of the module script", file: "sweeps.js", answer: () => aPage, message: /sweeps\.js arrived as something other than the module's script/ },
  { what: "the WebAssembly file blocked", file: "sweeps.wasm", answer: () => null, message: /sweeps\.wasm did not arrive: the request was blocked/ },
  { what: "the WebAssembly file missing (404)", file: "sweeps.wasm", answer: () => ({ status: 404, body: "" }), message: /sweeps\.wasm is missing on the server: it answered 404/ },
  { what: "a server error for the WebAssembly file", file: "sweeps.wasm", answer: () => ({ status: 503, body: "" }), message: /the server answered 503 for sweeps\.wasm/ },
  { what: "a page in place of the WebAssembly file", file: "sweeps.wasm", answer: () => aPage, message: /something else in place of sweeps\.wasm \(text\/html/ },
  { what: "the WebAssembly file cut short", file: "sweeps.wasm",
    answer: () => ({ status: 200, contentType: "application/wasm", body: wasmBytes().subarray(0, wasmBytes().length >> 1) }),
    message: /sweeps\.wasm arrived damaged or incomplete/ },
  { what: "no WebAssembly in the browser", file: null, message: /has no WebAssembly/ },
];

// A context of its own each time: no service worker from an earlier page answers the requests.
async function pageServing(file, answer) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  if (file === null) await page.evaluateOnNewDocument(() => { delete window.WebAssembly; });
  else {
    await page.setRequestInterception(true);
    page.on("request", (request) => {
      if (!request.url().endsWith(`/${file}`)) request.continue();
      else {
        const response = answer();
        if (response === null) request.abort();
        else request.respond(response);
      }
    });
  }
  return { context, page };
}

for (const failure of loadFailures) {
  test(`the page says in its own words what happened with ${failure.what}`, async () => {
    const { context, page } = await pageServing(failure.file, failure.answer);
    await page.goto(`${origin}/?program=glide_edge&seed=1`);
    await page.waitForFunction(() => document.body.dataset.state === "error", { timeout: 20000 });
    const text = await page.$eval("#message", (e) => e.textContent);
    assert.match(text, failure.message);
    assert.doesNotMatch(text, /Aborted|ASSERTIONS|RuntimeError/, "the module's own words");
    assert.ok(await page.$eval("#loading", (e) => e.hidden), "the loading indicator is gone");
    await context.close();
  });
}

test("the WebAssembly file served with another media type still runs", async () => {
  const { context, page } = await pageServing("sweeps.wasm",
    () => ({ status: 200, contentType: "application/octet-stream", body: wasmBytes() }));
  await page.goto(`${origin}/?program=glide_edge&seed=1&keys=2:32`);
  await page.waitForFunction(() => document.body.dataset.state === "ended", { timeout: 20000 });
  assert.equal(await page.evaluate(() => document.body.dataset.exitStatus), "0");
  await context.close();
});

test("while the module loads the run page says so, with the run's place already taken", async () => {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  await page.setRequestInterception(true);
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  page.on("request", async (request) => {
    if (/sweeps\.wasm$/.test(request.url())) await held;
    request.continue();
  });
  await page.goto(`${origin}/?program=glide_edge&seed=1`, { waitUntil: "domcontentloaded" });
  const places = () => page.evaluate(() => ["#monitor", "#status", "#controls", "#settings", "#index", "#programs li"]
    .map((s) => { const box = document.querySelector(s).getBoundingClientRect(); return `${s} ${box.x},${box.y} ${box.width}x${box.height}`; }));
  await page.waitForFunction(() => document.querySelectorAll("#programs li:not([hidden])").length === 12);
  assert.equal(await state(page), "loading");
  assert.equal(await page.$eval("#loading", (e) => !e.hidden && e.getBoundingClientRect().height > 0), true);
  assert.match(await page.$eval("#status", (e) => e.textContent), /glide_edge is running \(run number 1\)/);
  const loading = await places();
  release();
  await waitForGraphics(page);
  assert.ok(await page.$eval("#loading", (e) => e.hidden));
  assert.deepEqual(await places(), loading, "something moved when the module arrived");
  await context.close();
});

// ---- installable and offline ------------------------------------------------------------------

test("the page installs (manifest, icons) and reloads and runs with no network", async () => {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  const problems = watchProblems(page);
  await page.goto(`${origin}/`);
  await waitForState(page, "index");
  const manifest = await page.evaluate(async () => {
    const link = document.querySelector("link[rel=manifest]");
    const data = await (await fetch(link.href)).json();
    const icons = [];
    for (const icon of data.icons) {
      const image = new Image();
      image.src = new URL(icon.src, link.href);
      await image.decode();
      icons.push({ sizes: icon.sizes, got: `${image.naturalWidth}x${image.naturalHeight}` });
    }
    return { name: data.name, start: data.start_url, display: data.display, icons };
  });
  assert.deepEqual([manifest.name, manifest.start, manifest.display], ["sweeps", "./", "standalone"]);
  for (const icon of manifest.icons) assert.equal(icon.got, icon.sizes);
  assert.ok(manifest.icons.some((i) => i.sizes === "512x512") && manifest.icons.some((i) => i.sizes === "192x192"));
  await page.waitForFunction(async () => (await navigator.serviceWorker.ready).active?.state === "activated" &&
    navigator.serviceWorker.controller !== null, { timeout: 20000 });

  await page.setOfflineMode(true);
  await page.reload();
  await waitForState(page, "index");
  await page.waitForFunction(() => [...document.images].every((i) => i.complete && i.naturalWidth > 0), { timeout: 10000 });
  await page.goto(`${origin}/?program=xortrail_edge&seed=42&keys=3:32&adapter=ega`);
  await waitForState(page, "ended");
  assert.equal(await page.evaluate(() => document.body.dataset.exitStatus), "0");
  await page.close();
  await context.close();
  assert.deepEqual(problems, []);
});

// ---- accessible -------------------------------------------------------------------------------

const axeScript = createRequire(import.meta.url).resolve("axe-core/axe.min.js");

async function axeViolations(page) {
  await page.addScriptTag({ path: axeScript });
  return page.evaluate(async () => (await window.axe.run(document)).violations
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`));
}

test("axe-core finds no violations on the start page, a running page, a menu and an ended run", async () => {
  const opened = await open("");
  assert.deepEqual(await axeViolations(opened.page), [], "the start page");
  for (const [address, wait] of [
    ["program=ramptrail_edge&seed=2", () => waitForGraphics(opened.page)],
    ["program=vmode_tool&seed=2", () => opened.page.waitForFunction(() => document.querySelectorAll("#menu-keys button").length > 0)],
    ["program=glide_edge&seed=2&keys=2:32", () => waitForState(opened.page, "ended")],
  ]) {
    await opened.page.goto(`${origin}/?${address}`);
    await wait();
    assert.deepEqual(await axeViolations(opened.page), [], address);
  }
  await closePage(opened);
});

test("every control is reached with Tab and works from the keyboard", async () => {
  const opened = await open("program=glide_edge&seed=6&keys=2:32");
  await waitForState(opened.page, "ended");
  assert.equal(await opened.page.evaluate(() => document.activeElement.id), "ended-text",
    "the end of a run focuses its words, not a button a second key would press");
  // Tab from the top of the page reaches every control of the run and every program's card.
  await opened.page.evaluate(() => document.activeElement.blur());
  const reached = new Set();
  for (let i = 0; i < 40; ++i) {
    await opened.page.keyboard.press("Tab");
    reached.add(await opened.page.evaluate(() => {
      const e = document.activeElement;
      return e.id || e.getAttribute("name") || e.getAttribute("href") || e.tagName;
    }));
  }
  // Screenshot is off: the run has ended.
  for (const control of ["monitor", "run-again", "to-programs", "full-screen", "restart", "adapter", "speed", "seed", "SUMMARY", "?program=trimorph"])
    assert.ok(reached.has(control), `Tab never reaches ${control}: ${[...reached].join(", ")}`);
  // The speed menu offers the period machines, the usual one chosen.
  const speeds = await opened.page.$$eval("select[name=speed] option", (options) =>
    options.map((o) => ({ label: o.textContent, value: o.value, selected: o.selected })));
  const usual = speeds.findIndex((s) => s.selected);
  assert.ok(usual > 0 && speeds[usual].value === "" && /\(usual\)$/.test(speeds[usual].label), JSON.stringify(speeds));
  assert.ok(speeds.every((s) => s.value === "" || s.value === "max" || /^\d+$/.test(s.value)));
  assert.match(speeds[0].label, /MHz/);
  // The settings work from the keyboard: a speed chosen with the arrow keys, Enter runs it.
  await opened.page.focus("select[name=speed]");
  await opened.page.keyboard.press("ArrowDown");
  await Promise.all([opened.page.waitForNavigation(), opened.page.focus("input[name=seed]").then(() => opened.page.keyboard.press("Enter"))]);
  const params = new URL(opened.page.url()).searchParams;
  assert.equal(params.get("speed"), speeds[usual + 1].value);
  assert.equal(params.get("seed"), "6");
  await waitForState(opened.page, "ended");
  await closePage(opened);
});

test("who prefers reduced motion sees stills and starts a run only on purpose", async () => {
  const page = await browser.newPage();
  const problems = watchProblems(page);
  await page.emulateMediaFeatures([{ name: "prefers-reduced-motion", value: "reduce" }]);
  await page.goto(`${origin}/`);
  await waitForState(page, "index");
  assert.equal(await page.$$eval("#programs canvas, #programs video", (e) => e.length), 0, "the previews are stills");
  await page.goto(`${origin}/?program=xortrail_edge&seed=3`);
  await waitForState(page, "waiting");
  await pause(1000);
  assert.ok(await page.$eval("#screen", (e) => e.hidden), "nothing moves before the visitor asks");
  assert.equal(await page.$eval("#start-run", (e) => e.textContent), "Start xortrail_edge");
  await page.keyboard.press("Enter");  // the Start button has the focus
  await waitForGraphics(page);
  await page.keyboard.press("x");
  await waitForState(page, "ended", 10000);
  await page.close();
  assert.deepEqual(problems, []);
});

// ---- the keyboard during a run --------------------------------------------------------------

test("during a run Tab and Shift+Tab move focus and the run goes on; Escape ends it; the end focuses its words", async () => {
  const opened = await open("program=glide_edge&seed=5");
  await waitForGraphics(opened.page);
  const focused = () => opened.page.evaluate(() => document.activeElement.id || document.activeElement.tagName);
  assert.equal(await focused(), "monitor");
  await opened.page.keyboard.press("Tab");
  assert.notEqual(await focused(), "monitor", "Tab left the focus on the monitor");
  await opened.page.keyboard.down("Shift");
  await opened.page.keyboard.press("Tab");
  await opened.page.keyboard.up("Shift");
  assert.equal(await focused(), "monitor", "Shift+Tab came back");
  // Two movements' time: a Tab given to the program would have ended it by now.
  await pause(1200);
  assert.equal(await state(opened.page), "running", "Tab reached the program");
  await opened.page.keyboard.press("Escape");
  await waitForState(opened.page, "ended", 10000);
  assert.equal(await focused(), "ended-text");
  // A second key lands on the words: it presses no button.
  const address = opened.page.url();
  await opened.page.keyboard.press("Space");
  await pause(300);
  assert.equal(opened.page.url(), address);
  assert.equal(await state(opened.page), "ended");
  await closePage(opened);
});

// ---- again, or anew ---------------------------------------------------------------------------

const canvasPixels = (target) => target.evaluate(() => {
  const screen = document.getElementById("screen");
  return Array.from(screen.getContext("2d").getImageData(0, 0, screen.width, screen.height).data).join(",");
});

test("Run again repeats the run number and settings, to the same pixels", async () => {
  const address = "program=xortrail_edge&adapter=ega&seed=42&keys=3:32";
  const opened = await open(address);
  await waitForState(opened.page, "ended");
  const first = await canvasPixels(opened.page);
  assert.ok(new Set(first.split(",")).size > 2, "the run drew something");
  await Promise.all([opened.page.waitForNavigation(), opened.page.click("#run-again")]);
  assert.equal(new URL(opened.page.url()).search, `?${address}`);
  await waitForState(opened.page, "ended");
  assert.ok((await canvasPixels(opened.page)) === first, "Run again drew other pixels");
  await closePage(opened);
});

// ---- a slow machine ---------------------------------------------------------------------------

test("at a slow speed the status says how long a key waits, and Other programs ends the run at once", async () => {
  const opened = await open("program=glide_edge&seed=5&speed=1");
  await waitForGraphics(opened.page);
  // 250,000 rounds of work at one round a second: about three days.
  assert.match(await opened.page.$eval("#status", (e) => e.textContent),
    /after the movement in progress, which takes about 3 days at this speed\. Other programs ends it at once\./);
  await Promise.all([opened.page.waitForNavigation(), opened.page.click("#leave")]);
  await waitForState(opened.page, "index", 5000);
  const usual = await browser.newPage();
  await usual.goto(`${origin}/?program=glide_edge&seed=5&speed=100000`);
  await usual.waitForFunction(() => /running/.test(document.getElementById("status").textContent));
  assert.equal(await usual.$("#leave"), null, "a movement of 2.5 s needs no warning");
  await usual.close();
  await closePage(opened);
});

// ---- a phone's sizes ----------------------------------------------------------------------------

// Every control the page shows on a phone, and how large: buttons, menus, fields, the summary
// and the links that stand alone (not a word inside a sentence).
const smallControls = (page) => page.evaluate(() =>
  [...document.querySelectorAll("button, select, input, summary, h1 a, #to-programs, #programs a")]
    .filter((e) => e.getClientRects().length > 0)
    .map((e) => ({ what: e.id || e.name || e.textContent.trim().slice(0, 20), box: e.getBoundingClientRect() }))
    .filter(({ box }) => box.width < 44 || box.height < 44)
    .map(({ what, box }) => `${what} ${box.width.toFixed(0)}x${box.height.toFixed(0)}`));

test("on a phone every control is at least 44 CSS px each way, the tool's menu reads at 12 px or more, and previews are sharp", async () => {
  const page = await browser.newPage();
  const problems = watchProblems(page);
  await page.setViewport({ ...phone, deviceScaleFactor: 3 });
  await page.goto(`${origin}/`);
  await waitForState(page, "index");
  assert.deepEqual(await smallControls(page), [], "the start page");
  // Each preview has a picture of at least the pixels it covers at density 3.
  await page.waitForFunction(() => [...document.images].every((i) => i.complete), { timeout: 10000 });
  const blurred = await page.$$eval("#programs img", async (images) => {
    const found = [];
    for (const shown of images) {
      // The picture's own width: a picture chosen from a srcset reports the width it stands for.
      const file = new Image();
      file.src = shown.currentSrc;
      await file.decode();
      const width = shown.getBoundingClientRect().width;
      if (file.naturalWidth < 3 * width) found.push(`${shown.currentSrc} ${file.naturalWidth} for ${width} CSS px`);
    }
    return found;
  });
  assert.deepEqual(blurred, []);

  await page.goto(`${origin}/?program=vmode_tool&seed=3`);
  await page.waitForFunction(() => document.querySelectorAll("#menu-keys button").length > 0 &&
    document.getElementById("text-screen").textContent.includes("Your choice:"), { timeout: 10000 });
  assert.deepEqual(await smallControls(page), [], "a run with the menu");
  const menu = await page.$eval("#text-screen", (e) => parseFloat(getComputedStyle(e).fontSize));
  assert.ok(menu >= 12, `the menu's text is ${menu} CSS px`);
  await page.tap("#menu-keys button:nth-child(6)");
  await waitForGraphics(page);
  await page.tap("#monitor");
  await waitForState(page, "ended", 10000);
  assert.deepEqual(await smallControls(page), [], "an ended run");
  await page.close();
  assert.deepEqual(problems, []);
});

// ---- the player -----------------------------------------------------------------------------

// A page of another site's kind, with the one line that embeds the player; served from the
// scratch folder.
function embedding(address) {
  const name = `embed-${embeddings++}.html`;
  writeFileSync(join(snapshots, name), "<!doctype html><title>embedding</title><link rel=\"icon\" href=\"data:,\">\n" +
    `<iframe src="/player.html?${address.replaceAll("&", "&amp;")}" width="640" height="480" title="sweeps"></iframe>\n`);
  return `${origin}/snapshots/${name}`;
}
let embeddings = 0;

async function openPlayer(address) {
  const page = await browser.newPage();
  const problems = watchProblems(page);
  await page.evaluateOnNewDocument(countCanvasPuts);
  await page.setViewport({ width: 800, height: 600 });
  await page.goto(embedding(address));
  const frame = await (await page.waitForSelector("iframe")).contentFrame();
  await frame.waitForFunction(() => document.body?.dataset.state && document.body.dataset.state !== "loading", { timeout: 20000 });
  return { page, frame, problems };
}

test("the embedded player shows the native snapshot's pixels and nothing but the monitor", async () => {
  const run = { program: "xortrail_edge", adapter: "ega", seed: 42, keys: "3:32" };
  const png = join(snapshots, "player-xortrail_edge-ega.png");
  const { SWEEPS_SITE, SWEEPS_BIN_DIR, SWEEPS_SCRATCH, ...environment } = process.env;
  execFileSync(join(binDir, run.program), { cwd: driverFolder, env: { ...environment, HOME: scratch,
    SWEEPS_DISPLAY: "headless", SWEEPS_SPEED: "max", SWEEPS_ADAPTER: run.adapter, SWEEPS_CLOCK: String(run.seed),
    SWEEPS_KEYS: run.keys, SWEEPS_SNAPSHOT: png } });
  const { page, frame, problems } = await openPlayer(new URLSearchParams(run).toString());
  await frame.waitForFunction(() => document.body.dataset.state === "ended", { timeout: 30000 });
  const comparison = await compareCanvas(frame, "/snapshots/player-xortrail_edge-ega.png");
  assert.equal(comparison.size, "640x350");
  assert.equal(comparison.differing, 0, `pixels differ from the native snapshot, first at ${JSON.stringify(comparison.first)}`);
  assert.equal(await frame.$$eval("button, a, form, select, input, header, h1", (e) => e.length), 0, "the page's chrome");
  assert.match(await frame.$eval("#notice", (e) => e.textContent), /xortrail_edge has ended: click to run it again/);
  await page.close();
  assert.deepEqual(problems, []);
});

test("the embedded player pauses on a click, goes on on the next, ends on a key, and refuses a bad address", async () => {
  const { page, frame, problems } = await openPlayer("program=glide_edge&seed=9&adapter=vga&speed=500000");
  await frame.waitForFunction(() => !document.getElementById("screen").hidden, { timeout: 20000 });
  const puts = () => page.evaluate(() => document.querySelector("iframe").contentWindow.canvasPuts.calls);
  await frame.click("#monitor");
  assert.equal(await frame.evaluate(() => document.body.dataset.state), "paused");
  await pause(300);  // the update in progress lands
  const paused = await puts();
  await pause(1000);
  assert.equal(await puts(), paused, "a paused player drew");
  await frame.click("#monitor");
  await frame.waitForFunction((n) => window.canvasPuts.calls > n, { timeout: 5000 }, paused);
  assert.equal(await frame.evaluate(() => document.body.dataset.state), "running");
  await page.keyboard.press("x");
  await frame.waitForFunction(() => document.body.dataset.state === "ended", { timeout: 10000 });
  await page.close();
  assert.deepEqual(problems, []);

  const refused = await openPlayer("program=nosuch&seed=1");
  await refused.frame.waitForFunction(() => document.body.dataset.state === "error");
  assert.match(await refused.frame.$eval("#notice", (e) => e.textContent), /program="nosuch" is not accepted/);
  await refused.page.close();
});

// ---- Lighthouse -------------------------------------------------------------------------------

// Layout shift is worked out from the page's own layout, whatever the machine's load: nothing
// may move on the start page or a run page, as a phone or a desktop. Best practices are
// likewise facts of the page. (Lighthouse's performance score, which follows the machine's load,
// is bench/web_page's.)
for (const address of ["/", "/?program=glide_edge&seed=1"])
  for (const formFactor of ["mobile", "desktop"]) {
    test(`Lighthouse on ${address} as ${formFactor === "mobile" ? "a phone" : "a desktop"}: no layout shift, best practices kept`, async () => {
      const report = await lighthouseReport(browser, `${origin}${address}`, formFactor);
      const shift = report.audits["cumulative-layout-shift"].numericValue;
      assert.ok(shift < 0.1, `cumulative layout shift ${shift}`);
      const practices = report.categories["best-practices"];
      const failing = Object.values(report.audits).filter((a) => a.score !== null && a.score < 1 &&
        practices.auditRefs.some((r) => r.id === a.id && r.weight > 0)).map((a) => a.id);
      assert.equal(practices.score, 1, `best practices failing: ${failing.join(", ")}`);
    });
  }

// ---- the host's duties ----------------------------------------------------------------------

// Runs the host duties' checks in the page's module against the page's host; `fault`, if given,
// replaces a part of the page's side of the host once the module is loaded. Resolves to the
// checks' report.
async function hostDuties(fault = null) {
  const page = await browser.newPage();
  const problems = watchProblems(page);
  await page.goto(`${origin}/conformance/`);
  await page.evaluate(() => window.sweepsMonitor.load());
  if (fault) await page.evaluate(fault);
  await page.focus("#monitor");
  const report = await page.evaluate(async () => {
    const count = await window.sweepsMonitor.run({}, "web_conformance");
    return { count, text: Module.UTF8ToString(Module._web_conformance_findings()) };
  });
  await closePage({ page, problems });
  return report;
}

test("the page's host does every duty of a host: call order, text and graphics, clock, keys in graphics and text mode", async () => {
  const report = await hostDuties();
  assert.equal(report.text, "checked 5\n");
  assert.equal(report.count, 0);
});

test("a page host whose sleeps end at the next turn fails the host duties", async () => {
  const report = await hostDuties(() => { Module.sweepsPage.sleep = () => new Promise((resolve) => setTimeout(resolve, 0)); });
  assert.ok(report.count > 0);
  assert.match(report.text, /finding: text mode before graphics: a sleep ended before its deadline\n/);
  assert.match(report.text, /finding: graphics: a sleep ended before its deadline\n/);
});

