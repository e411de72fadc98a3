// The web page's figures: the size of the site, the time from loading the page to its first
// frame, Lighthouse's performance score, and the share of one core that chromium (every process
// of it; in a window, the X server too) uses on each of these pages, headless and in a window on
// Xvfb, in the same run:
//
//   blank     an empty page: the browser's floor
//   square    a page that toggles one 8x8 square FRAME_RATE times a second (the environment's:
//             the page's default frame rate, which bench/web_page gives) on a canvas with the page's
//             canvas settings (640x480, opaque, low-latency, scaled pixelated to the monitor's
//             size): the floor of a page that shows a changing picture at the page's frame rate
//   running_P every program P at the default speed (the programs of GIFS)
//   player_P  a page embedding the player (player.html) of program P in a 640x480 frame
//   gif_P     a page showing P's 20 s GIF (`sweeps record`) at its 640x480
//   hidden    glide_edge's running page, after the rounds below, told it is hidden while its
//             timers still run
//   start     the start page with its previews
//
// The square, the running pages, the player and the GIF are compared in rounds, each loaded once
// in a tab of its own: each round measures each in turn while the others are frozen (the page
// lifecycle's frozen state: no timers, no frames), so that a change in the machine's other load
// falls on all alike; each figure is the median over the rounds. The blank and start pages are
// measured once each, as is the hidden one.
//
// The bytes a player fetches are set beside each program's 20 s GIF, as stored and as a server
// compressing with gzip sends them (a GIF gains next to nothing from it).
//
// Usage: node web_page.mjs SITE SCRATCH SECONDS GIFS [DISPLAY XSERVER_PID]
//        (GIFS: a folder of each program's 20 s GIF, PROGRAM.gif)
//        (run from BUILD/web-test, beside browser.mjs; with DISPLAY the window measurements too)
// Prints tab-separated rows: figure  value  detail; a CPU row is "cpu MODE PAGE"  percent  detail.
import { copyFileSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import { serve, launch, watchProblems, lighthouseReport } from "./browser.mjs";

const [site, scratch, secondsText, gifs, display, serverPid] = process.argv.slice(2);
const seconds = Number(secondsText);
const frameRate = Number(process.env.FRAME_RATE);
if (!(frameRate >= 1 && frameRate <= 100)) throw new Error("FRAME_RATE must be the page's frame rate, 1 to 100");
const size = (file) => statSync(join(site, file)).size;
const folderSize = (folder) => readdirSync(join(site, folder)).reduce((sum, f) => sum + size(join(folder, f)), 0);

console.log(["figure", "value", "detail"].join("\t"));

// ---- size ----
const page = ["index.html", "page.js", "page.css", "manifest.webmanifest", "service-worker.js"]
  .reduce((sum, f) => sum + size(f), 0);
const wasm = size("sweeps.wasm");
const script = size("sweeps.js");
console.log(["site_bytes", wasm + script + page, `wasm ${wasm}, module script ${script}, page ${page}; ` +
  `previews ${folderSize("previews")} and icons ${folderSize("icons")} more`].join("\t"));
// Everything a visitor's browser fetches for an embedded player, against the GIF it replaces:
// "bytes PROGRAM"  stored  gzip-sent.
const gzipped = (file) => gzipSync(readFileSync(file), { level: 9 }).length;
const playerFiles = ["player.html", "player.css", "player.js", "monitor.css", "monitor.js", "sweeps.js", "sweeps.wasm"];
console.log(["bytes player", playerFiles.reduce((sum, f) => sum + size(f), 0),
  playerFiles.reduce((sum, f) => sum + gzipped(join(site, f)), 0)].join("\t"));
const gifPrograms = readdirSync(gifs).filter((f) => f.endsWith(".gif")).map((f) => f.slice(0, -4)).sort();
for (const program of gifPrograms)
  console.log([`bytes ${program}`, statSync(join(gifs, `${program}.gif`)).size, gzipped(join(gifs, `${program}.gif`))].join("\t"));

// ---- the comparison pages ----
const pages = join(scratch, "pages");
mkdirSync(pages, { recursive: true });
writeFileSync(join(pages, "blank.html"), "<!doctype html><title>blank</title><link rel=\"icon\" href=\"data:,\">\n");
writeFileSync(join(pages, "square.html"), `<!doctype html><html data-view="run"><title>square</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/monitor.css"><link rel="stylesheet" href="/page.css">
<body data-state="running"><main><section id="run"><div id="monitor"><canvas id="screen" width="640" height="480"></canvas></div></section></main>
<script>
const canvas = document.getElementById("screen");
const context = canvas.getContext("2d", { alpha: false, desynchronized: true });
const image = context.createImageData(640, 480);
const words = new Uint32Array(image.data.buffer);
words.fill(0xff000000);
context.putImageData(image, 0, 0);
let lit = false;
setInterval(() => {
  lit = !lit;
  for (let y = 236; y < 244; ++y) words.fill(lit ? 0xffffffff : 0xff000000, y * 640 + 316, y * 640 + 324);
  context.putImageData(image, 0, 0, 316, 236, 8, 8);
}, 1000 / ${frameRate});
</script></body>
`);

// Each program's player and GIF, at the same 640x480.
for (const program of gifPrograms) {
  copyFileSync(join(gifs, `${program}.gif`), join(pages, `${program}.gif`));
  writeFileSync(join(pages, `gif_${program}.html`), `<!doctype html><title>gif</title><link rel="icon" href="data:,">
<body style="margin:0;background:#000"><img src="${program}.gif" width="640" height="480" alt=""></body>
`);
  writeFileSync(join(pages, `player_${program}.html`), `<!doctype html><title>player</title><link rel="icon" href="data:,">
<body style="margin:0;background:#000"><iframe src="/player.html?program=${program}&amp;seed=1" width="640" height="480"
 style="border:0" title="sweeps"></iframe></body>
`);
}

const { server, origin } = await serve({ "/": site, "/bench/": pages });
const hz = 100;  // USER_HZ on Linux
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Every process below the browser's, with its user+system ticks and its kind (--type=), and the
// X server's.
function processes(browserPid) {
  const all = new Map();
  for (const entry of readdirSync("/proc").filter((e) => /^\d+$/.test(e))) {
    try {
      const fields = readFileSync(`/proc/${entry}/stat`, "utf8").replace(/.*\) /s, "").split(" ");
      const kind = readFileSync(`/proc/${entry}/cmdline`, "utf8").match(/--type=([a-z-]+)/)?.[1] ?? "browser";
      all.set(Number(entry), { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]), kind });
    } catch {}  // a process that ended meanwhile
  }
  const tree = new Map([[browserPid, all.get(browserPid)]]);
  for (let grown = true; grown;) {
    grown = false;
    for (const [pid, info] of all)
      if (!tree.has(pid) && tree.has(info.ppid)) {
        tree.set(pid, info);
        grown = true;
      }
  }
  if (serverPid && all.has(Number(serverPid))) tree.set(Number(serverPid), { ...all.get(Number(serverPid)), kind: "X server" });
  return tree;
}

