// The web page in Debian's headless chromium: each program runs to the same last screen as the
// native program's headless snapshot, keys typed on the page reach the program, the tool's menu
// works from the keyboard, bad addresses give their message, and no page logs a problem.
//
// Usage: node --test page_test.mjs     with SWEEPS_SITE (the built site), SWEEPS_BIN_DIR (the
//        native programs) and SWEEPS_SCRATCH (a folder of the test's own) set.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { serve, launch, watchProblems } from "./browser.mjs";

const site = process.env.SWEEPS_SITE;
const binDir = process.env.SWEEPS_BIN_DIR;
const scratch = process.env.SWEEPS_SCRATCH;
assert.ok(site && binDir && scratch, "SWEEPS_SITE, SWEEPS_BIN_DIR and SWEEPS_SCRATCH must be set");
rmSync(scratch, { recursive: true, force: true });
const snapshots = join(scratch, "snapshots");
const downloads = join(scratch, "downloads");
mkdirSync(snapshots, { recursive: true });
mkdirSync(downloads, { recursive: true });

let browser;
let server;
let origin;

before(async () => {
  ({ server, origin } = await serve({ "/": site, "/snapshots/": snapshots }));
  browser = await launch(scratch);
});

after(async () => {
  await browser?.close();
  server?.close();
});

// A page at `address` (the part after "?"), with its problems watched.
async function open(address) {
  const page = await browser.newPage();
  const problems = watchProblems(page);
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
];

const programs = [...new Set(runs.map((r) => r.program))];

for (const run of runs) {
  test(`${run.program} on ${run.adapter}, seed ${run.seed}, keys ${run.keys}: the native snapshot's pixels`, async () => {
    const png = join(snapshots, `${run.program}-${run.adapter}.png`);
    const native = execFileSync(join(binDir, run.program), {
      env: { ...process.env, HOME: scratch, SWEEPS_DISPLAY: "headless", SWEEPS_SPEED: "max",
        SWEEPS_ADAPTER: run.adapter, SWEEPS_CLOCK: String(run.seed), SWEEPS_KEYS: run.keys, SWEEPS_SNAPSHOT: png },
    }).toString();
    assert.equal(existsSync(png), run.figure !== null, "the native program's snapshot");

    const address = new URLSearchParams({ program: run.program, adapter: run.adapter, seed: run.seed, keys: run.keys });
    const opened = await open(address.toString());
    await waitForState(opened.page, "ended");
    assert.equal(await opened.page.evaluate(() => document.body.dataset.exitStatus), "0");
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
    assert.match(await opened.page.$eval("#status", (e) => e.textContent), /glide_edge ended with exit status 0/);
    await closePage(opened);
  });
}

// The tool's menu: a choice letter starts its mode; an extended key arrives as 0 and its scan
// code, so ArrowUp (0, 0x48) is 'H' to the menu: Hercules, whose driver file is not there.
const menuChoices = [
  { key: "v", adapter: "vga", size: "640x480", text: "Your choice: V" },
  { key: "E", adapter: "ega", size: "640x350", text: "Your choice: E" },
  { key: "ArrowUp", adapter: "hercules", size: null, text: "Your choice: H Graphics System Error: Device driver file not found (HERC.BGI)" },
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
  { address: "program=glide_edge&mouse=1", message: '"mouse" is not a setting of this page: use program, adapter, speed, seed or keys' },
  { address: "program=glide_edge&snapshot=%2Fetc%2Fpasswd", message: '"snapshot" is not a setting of this page' },
  { address: "program=glide_edge&program=trimorph", message: "program is given twice" },
  { address: "adapter=ega", message: "no program is chosen" },
  { address: "program=glide_edge&keys=" + "1:32%20".repeat(1000), message: "it is longer than 4096 characters" },
  { address: "program=%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E", message: 'program="<img src=x onerror=alert(1)>" is not accepted' },
];
for (const bad of badAddresses) {
  test(`the address ?${bad.address.slice(0, 70)} gives its message`, async () => {
    const opened = await open(bad.address);
    assert.equal(await state(opened.page), "error");
    const shown = await opened.page.$eval("#message", (e) => ({ text: e.textContent, hidden: e.hidden, children: e.children.length }));
    assert.ok(!shown.hidden);
    assert.ok(shown.text.includes(bad.message), `"${shown.text}" lacks "${bad.message}"`);
    assert.equal(shown.children, 0, "the message is text, never markup");
    // The page still lists the programs to choose from.
    assert.equal(await opened.page.$$eval("#programs li", (items) => items.length), programs.length);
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

test("the screenshot is a PNG at 4:3; restart gives a new seed", async () => {
  const opened = await open("program=xortrail_free&adapter=cga&seed=8&keys=2:32");
  const session = await opened.page.createCDPSession();
  await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads, eventsEnabled: true });
  await waitForState(opened.page, "ended");
  const finished = new Promise((resolve) => session.on("Browser.downloadProgress", (e) => e.state === "completed" && resolve()));
  await opened.page.click("#screenshot");
  await finished;
  const png = readFileSync(join(downloads, "xortrail_free-8.png"));
  assert.equal(png.toString("latin1", 1, 4), "PNG");
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [640, 480], "320x200 shown at 4:3");

  await Promise.all([opened.page.waitForNavigation(), opened.page.click("#restart")]);
  const params = new URL(opened.page.url()).searchParams;
  assert.notEqual(params.get("seed"), "8");
  assert.equal(params.get("program"), "xortrail_free");
  assert.equal(params.get("adapter"), "cga");
  await waitForState(opened.page, "ended");
  await closePage(opened);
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
