// The machine's worker: one run of one program. The page makes a worker
// for each run and ends it to stop the run, so the page never waits on
// the machine. The core (playground.js) suspends at its pause points
// (between commands, each pass of a "while"), now and then inside a long
// command, and in a console read; the worker answers the page's messages
// while it is suspended.
import { bytesToText, holdsEscapes, LineIndex, textToBytes, wordEnd } from "./src/bytes.js";

importScripts("playground.js");

const control = {
  stepping: false, // pause at every point until "step" or "continue"
  step: false, // a step asked for and not yet made
  delay: 0, // milliseconds at each point when running (0: as fast as possible)
  stop: false,
  lastYield: 0,
  lastBanks: 0,
  banksShown: true, // the page has shown the last banks posted
  breakpoints: new Set(), // lines (from 1) where a run pauses on entering them
  until: 0, // the line a "run to the cursor" pauses at, once
};
let programLines = null; // the program's index of lines, for the breakpoints
const kHeardEvery = 30; // milliseconds between the machine's turns to listen
const kBanksEvery = 100; // milliseconds between pictures of the banks while running
const kOutputPiece = 1 << 20; // output posted as soon as this much waits
const kGivenAtLoad = 64 * 1024; // the program's bytes given to the core with the load
const input = { queue: [], closed: false };
let wake = null;
let module = null;
let layout = null; // what crosses the boundary: pg_describe
let pendingOutput = [];
let pendingSize = 0;
// The program's bytes as far as they have come, for the places' lengths
// (a place is always in what the machine has read): the page sends the
// program in pieces, and the run begins with the first (see start).
let program = new Uint8Array(0);
let programRoom = new Uint8Array(0); // program is its start
let programEnded = true; // no piece is still to come
let programFed = 0; // bytes of it the machine has read
// The pieces that came and are not bytes yet: each becomes bytes when the
// machine reaches it, so that a message behind them (Stop) is not held up.
const programTexts = [];
let programWaiter = null; // the machine waits for the next piece

// Room for `more` bytes after the program's.
function makeRoom(more) {
  const size = program.length + more;
  if (size <= programRoom.length) return;
  const room = new Uint8Array(Math.max(size, 2 * programRoom.length));
  room.set(program);
  programRoom = room;
  program = room.subarray(0, program.length);
}

// A piece of the program, in bytes, after those that came before it:
// encoded in place (no copy between) unless it holds escaped bytes.
const utf8 = new TextEncoder();
function addPiece(text) {
  let size = program.length;
  if (holdsEscapes(text)) {
    const bytes = textToBytes(text);
    makeRoom(bytes.length);
    programRoom.set(bytes, size);
    size += bytes.length;
  } else {
    makeRoom(text.length); // as many bytes as characters, or more
    for (let read = 0; ; ) {
      const done = utf8.encodeInto(read ? text.slice(read) : text, programRoom.subarray(size));
      read += done.read;
      size += done.written;
      if (read === text.length) break;
      program = programRoom.subarray(0, size);
      makeRoom(3 * (text.length - read));
    }
  }
  program = programRoom.subarray(0, size);
}

// The core reads the rest of the program here (js_program_bytes): at most
// `max` bytes copied to `buffer`; 0 at its end, -1 while the next piece
// has not come.
function programBytes(buffer, max) {
  if (programFed === program.length && programTexts.length) addPiece(programTexts.shift());
  const n = Math.min(max, program.length - programFed);
  if (n === 0) return programEnded ? 0 : -1;
  module.HEAPU8.set(program.subarray(programFed, programFed + n), buffer);
  programFed += n;
  return n;
}
async function waitProgram() {
  while (program.length === programFed && !programTexts.length && !programEnded && !control.stop)
    await Promise.race([waitMessage(), new Promise((resolve) => (programWaiter = resolve))]);
  programWaiter = null;
  if (control.stop) await stop();
}

let linesSent = -1; // the program's length when its lines were last sent

// Where the program's lines start, for the page to mark places by; found
// only once the page is to mark one (a run nobody watches needs none), and
// again when more of the program has come since.
function sendLines() {
  if (linesSent === program.length) return;
  linesSent = program.length;
  const starts = new LineIndex(program).starts.slice();
  postMessage({ type: "lines", starts }, [starts.buffer]);
}

function wakeUp() {
  if (wake) {
    const w = wake;
    wake = null;
    w();
  }
}
const waitMessage = () => new Promise((resolve) => (wake = resolve));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const watching = () => control.stepping || control.delay > 0 || control.breakpoints.size > 0 || control.until > 0;