// The share of one core over `span` seconds, from now, that chromium uses, by kind of process.
async function measure(browser, span) {
  const browserPid = browser.process().pid;
  const before = processes(browserPid);
  await pause(span * 1000);
  const after = processes(browserPid);
  let ticks = 0;
  const byKind = {};
  for (const [pid, info] of after) {
    const spent = info.ticks - (before.get(pid)?.ticks ?? 0);
    ticks += spent;
    byKind[info.kind] = (byKind[info.kind] ?? 0) + spent;
  }
  const share = (t) => 100 * t / (hz * span);
  return { percent: share(ticks), kinds: Object.fromEntries(Object.entries(byKind).map(([k, t]) => [k, share(t)])),
    count: after.size };
}

const describe = ({ count, kinds }) => `${count} processes: ` +
  Object.entries(kinds).filter(([, p]) => p > 0).map(([k, p]) => `${k} ${p.toFixed(2)}%`).join(", ");
const pageState = (tab) => tab.evaluate(() => document.body?.dataset.state ?? "-");
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// Measuring starts 10 s after a page is ready, past the work that follows a load (the module's
// optimising compile in the background, the service worker storing the site, the collector's
// first rounds): measured from 3 s, a hidden page cost twice a blank one, from 15 s the same.
const settle = 10;
// The square and the running page: this many rounds, each measuring both for a fifth of
// SECONDS, a second after the page measured is woken (its first frame, drawn whole, left out).
const rounds = 5;
const roundSeconds = seconds / rounds;
const woken = 1;

