// The machine's worker: one run of one program. The page makes a worker
// for each run and ends it to stop the run, so the page never waits on
// the machine. The core (playground.js) suspends at its pause points
// (between commands, each pass of a "while") and in a console read; the
// worker answers the page's messages while it is suspended.
"use strict";
importScripts("playground.js");

const encoder = new TextEncoder();
const control = {
  stepping: false, // pause at every point until "step" or "continue"
  delay: 0, // milliseconds at each point when running (0: as fast as possible)
  stop: false,
  lastYield: 0,
  lastBanks: 0,
};
const input = { queue: [], closed: false };
let wake = null;
let module = null;
let pendingOutput = [];

function wakeUp() {
  if (wake) {
    const w = wake;
    wake = null;
    w();
  }
}
const waitMessage = () => new Promise((resolve) => (wake = resolve));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function flushOutput() {
  if (pendingOutput.length === 0) return;
  let size = 0;
  for (const chunk of pendingOutput) size += chunk.length;
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const chunk of pendingOutput) {
    bytes.set(chunk, at);
    at += chunk.length;
  }
  pendingOutput = [];
  postMessage({ type: "output", bytes }, [bytes.buffer]);
}

// The four banks, copied out of the module's memory.
function banks() {
  const heap = module.HEAPU8;
  const integers = new Int32Array(module.HEAP32.buffer, module._pg_integers(), 128).slice();
  const characters = new Int8Array(heap.buffer, module._pg_characters(), 128).slice();
  const snapshot = module._pg_snapshot();
  const strings = [];
  const floats = [];
  const words = new Uint32Array(heap.buffer, snapshot, 256);
  for (let i = 0; i < 128; ++i) {
    const size = words[2 * i + 1];
    // Long strings are cut: the grid shows their start and their length.
    strings.push({ size, bytes: heap.slice(words[2 * i], words[2 * i] + Math.min(size, 256)) });
    const text = snapshot + 1024 + 32 * i;
    floats.push(module.UTF8ToString(text));
  }
  return { integers, characters, floats, strings };
}

function postBanks(extra) {
  flushOutput();
  postMessage({ type: "banks", banks: banks(), ...extra });
  control.lastBanks = performance.now();
}

// Called by the core at every pause point (`point` 1), and now and then
// between points: true when onPause must run.
function atPoint(point) {
  const due = control.stop || performance.now() - control.lastYield > 30;
  return due || (point && (control.stepping || control.delay > 0));
}

// Whether the tracer's lines of each step are wanted.
const detailed = () => control.stepping || control.delay > 0;

// The core's Pause (playground.cpp) at `at`.
function readPause(at) {
  const words = new Int32Array(module.HEAP32.buffer, at, 3 + 64 + 1);
  const written = [];
  for (let i = 0; i < words[2]; ++i) written.push({ bank: words[3 + 2 * i], address: words[4 + 2 * i] });
  return {
    place: { offset: words[0] >>> 0, length: words[1] >>> 0, lines: module.UTF8ToString(words[3 + 64]) },
    written,
  };
}

// The core waits for this at a pause point: `place` is the command just
// run (or the "while" whose pass just ended) and `written` the cells
// written since the last point.
async function onPause(at, point) {
  const { place, written } = readPause(at);
  const stopHere = () => stop({ place, written });
  if (control.stop) return stopHere();
  if (point && control.stepping) {
    postBanks({ paused: true, place, written });
    while (control.stepping && !control.step && !control.stop) await waitMessage();
    control.step = false;
    if (control.stop) return stopHere();
    await sleep(0);
  } else if (point && control.delay > 0) {
    postBanks({ place, written });
    await Promise.race([sleep(control.delay), waitMessage()]);
    if (control.stop) return stopHere();
  } else {
    if (performance.now() - control.lastBanks > 100) postBanks({ place, written });
    else flushOutput();
    await sleep(0);
    if (control.stop) return stopHere();
  }
  control.lastYield = performance.now();
}