// Whether the run, at a pause point, enters a line it is to pause at: the
// next word read is on a breakpoint's line (or the cursor's), another
// line than the command just run.
function entersBreakpoint(place, next) {
  if (!control.breakpoints.size && !control.until) return false;
  let at = next;
  while (at < program.length && (program[at] === 32 || (program[at] >= 9 && program[at] <= 13))) ++at;
  if (at >= program.length) return false;
  if (programLines?.size !== program.length) programLines = Object.assign(new LineIndex(program), { size: program.length });
  const line = programLines.locate(at).line + 1;
  if (line === programLines.locate(place.offset).line + 1) return false;
  if (!control.breakpoints.has(line) && control.until !== line) return false;
  control.until = 0;
  return true;
}

// The recorder's steps: the oldest kept, the one the machine stands at.
function timeline() {
  const t = new Uint32Array(module.HEAPU8.buffer, module._pg_timeline(), 3);
  return { first: t[0], live: t[1], dropped: t[2] };
}

function onOutput(bytes) {
  if (control.quiet) return; // a check run: only its reports count
  pendingOutput.push(bytes);
  pendingSize += bytes.length;
  if (pendingSize >= kOutputPiece) flushOutput();
}

function flushOutput() {
  if (pendingOutput.length === 0) return;
  if (pendingOutput.length === 1) {
    const [bytes] = pendingOutput;
    pendingOutput = [];
    pendingSize = 0;
    postMessage({ type: "output", bytes }, [bytes.buffer]);
    return;
  }
  const bytes = new Uint8Array(pendingSize);
  let at = 0;
  for (const chunk of pendingOutput) {
    bytes.set(chunk, at);
    at += chunk.length;
  }
  pendingOutput = [];
  pendingSize = 0;
  postMessage({ type: "output", bytes }, [bytes.buffer]);
}

// The four banks, copied out of the module's memory (Snapshot in
// playground.cpp, laid out as pg_describe tells).
function banks(seen = false) {
  const heap = module.HEAPU8;
  const s = layout.snapshot;
  const at = seen ? module._pg_seen_snapshot() : module._pg_snapshot();
  const cells = layout.cells;
  const integers = new Int32Array(heap.buffer, at + s.integers, cells).slice();
  const characters = new Int8Array(heap.buffer, at + s.characters, cells).slice();
  const words = new Uint32Array(heap.buffer, at + s.strings, 2 * cells);
  const strings = [];
  const floats = [];
  for (let i = 0; i < cells; ++i) {
    const size = words[2 * i + 1];
    // Long strings are cut: the grid shows their start and their length.
    strings.push({ size, bytes: heap.slice(words[2 * i], words[2 * i] + Math.min(size, 4096)) });
    floats.push(module.UTF8ToString(at + s.floats + s.float_size * i));
  }
  return { integers, characters, floats, strings };
}

// A picture of the banks; one the page has not shown yet is not followed
// by another unless `always` (a pause, the end).
function postBanks(extra, always = true) {
  flushOutput();
  if (!always && !control.banksShown) return;
  if (extra.place && (extra.paused || control.delay > 0)) sendLines();
  postMessage({ type: "banks", banks: banks(), ...extra });
  control.banksShown = false;
  control.lastBanks = performance.now();
}

// Called by the core: true when onPause must run. `kind` 1 at a pause
// point, 2 inside a long command that runs unwatched, 0 elsewhere.
function due(kind) {
  if (control.stop || performance.now() - control.lastYield > kHeardEvery) return true;
  return kind !== 0 && watching();
}

// The core's Pause (playground.cpp) at `at`.
function readPause(at) {
  const p = layout.pause;
  const words = new Int32Array(module.HEAP32.buffer, at, p.size / 4);
  const written = [];
  for (let i = 0; i < words[p.written_count / 4]; ++i)
    written.push({ bank: words[p.written / 4 + 2 * i], address: words[p.written / 4 + 2 * i + 1] });
  const lines = module.UTF8ToString(words[p.lines / 4], words[p.lines_size / 4]);
  const offset = words[p.offset / 4] >>> 0;
  // A place inside a long command is the last word read.
  const length = words[p.length / 4] >>> 0 || wordEnd(program, offset) - offset;
  const reads = wordsRead(words[p.read_from / 4] >>> 0, words[p.read_to / 4] >>> 0);
  return { place: { offset, length, lines, reads }, written, next: words[p.next / 4] >>> 0 };
}

// The words a step read, [from, to) of the program, as one piece a line
// (from its first word to its last): the command and its operands, a
// pass's group on its own line. None when the span is not known or too
// long to mark.
const kMarkedSpan = 64 * 1024;
const blank = (b) => b === 32 || (b >= 9 && b <= 13);
function wordsRead(from, to) {
  const pieces = [];
  if (to <= from || to - from > kMarkedSpan || to > program.length) return pieces;
  for (let at = from; at < to; ) {
    while (at < to && blank(program[at])) ++at;
    if (at >= to) break;
    let end = at;
    let last = at;
    while (end < to && program[end] !== 10) if (!blank(program[end++])) last = end;
    pieces.push({ offset: at, length: last - at });
    at = end;
  }
  return pieces;
}