// The page told it is hidden while its timers still run, as a covered window or a tab the
// browser does not throttle is.
function hide() {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
  Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
  document.dispatchEvent(new Event("visibilitychange"));
}

const running = "/?program=glide_edge&seed=1";
const runningPage = "running_glide_edge";
const graphicsShown = (tab) => tab.waitForFunction(() => !document.getElementById("screen").hidden, { timeout: 20000 });
const playerShown = (tab) => tab.waitForFunction(() =>
  document.querySelector("iframe").contentDocument?.body?.dataset.state === "running", { timeout: 20000 });
const gifShown = (tab) => tab.waitForFunction(() => document.images[0].complete, { timeout: 20000 });
// The pages measured in rounds, and what each waits for before it is measured.
const roundPages = [
  { name: "square", address: "/bench/square.html", ready: null },
  ...gifPrograms.map((program) => ({ name: `running_${program}`, address: `/?program=${program}&seed=1`,
    ready: graphicsShown })),
  ...gifPrograms.flatMap((program) => [
    { name: `player_${program}`, address: `/bench/player_${program}.html`, ready: playerShown },
    { name: `gif_${program}`, address: `/bench/gif_${program}.html`, ready: gifShown },
  ]),
];

// A tab of its own on `address`, the window's size, its problems watched.
async function openTab(browser, headless, address) {
  const tab = await browser.newPage();
  const problems = watchProblems(tab);
  await tab.setViewport(headless ? { width: 1280, height: 800 } : null);
  await tab.goto(`${origin}${address}`);
  return { tab, problems, lifecycle: await tab.createCDPSession() };
}

// Stops every timer and frame of the tab (the page lifecycle's frozen state), or lets it run
// again in front.
async function freeze({ lifecycle }) {
  await lifecycle.send("Page.setWebLifecycleState", { state: "frozen" });
}
async function wake({ tab, lifecycle }) {
  await lifecycle.send("Page.setWebLifecycleState", { state: "active" });
  await tab.bringToFront();
}