// Stop: the banks as they are now, then the page ends this worker.
async function stop(where = {}) {
  postBanks({ stopped: true, ...where });
  postMessage({ type: "stopped" });
  for (;;) await waitMessage();
}

async function waitInput(buffer, max, pause) {
  if (input.queue.length === 0 && !input.closed) {
    postBanks({ waiting: true, written: readPause(pause).written });
    while (input.queue.length === 0 && !input.closed && !control.stop) await waitMessage();
    if (control.stop) await stop();
    postMessage({ type: "reading" });
    // Resumed from a task of its own: a machine suspended deep inside
    // nested commands needs the whole stack to rewind.
    await sleep(0);
  }
  if (input.queue.length === 0) return 0;
  const bytes = input.queue.shift();
  const n = Math.min(max, bytes.length);
  module.HEAPU8.set(bytes.subarray(0, n), buffer);
  if (n < bytes.length) input.queue.unshift(bytes.subarray(n));
  control.lastYield = performance.now();
  return n;
}

async function start(message) {
  control.stepping = message.stepping;
  control.delay = message.delay;
  control.lastYield = performance.now();
  const program = encoder.encode(message.program);
  const consoleInput = encoder.encode(message.input);
  const name = encoder.encode(message.name + "\0");
  const at = module._malloc(program.length + consoleInput.length + name.length);
  module.HEAPU8.set(program, at);
  module.HEAPU8.set(consoleInput, at + program.length);
  module.HEAPU8.set(name, at + program.length + consoleInput.length);
  const prompt = message.prompt ? 1 : 0;
  module._pg_load(at, program.length, at + program.length, consoleInput.length, prompt, at + program.length + consoleInput.length);
  module._free(at);
  let status;
  try {
    status = await module.ccall("pg_run", "number", [], [], { async: true });
  } catch {
    return; // aborted: onAbort has told the page
  }
  flushOutput();
  const failure = status === 0 ? null : failureReport(program);
  postBanks({ exited: true });
  postMessage({ type: "exit", status, failure });
}

// Where and why the run failed, as the core explains it, and the failing
// word's place in the program.
function failureReport(program) {
  const text = module.UTF8ToString(module._pg_failure_text());
  const offset = module._pg_failure_offset() >>> 0;
  let end = offset;
  const space = (b) => b === 32 || (b >= 9 && b <= 13);
  while (end < program.length && !space(program[end])) ++end;
  return { text, offset, length: end - offset };
}

// Anything else that goes wrong is told to the page, not left to the
// console.
function crashed(event, what) {
  event.preventDefault();
  if (!aborted) postMessage({ type: "crashed", what: String(what) });
}
let aborted = false;
self.addEventListener("error", (e) => crashed(e, e.message));
self.addEventListener("unhandledrejection", (e) => crashed(e, e.reason));

const ready = createPlayground({
  onOutput: (bytes) => pendingOutput.push(bytes),
  onExecRefused: () => postMessage({ type: "exec-refused" }),
  waitInput,
  atPoint,
  onPause,
  detailed,
  // The machine cannot go on: out of memory, the only way it aborts.
  onAbort: (what) => {
    aborted = true;
    postMessage({ type: "aborted", what: String(what) });
  },
  print: (text) => console.log(text),
  printErr: () => {},
}).then((m) => {
  module = m;
  const [commands, comparisons] = m
    .UTF8ToString(m._pg_words())
    .split("|")
    .map((list) => list.trim().split(" "));
  postMessage({ type: "ready", commands, comparisons });
});

onmessage = async (event) => {
  const m = event.data;
  switch (m.type) {
    case "start":
      await ready;
      start(m);
      break;
    case "input":
      input.queue.push(encoder.encode(m.text));
      break;
    case "close-input":
      input.closed = true;
      break;
    case "step":
      control.stepping = true;
      control.step = true;
      break;
    case "pause":
      control.stepping = true;
      break;
    case "continue":
      control.stepping = false;
      control.delay = m.delay;
      break;
    case "speed":
      control.delay = m.delay;
      break;
    case "stop":
      control.stop = true;
      break;
  }
  wakeUp();
};