// The core waits for this: `place` is the command just run (or the
// "while" whose pass just ended, or the last word read inside a long
// command) and `written` the cells written since the last point. Returns
// how the page watches from now on.
async function onPause(at, kind) {
  const { place, written, next } = readPause(at);
  if (control.stop) return stop({ place, written });
  let breakpoint = false;
  if (kind === 1 && !control.stepping && entersBreakpoint(place, next)) {
    control.stepping = true;
    breakpoint = true;
  }
  if (kind !== 0 && control.stepping) {
    postBanks({ paused: true, place, written, breakpoint, timeline: timeline() });
    while (control.stepping && !control.step && !control.stop) await waitMessage();
    control.step = false;
    if (control.stop) return stop({ place, written });
    await sleep(0);
  } else if (kind !== 0 && control.delay > 0) {
    postBanks({ place, written });
    await Promise.race([sleep(control.delay), waitMessage()]);
  } else {
    if (performance.now() - control.lastBanks > kBanksEvery) postBanks({ place, written }, false);
    else flushOutput();
    await sleep(0);
  }
  if (control.stop) return stop({ place, written });
  control.lastYield = performance.now();
  return watching() ? 1 : 0;
}

// A recorded step, shown while the run waits: its banks (the machine
// before it acts), its place and the output printed before it.
function seek(step) {
  const at = module._pg_seek(step);
  if (!at) {
    postMessage({ type: "seen", step, missing: true, timeline: timeline() });
    return;
  }
  const words = new Uint32Array(module.HEAPU8.buffer, at, 4);
  const offset = words[0];
  const place = { offset, length: wordEnd(program, offset) - offset, reads: wordsRead(words[1], words[2]) };
  postMessage({ type: "seen", step, banks: banks(true), place, output: words[3], timeline: timeline() });
}

// The line and column (from 0, the column in bytes) of a byte of the
// program, counted: quicker than the index of lines for one place.
function lineOf(offset) {
  const at = Math.min(offset, program.length);
  let line = 0;
  for (let i = 0; i < at; ++i) if (program[i] === 10) ++line;
  return { line, column: at - (program.lastIndexOf(10, at - 1) + 1) };
}

// Stop: the banks as they are now, then the page ends this worker. The
// place comes with its line when the page has no index of them yet: one
// count, quicker than making the index.
async function stop(where = {}) {
  if (where.place && !(where.place.offset < linesSent)) {
    Object.assign(where.place, lineOf(where.place.offset));
    where.place.reads = []; // placed by the index of lines, which there is not
  }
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
  const replay = message.replayTo !== undefined;
  control.quiet = !!message.check || replay;
  control.breakpoints = new Set(message.breakpoints || []);
  control.until = message.until || 0;
  control.stepping = message.stepping;
  control.delay = message.delay;
  control.lastYield = performance.now();
  // The program's text becomes bytes here (as its pieces come), and its
  // index of line starts (which the page's marks need) too: work the page
  // is spared. With `follows`, the run begins with the pieces that have
  // come (the first, at least) and reads the rest as it comes.
  const began = performance.now();
  while (programTexts.length) addPiece(programTexts.shift());
  // The core is given the program's start (which it checks for a lone
  // carriage return before the run) and takes the rest from here as it
  // reads: the program is not copied into its memory whole.
  const given = Math.min(program.length, kGivenAtLoad);
  programFed = given;
  const consoleInput = textToBytes(message.input);
  linesSent = -1;
  const name = new TextEncoder().encode(message.name + "\0");
  const at = module._malloc(given + consoleInput.length + name.length);
  module.HEAPU8.set(program, at);
  module.HEAPU8.set(consoleInput, at + given);
  module.HEAPU8.set(name, at + given + consoleInput.length);
  const prompt = message.prompt ? 1 : 0;
  const names = at + given + consoleInput.length;
  // The lint's warnings are notes on the page unless its setting is off.
  module._pg_set_lint(message.lint === false || replay ? 0 : 1);
  if (replay) module._pg_replay_to(message.replayTo);
  const follows = !programEnded || given < program.length;
  module._pg_load(at, given, at + given, consoleInput.length, prompt, names, watching() ? 1 : 0, follows ? 1 : 0);
  module._free(at);
  let status;
  postMessage({ type: "started" });
  try {
    status = await module.ccall("pg_run", "number", [], [], { async: true });
  } catch {
    return; // aborted: onAbort has told the page
  }
  // The machine's time: the load and the run, as under node.
  const ran = performance.now() - began;
  flushOutput();
  // A replay stands before its step: the page looks at the steps it kept.
  if (replay && status === -1) return seek(message.show ?? message.replayTo);
  const failure = status === 0 ? null : failureReport(program);
  postBanks({ exited: true });
  postMessage({ type: "exit", status, failure, ran });
}

