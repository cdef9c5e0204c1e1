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
// With `pauses`, the machine suspends at every pause point, as when the
// page steps through it, and `state.points` counts them. With `heard`
// (and no pauses) it runs unwatched but suspends at every chance the page
// has to be heard, the program read `heard` bytes at a time.
export async function instantiate(build, pauses = false, heard = 0) {
  const createPlayground = require(resolve(join(build, "web/site/playground.js")));
  const chunks = [];
  const queue = [];
  let closed = false;
  let wake = null;
  const state = { diagnostics: "", waiting: false, points: 0 };
  const module = await createPlayground({
    onOutput: (bytes) => chunks.push(Buffer.from(bytes)),
    onDiagnostic: (text) => (state.diagnostics += text),
    due: (kind) => (pauses ? kind === 1 : heard > 0),
    onPause: async () => {
      ++state.points;
      await new Promise((r) => setImmediate(r));
      return pauses ? 1 : 0;
    },
    waitInput: async (buffer, max) => {
      while (queue.length === 0 && !closed) {
        state.waiting = true;
        await new Promise((r) => (wake = r));
      }
      state.waiting = false;
      // Resumed from a task of its own, as the worker does: a machine
      // suspended deep inside nested commands needs the whole stack.
      await new Promise((r) => setTimeout(r, 0));
      if (queue.length === 0) return 0;
      const bytes = queue.shift();
      const n = Math.min(max, bytes.length);
      module.HEAPU8.set(bytes.subarray(0, n), buffer);
      if (n < bytes.length) queue.unshift(bytes.subarray(n));
      return n;
    },
  });
  if (heard) module._pg_set_slice(heard);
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
    load(program, input, prompt, name = "program") {
      const p = Buffer.from(program, "latin1");
      const i = Buffer.from(input, "latin1");
      const n = Buffer.from(name + "\0", "latin1");
      const at = module._malloc(p.length + i.length + n.length);
      module.HEAPU8.set(p, at);
      module.HEAPU8.set(i, at + p.length);
      module.HEAPU8.set(n, at + p.length + i.length);
      module._pg_load(at, p.length, at + p.length, i.length, prompt ? 1 : 0, at + p.length + i.length, pauses ? 1 : 0);
      module._free(at);
    },
    run: () => module.ccall("pg_run", "number", [], [], { async: true }),
  };
}

// Runs a whole program; in prompt mode `program` is everything typed.
export async function runPlayground(build, { program, input, prompt, name, pauses = false, heard = 0 }) {
  const p = await instantiate(build, pauses, heard);
  p.load(prompt ? "" : program, input, prompt, name);
  if (prompt) {
    p.type(program);
    p.close();
  }
  const status = await p.run();
  const warnings = p.module.UTF8ToString(p.module._pg_warnings());
  const err = warnings + (status === 0 ? "" : p.module.UTF8ToString(p.module._pg_failure_text()));
  return { out: p.output(), err, status, points: p.state.points };
}

// What the core says crosses the boundary (pg_describe): the command
// table, the comparison words, the bank numbers and the layouts.
export async function describeCore(build) {
  const { module } = await instantiate(build);
  return JSON.parse(module.UTF8ToString(module._pg_describe()));
}
