// Runs the page's module (site/playground.js) under node as the page's
// worker does: the program and its console input given at once, or, in
// prompt mode, typed input that a console read waits for.
import { createRequire } from "node:module";
import { join, resolve } from "node:path";

const require = createRequire(import.meta.url);

// Control characters and bytes beyond ASCII made visible, for failures.
export function visible(text) {
  return text.replace(/[^\n\x20-\x7e]/g, (c) => `\\x${c.charCodeAt(0).toString(16).padStart(2, "0")}`);
}

// A module instance with a console that input can be typed into later.
export async function instantiate(build) {
  const createPlayground = require(resolve(join(build, "web/site/playground.js")));
  const chunks = [];
  const queue = [];
  let closed = false;
  let wake = null;
  const state = { refused: 0, waiting: false };
  const module = await createPlayground({
    onOutput: (bytes) => chunks.push(Buffer.from(bytes)),
    onExecRefused: () => ++state.refused,
    waitInput: async (buffer, max) => {
      while (queue.length === 0 && !closed) {
        state.waiting = true;
        await new Promise((r) => (wake = r));
      }
      state.waiting = false;
      if (queue.length === 0) return 0;
      const bytes = queue.shift();
      const n = Math.min(max, bytes.length);
      module.HEAPU8.set(bytes.subarray(0, n), buffer);
      if (n < bytes.length) queue.unshift(bytes.subarray(n));
      return n;
    },
  });
  return {
    module,
    state,
    output: () => Buffer.concat(chunks).toString("latin1"),
    type(text) {
      queue.push(Buffer.from(text, "latin1"));
      if (wake) wake();
    },
    close() {
      closed = true;
      if (wake) wake();
    },
    load(program, input, prompt) {
      const p = Buffer.from(program, "latin1");
      const i = Buffer.from(input, "latin1");
      const at = module._malloc(p.length + i.length + 1);
      module.HEAPU8.set(p, at);
      module.HEAPU8.set(i, at + p.length);
      module._pg_load(at, p.length, at + p.length, i.length, prompt ? 1 : 0);
      module._free(at);
    },
    run: () => module.ccall("pg_run", "number", [], [], { async: true }),
  };
}

// Runs a whole program; in prompt mode `program` is everything typed.
export async function runPlayground(build, program, input, prompt) {
  const p = await instantiate(build);
  p.load(prompt ? "" : program, input, prompt);
  if (prompt) {
    p.type(program);
    p.close();
  }
  const status = await p.run();
  return { out: p.output(), err: "", status };
}