const modes = [{ mode: "headless", headless: true }];
if (display) modes.push({ mode: "window", headless: false });
let firstFrameDone = false;
for (const { mode, headless } of modes) {
  const browser = await launch(join(scratch, mode), { headless, display });
  const where = `${mode === "window" ? "a 1280x800 window on Xvfb" : "headless, 1280x800"}, software drawing`;
  const report = (name, percent, detail, problems) => console.log([`cpu ${mode} ${name}`, percent.toFixed(2),
    `${where}; ${detail}` + (problems.length ? `; page problems: ${problems.join("; ")}` : "")].join("\t"));
  try {
    if (!firstFrameDone) {
      // ---- Lighthouse's performance score, simulated throttling, the start and a run page ----
      for (const address of ["/", running])
        for (const formFactor of ["mobile", "desktop"]) {
          const lhr = await lighthouseReport(browser, `${origin}${address}`, formFactor);
          const audit = (id) => lhr.audits[id].numericValue;
          console.log([`lighthouse ${formFactor} ${address === "/" ? "start" : "run"}`,
            Math.round(100 * lhr.categories.performance.score),
            `LCP ${audit("largest-contentful-paint").toFixed(0)} ms, FCP ${audit("first-contentful-paint").toFixed(0)} ms, ` +
            `TBT ${audit("total-blocking-time").toFixed(0)} ms, CLS ${audit("cumulative-layout-shift").toFixed(3)}; ` +
            `best practices ${Math.round(100 * lhr.categories["best-practices"].score)}`].join("\t"));
        }

      // ---- first frame: navigation start to the first present on the canvas, median of five ----
      const times = [];
      for (let i = 0; i < 5; ++i) {
        const tab = await browser.newPage();
        await tab.goto(`${origin}/?program=glide_edge&seed=${i + 1}`);
        await tab.waitForFunction(() => performance.getEntriesByName("sweeps-first-frame").length > 0, { timeout: 20000 });
        times.push(await tab.evaluate(() => performance.getEntriesByName("sweeps-first-frame")[0].startTime));
        await tab.close();
      }
      times.sort((a, b) => a - b);
      console.log(["first_frame_ms", times[2].toFixed(0), `median of 5 loads, from ${times[0].toFixed(0)} to ${times[4].toFixed(0)} ms`].join("\t"));
      firstFrameDone = true;
    }
    for (const tab of await browser.pages()) await tab.close();

    // ---- the blank page and the start page, once each ----
    for (const [name, address, ready] of [
      ["blank", "/bench/blank.html", null],
      ["start", "/", (tab) => tab.waitForFunction(() => document.body.dataset.state === "index" &&
        [...document.images].every((i) => i.complete), { timeout: 20000 })],
    ]) {
      const opened = await openTab(browser, headless, address);
      if (ready) await ready(opened.tab);
      await pause(settle * 1000);
      const figure = await measure(browser, seconds);
      report(name, figure.percent, `${describe(figure)}; page ${await pageState(opened.tab)}`, opened.problems);
      await opened.tab.close();
    }

    // ---- the square, the running pages, the player and the GIF, in rounds ----
    const opened = {};
    for (const { name, address, ready } of roundPages) {
      opened[name] = await openTab(browser, headless, address);
      if (ready) await ready(opened[name].tab);
      await freeze(opened[name]);
    }
    await pause(settle * 1000);
    const figures = Object.fromEntries(roundPages.map(({ name }) => [name, []]));
    for (let round = 0; round < rounds; ++round)
      for (const { name } of roundPages) {
        for (const other of roundPages) if (other.name !== name) await freeze(opened[other.name]);
        await wake(opened[name]);
        await pause(woken * 1000);
        figures[name].push(await measure(browser, roundSeconds));
      }
    for (const { name } of roundPages) {
      const percents = figures[name].map((f) => f.percent);
      // By kind of process: the mean over the rounds.
      const kinds = {};
      for (const figure of figures[name])
        for (const [kind, percent] of Object.entries(figure.kinds)) kinds[kind] = (kinds[kind] ?? 0) + percent / rounds;
      report(name, median(percents), `median of ${rounds} rounds of ${roundSeconds} s taken in turn with the ` +
        `other ${roundPages.length - 1} pages (${percents.map((p) => p.toFixed(2)).join(", ")}%); ` +
        `${describe({ count: figures[name].at(-1).count, kinds })}; page ${await pageState(opened[name].tab)}`,
        opened[name].problems);
    }

    // ---- the running page told it is hidden, its sleep in progress ended, alone in the browser ----
    for (const { name } of roundPages) if (name !== runningPage) await opened[name].tab.close();
    const run = opened[runningPage];
    await wake(run);
    await run.tab.evaluate(hide);
    await pause(3000);
    const hidden = await measure(browser, seconds);
    report("hidden", hidden.percent, `${describe(hidden)}; page ${await pageState(run.tab)}`, run.problems);
  } finally {
    await browser.close();
  }
}
server.close();