// Where and why the run failed, as the core explains it, and the failing
// word's place in the program: its line and column as the reader knows
// them, else counted (no index of the program's lines is needed for one
// place, which for millions of lines takes a while).
function failureReport(program) {
  const text = module.UTF8ToString(module._pg_failure_text());
  const offset = module._pg_failure_offset() >>> 0;
  const [line, column] = new Uint32Array(module.HEAPU8.buffer, module._pg_failure_place(), 2);
  const place = line > 0 ? { line: line - 1, column: column - 1 } : lineOf(offset);
  return { text, offset, length: wordEnd(program, offset) - offset, ...place };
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
  onOutput,
  waitInput,
  programBytes,
  waitProgram,
  due,
  onPause,
  // The machine cannot go on: out of memory, the only way it aborts.
  onAbort: (what) => {
    aborted = true;
    // What it printed and the banks as it left them (its memory is still
    // there to read), then the news.
    try {
      postBanks({ stopped: true });
    } catch {}
    postMessage({ type: "aborted", what: String(what) });
  },
  print: (text) => console.log(text),
  // What the core says on standard error besides a failure's report (the
  // note that "exec" runs nothing): a note on the page.
  onDiagnostic: (text) => postMessage({ type: "diagnostic", text }),
  printErr: () => {},
}).then((m) => {
  module = m;
  layout = JSON.parse(m.UTF8ToString(m._pg_describe()));
  postMessage({ type: "ready", layout });
});

// The tools that run nothing: the formatter, and the command table's
// reading of a text (for the hover). Each answers `id`.
function tool(name, text) {
  const bytes = textToBytes(text);
  const at = module._malloc(bytes.length + 1);
  module.HEAPU8.set(bytes, at);
  const result = module[`_pg_${name}`](at, bytes.length);
  const size = module._pg_tool_result_size();
  const out = module.HEAPU8.slice(result, result + size);
  module._free(at);
  return out;
}

// The quick fixes of the hints in `places` ([message, start, end], bytes
// of the program), by the core's rules (the language server's): each
// { title, offset, length, text } in bytes, or null.
function fixes(text, places) {
  const program = textToBytes(text);
  const at = module._malloc(program.length + 1);
  module.HEAPU8.set(program, at);
  const found = places.map(([message, start, end]) => {
    const said = textToBytes(message);
    const m = module._malloc(said.length + 1);
    module.HEAPU8.set(said, m);
    const result = module._pg_fix(at, program.length, m, said.length, start, end);
    module._free(m);
    const size = module._pg_tool_result_size();
    if (size === 0) return null;
    const title = module._pg_fix_title_size();
    return {
      title: bytesToText(module.HEAPU8.slice(result, result + title)),
      text: bytesToText(module.HEAPU8.slice(result + title, result + size)),
      offset: module._pg_fix_offset(),
      length: module._pg_fix_length(),
    };
  });
  module._free(at);
  return found;
}

onmessage = async (event) => {
  const m = event.data;
  switch (m.type) {
    case "format":
      await ready;
      postMessage({ type: "formatted", id: m.id, text: bytesToText(tool("format", m.text)) });
      return;
    case "fixes":
      await ready;
      postMessage({ type: "fixed", id: m.id, fixes: fixes(m.text, m.places) });
      return;
    case "scan":
      await ready;
      postMessage({ type: "scanned", id: m.id, words: JSON.parse(new TextDecoder().decode(tool("scan", m.text))) });
      return;
    case "program":
      // The first piece tells the program's length, in characters: its
      // bytes are as many, or a few more.
      if (m.size && !programRoom.length) programRoom = new Uint8Array(m.size);
      programTexts.push(m.text);
      programWaiter?.();
      return;
    case "program-end":
      programEnded = true;
      programWaiter?.();
      return;
    case "start":
      // Told now, not once the machine is ready: the program's last pieces
      // and its end may come meanwhile.
      programEnded = !m.follows;
      await ready;
      start(m);
      break;
    case "input":
      input.queue.push(textToBytes(m.text));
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
      control.until = m.until || 0;
      break;
    case "breakpoints":
      control.breakpoints = new Set(m.lines);
      return;
    case "seek":
      seek(m.step);
      return;
    case "speed":
      control.delay = m.delay;
      break;
    case "shown":
      control.banksShown = true;
      return; // nothing waits for it
    case "stop":
      control.stop = true;
      break;
  }
  wakeUp();
};
