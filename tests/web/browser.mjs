// What the web page's tests and benchmark share: the built site served on 127.0.0.1, and
// Debian's chromium started headless with a profile of its own, driven by puppeteer-core.
import { createServer } from "node:http";
import { createReadStream, mkdirSync, statSync } from "node:fs";
import { join, normalize, extname, sep } from "node:path";
import { execFileSync } from "node:child_process";
import puppeteer from "puppeteer-core";

const mimeTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".wasm": "application/wasm",
  ".png": "image/png",
  ".gif": "image/gif",
  ".webmanifest": "application/manifest+json",
};

// Serves each folder of `roots` ({"/": site, "/snapshots/": folder}) on an ephemeral port of
// 127.0.0.1; resolves to {server, origin}. Only files inside a root are served.
export function serve(roots) {
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname);
    const prefix = Object.keys(roots)
      .filter((p) => path.startsWith(p))
      .sort((a, b) => b.length - a.length)[0];
    let file = null;
    if (prefix !== undefined) {
      const root = normalize(roots[prefix]);
      const candidate = normalize(join(root, path.slice(prefix.length) || "index.html"));
      if (candidate.startsWith(root + sep) || candidate === root) file = candidate;
    }
    try {
      if (file === null || !statSync(file).isFile()) throw new Error("not found");
    } catch {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Type": mimeTypes[extname(file)] ?? "application/octet-stream" });
    createReadStream(file).pipe(response);
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({ server, origin: `http://127.0.0.1:${server.address().port}` })));
}

// chromium from the setting SWEEPS_CHROMIUM, else the one on PATH.
export function chromiumPath() {
  if (process.env.SWEEPS_CHROMIUM) return process.env.SWEEPS_CHROMIUM;
  return execFileSync("sh", ["-c", "command -v chromium || command -v chromium-browser"])
    .toString()
    .trim();
}

// Chromium with a fresh profile in `scratch`, headless, or in a window on the X display
// `display` (for the benchmark). The flags keep it off the network (this machine refuses every
// outside connection); --no-sandbox only when running as root, where chromium will not start
// without it.
export function launch(scratch, { headless = true, display = undefined } = {}) {
  mkdirSync(join(scratch, "tmp"), { recursive: true });
  const args = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--disable-default-apps", "--mute-audio"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  if (!headless) args.push("--ozone-platform=x11", "--window-size=1280,800", "--window-position=0,0");
  return puppeteer.launch({
    executablePath: chromiumPath(),
    headless,
    defaultViewport: headless ? undefined : null,
    userDataDir: join(scratch, "chromium-profile"),
    args,
    env: { ...process.env, HOME: scratch, TMPDIR: join(scratch, "tmp"), XDG_CONFIG_HOME: join(scratch, "config"),
      XDG_CACHE_HOME: join(scratch, "cache"), ...(display ? { DISPLAY: display } : {}) },
  });
}

// Everything a page reports as going wrong: console errors and warnings, uncaught exceptions,
// failed requests and error responses.
export function watchProblems(page) {
  const problems = [];
  page.on("console", (m) => {
    if (m.type() === "error" || m.type() === "warn") problems.push(`console ${m.type()}: ${m.text()}`);
  });
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("requestfailed", (r) => problems.push(`request failed: ${r.url()} ${r.failure()?.errorText}`));
  page.on("response", (r) => {
    if (r.status() >= 400) problems.push(`response ${r.status()}: ${r.url()}`);
  });
  return problems;
}

// Lighthouse's report of `url` on a new tab of `browser`, as a phone ("mobile": its default, a
// mid-range phone on a slow link) or a desktop, with its simulated throttling: the figures are
// worked out from one unthrottled load, so the machine's other load moves them least. Resolves
// to the report's JSON (lhr).
export async function lighthouseReport(browser, url, formFactor) {
  const { default: lighthouse } = await import("lighthouse");
  const config = formFactor === "desktop" ? (await import("lighthouse/core/config/desktop-config.js")).default : undefined;
  const page = await browser.newPage();
  try {
    const result = await lighthouse(url, {
      logLevel: "error", output: "json", onlyCategories: ["performance", "best-practices", "accessibility"],
    }, config, page);
    return result.lhr;
  } finally {
    await page.close();
  }
}
