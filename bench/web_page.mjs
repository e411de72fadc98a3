// The web page's figures: the size of the site, the time from loading the page to its first
// frame, and the share of one core that chromium uses while glide_edge runs at the default speed.
//
// Usage: node web_page.mjs SITE SCRATCH SECONDS     (run from BUILD/web-test, beside browser.mjs)
// Prints tab-separated rows: figure  value  detail
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { serve, launch, watchProblems } from "./browser.mjs";

const [site, scratch, secondsText] = process.argv.slice(2);
const seconds = Number(secondsText);
const size = (file) => statSync(join(site, file)).size;

console.log(["figure", "value", "detail"].join("\t"));

// ---- size ----
const page = ["index.html", "page.js", "page.css"].reduce((sum, f) => sum + size(f), 0);
const wasm = size("sweeps.wasm");
const script = size("sweeps.js");
const previews = readdirSync(join(site, "previews")).reduce((sum, f) => sum + size(join("previews", f)), 0);
console.log(["site_bytes", wasm + script + page, `wasm ${wasm}, module script ${script}, page ${page}; previews ${previews} more`].join("\t"));

const { server, origin } = await serve({ "/": site });
const browser = await launch(scratch);
try {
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

  // ---- CPU: every process of the browser, over SECONDS while glide_edge runs ----
  const hz = 100;  // USER_HZ on Linux
  const browserPid = browser.process().pid;
  // Every process below the browser's, with its user+system ticks and its kind (--type=).
  const processes = () => {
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
    return tree;
  };
  const tab = await browser.newPage();
  const problems = watchProblems(tab);
  await tab.goto(`${origin}/?program=glide_edge&seed=1`);
  await tab.waitForFunction(() => !document.getElementById("screen").hidden, { timeout: 20000 });
  await new Promise((r) => setTimeout(r, 1000));
  const before = processes();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const after = processes();
  let ticks = 0;
  const byKind = {};
  for (const [pid, info] of after) {
    const spent = info.ticks - (before.get(pid)?.ticks ?? 0);
    ticks += spent;
    byKind[info.kind] = (byKind[info.kind] ?? 0) + spent;
  }
  const share = (t) => (100 * t / (hz * seconds)).toFixed(2);
  const kinds = Object.entries(byKind).filter(([, t]) => t > 0).map(([k, t]) => `${k} ${share(t)}%`).join(", ");
  const state = await tab.evaluate(() => document.body.dataset.state);
  console.log(["chromium_cpu_percent", share(ticks),
    `${after.size} chromium processes, headless with software drawing: ${kinds}; page ${state}` +
    (problems.length ? `; page problems: ${problems.join("; ")}` : "")].join("\t"));
} finally {
  await browser.close();
  server.close();
}
