// A plain static file server for the playground, on the loopback address:
// no special headers, as any static host serves the page.
//
// Usage: node serve.mjs SITE [PORT]      (PORT 0: any free port)
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".json": "application/json",
  ".wasm": "application/wasm",
  ".png": "image/png",
  ".txt": "text/plain; charset=utf-8",
  ".md": "text/markdown; charset=utf-8",
};

export function serve(root, port = 0) {
  const site = resolve(root);
  const server = createServer((req, res) => {
    let path;
    try {
      path = normalize(decodeURIComponent(new URL(req.url, "http://localhost").pathname));
    } catch {
      path = "";
    }
    const file = join(site, path === "/" ? "index.html" : path);
    let body;
    try {
      if (!file.startsWith(join(site, "/"))) throw new Error("outside the site");
      body = readFileSync(file);
    } catch {
      res.writeHead(404, { "content-type": "text/plain" });
      res.end("not found\n");
      return;
    }
    res.writeHead(200, { "content-type": types[extname(file)] || "application/octet-stream" });
    res.end(body);
  });
  return new Promise((resolve) => server.listen(port, "127.0.0.1", () => resolve(server)));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [site, port = "8000"] = process.argv.slice(2);
  if (!site) {
    console.error("usage: node serve.mjs SITE [PORT]");
    process.exit(2);
  }
  const server = await serve(site, Number(port));
  console.log(`the playground: http://127.0.0.1:${server.address().port}/  (Ctrl+C ends)`);
}
