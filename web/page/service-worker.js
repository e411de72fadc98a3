// The page's service worker: keeps every file of the site, so that an installed page runs with no
// network once it has been loaded. scripts/site writes the site's file list and a version made
// from their contents into the two lines below; a new version replaces the old cache whole.
"use strict";

const version = "@SITE_VERSION@";
const siteFiles = [@SITE_FILES@];
const cacheName = `sweeps-${version}`;

self.addEventListener("install", (event) => {
  event.waitUntil(caches.open(cacheName).then((cache) => cache.addAll(siteFiles)).then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((n) => n.startsWith("sweeps-") && n !== cacheName).map((n) => caches.delete(n))))
    .then(() => self.clients.claim()));
});

// The site's own files from the cache (the page's address, whatever its parameters, is
// index.html); anything else goes to the network as usual.
self.addEventListener("fetch", (event) => {
  const url = new URL(event.request.url);
  if (event.request.method !== "GET" || url.origin !== self.location.origin) return;
  const scope = new URL(self.registration.scope);
  if (!url.pathname.startsWith(scope.pathname)) return;
  const path = url.pathname.slice(scope.pathname.length);
  const key = path === "" || path === "index.html" ? "./" : path;
  event.respondWith(caches.open(cacheName).then(async (cache) => (await cache.match(key)) ?? fetch(event.request)));
});
