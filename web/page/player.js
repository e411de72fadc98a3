// The player: one program on the monitor, for another site to embed in a frame, with no page
// around it. Its address takes the page's parameters (program, seed, adapter, speed, keys),
// checked by the module as the page's are:
//
//   <iframe src="player.html?program=glide_edge&seed=42" width="640" height="480"></iframe>
//
// A click or tap pauses the program and another goes on; a key goes to the program (a key ends
// it after the movement in progress); a click on an ended run runs it again. Hidden or scrolled
// out of view it does nothing, as the page does; the page's service worker keeps its files too.
(() => {
"use strict";

const monitorApi = window.sweepsMonitor;
const monitor = document.getElementById("monitor");
const notice = document.getElementById("notice");
const params = new URLSearchParams(location.search);
const program = params.get("program") ?? "";

function say(text, state) {
  notice.textContent = text;
  notice.hidden = text === "";
  document.body.dataset.state = state;
}

let paused = false;
let onClick = null;  // what a click does now

monitor.addEventListener("click", () => onClick?.());

function untilClicked() {
  return new Promise((resolve) => {
    onClick = () => {
      onClick = null;
      resolve();
    };
  });
}

async function play() {
  const problem = monitorApi.check(params);
  if (problem !== "") {
    say("This address cannot be run: " + problem + ".", "error");
    return;
  }
  if (!params.has("seed")) {
    params.set("seed", String(Math.floor(Date.now() / 1000) & 0x7fffffff));
    monitorApi.check(params);
  }
  // Who prefers reduced motion starts the animation only on purpose.
  if (matchMedia("(prefers-reduced-motion: reduce)").matches) {
    say(`Click to start ${program}.`, "waiting");
    await untilClicked();
  }
  say("", "running");
  onClick = () => {
    paused = !paused;
    monitorApi.setPaused(paused);
    if (paused) say(`${program} is paused: click to go on.`, "paused");
    else say("", "running");
  };
  monitor.focus({ preventScroll: true });
  const exitStatus = await monitorApi.run();
  const how = exitStatus === 0 ? "has ended" : `has ended with exit status ${exitStatus}`;
  say(`${program} ${how}: click to run it again.`, "ended");
  document.body.dataset.exitStatus = String(exitStatus);
  await untilClicked();
  location.reload();
}

window.addEventListener("error", (event) => {
  if (!event.defaultPrevented) say("The player failed: " + event.message, "error");
});
window.addEventListener("unhandledrejection", (event) => {
  say("The player failed: " + (event.reason?.message ?? String(event.reason)), "error");
});

if (location.protocol === "file:")
  say("The player cannot run from a file opened in the browser: serve its folder with a web server.", "error");
else {
  monitorApi.load().then(play, (failure) => say(`The emulated PC could not be loaded: ${failure.message}.`, "error"));
  if ("serviceWorker" in navigator && window.isSecureContext)
    navigator.serviceWorker.register("service-worker.js").catch(() => {});
}
})();
