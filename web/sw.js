// The playground's service worker: once the page has been opened, it works
// offline. Every request goes to the network first (so a new build is
// always the one used) and its answer is kept; without a network, the kept
// answer serves.
const kCache = "qrvm-playground";
const kSite = [
  "./",
  "index.html",
  "style.css",
  "main.js",
  "worker.js",
  "playground.js",
  "playground.wasm",
  "examples.json",
  "guide.html",
  "guide.js",
  "guide.md",
];

self.addEventListener("install", (event) => {
  event.waitUntil(
    caches
      .open(kCache)
      .then((cache) => cache.addAll(kSite))
      .then(() => self.skipWaiting()),
  );
});
self.addEventListener("activate", (event) => event.waitUntil(self.clients.claim()));

self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET" || new URL(request.url).origin !== location.origin) return;
  event.respondWith(
    (async () => {
      const cache = await caches.open(kCache);
      try {
        const response = await fetch(request);
        if (response.ok) await cache.put(request, response.clone());
        return response;
      } catch (error) {
        // The address's hash and query are the page's own: the same file.
        const kept = await cache.match(request, { ignoreSearch: true });
        if (kept) return kept;
        throw error;
      }
    })(),
  );
});
