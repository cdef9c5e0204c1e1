// The playground page: the editor, the controls, the output pane and the
// banks. The machine runs in a worker (worker.js), one worker per run.
import { autocompletion } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap, isolateHistory } from "@codemirror/commands";
import { HighlightStyle, StreamLanguage, syntaxHighlighting } from "@codemirror/language";
import { Compartment, EditorState, RangeSet, StateEffect, StateField, Transaction } from "@codemirror/state";
import { Decoration, EditorView, gutter, GutterMarker, highlightSpecialChars, hoverTooltip, keymap, lineNumbers } from "@codemirror/view";
import { lintGutter, linter } from "@codemirror/lint";
import { tags } from "@lezer/highlight";
import { checkRun, diagnosticsOf, kCheckedSize } from "./check.js";
import { initBanks, renderBanks, renderInUse, setBankNumbers } from "./banks.js";
import { bytesToText, byteToIndexInLine, fromLink, LineIndex, textToBytes, toLink } from "./bytes.js";
import { OutputPane } from "./output.js";
import { currentPlace, loadDraft, olderProgram, rememberPlace, removeDraft, saveDraft } from "./drafts.js";
import { lessons } from "./lessons.js";
import { initTour } from "./tour.js";

const $ = (id) => document.getElementById(id);
// Embedded in another page (index.html?embed#program=...): the editor, the
// run controls, the output and the cells in use, nothing kept in this
// browser (a snippet touches no draft of the learner's).
const embedded = new URLSearchParams(location.search).has("embed");
if (embedded) document.body.classList.add("embed");
const ui = {
  examples: $("examples"),
  openExample: $("open-example"),
  run: $("run"),
  step: $("step"),
  continue: $("continue"),
  stop: $("stop"),
  speed: $("speed"),
  share: $("share"),
  download: $("download"),
  upload: $("upload"),
  state: $("state"),
  console: $("console"),
  output: $("output"),
  outputCut: $("output-cut"),
  notes: $("notes"),
  failure: $("failure"),
  effect: $("effect"),
  promptLine: $("prompt-line"),
  typed: $("typed"),
  endInput: $("end-input"),
  placeName: $("place-name"),
  myProgram: $("my-program"),
  kept: $("kept"),
  restore: $("restore"),
  dismissKept: $("dismiss-kept"),
  keepNote: $("keep-note"),
  copyOutput: $("copy-output"),
  stepBack: $("step-back"),
  runTo: $("run-to"),
  timeline: $("timeline"),
  timelineRange: $("timeline-range"),
  timelineAt: $("timeline-at"),
  lint: $("lint"),
  format: $("format"),
};
const pane = new OutputPane(ui.output, ui.outputCut);

// The lint's setting, kept in local storage: on unless turned off.
const kLintKey = "qrvm.lint";
try {
  ui.lint.checked = localStorage.getItem(kLintKey) !== "off";
} catch {
  // no storage: the default
}
ui.lint.addEventListener("change", () => {
  try {
    localStorage.setItem(kLintKey, ui.lint.checked ? "on" : "off");
  } catch {
    // not kept
  }
});

// --- The editor -------------------------------------------------------------

// What the core says crosses the boundary (pg_describe): the command
// table, the comparison words, the bank numbers, the layouts.
let core = null;

// Highlighting from the core's own word lists.
function quorine(commands, comparisons) {
  const commandSet = new Set(commands);
  const comparisonSet = new Set(comparisons);
  return StreamLanguage.define({
    name: "quorine",
    startState: () => ({ sset: 0 }),
    copyState: (s) => ({ sset: s.sset }),
    token(stream, state) {
      // "sset": its cell, then the rest of the line is its text.
      if (state.sset === 2) {
        state.sset = 0;
        stream.skipToEnd();
        return "string";
      }
      if (stream.eatSpace()) return null;
      if (state.sset === 1) {
        state.sset = 0;
        if (stream.match(/^[+-]?\d+/)) {
          state.sset = stream.eol() ? 0 : 2;
          return "number";
        }
      }
      const word = stream.match(/^\S+/)[0];
      if (word === "nop") {
        stream.skipToEnd();
        return "comment";
      }
      if (commandSet.has(word)) {
        if (word === "sset") state.sset = 1;
        return word === "if" || word === "while" ? "controlKeyword" : "keyword";
      }
      if (comparisonSet.has(word)) return "operator";
      if (/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(word)) return "number";
      return null;
    },
  });
}

const highlight = HighlightStyle.define([
  { tag: tags.keyword, class: "tok-command" },
  { tag: tags.controlKeyword, class: "tok-control" },
  { tag: tags.operator, class: "tok-comparison" },
  { tag: tags.number, class: "tok-number" },
  { tag: tags.comment, class: "tok-comment" },
  { tag: tags.string, class: "tok-string" },
]);

// Hover on a command word: its operands by name and its effect.
function commandHelp(word) {
  const c = core?.commands.find((x) => x.word === word);
  if (!c) return null;
  const operands = c.operands.map((o) => o.name).join(" ");
  return `${c.word}${operands ? " " + operands : ""}\n${c.effect}`;
}
const comparisonMeanings = { equ: "equal to", neq: "not equal to", grt: "greater than", les: "less than" };
function comparisonHelp(word) {
  if (!core?.comparisons.includes(word)) return null;
  const meaning = comparisonMeanings[word];
  return `${word}: a comparison of "if" and "while"${meaning ? `: holds when the first cell is ${meaning} the second` : ""}`;
}

// What the command table makes of each word of the program (the scan, from
// the helper worker), and the banks the last check ended with.
let scanned = { doc: null, words: [] };
let checkedBanks = null;
let checkedDoc = null; // the document the last check run ran
const kBankOfType = { 1: "integers", 2: "characters", 3: "floats" };
const kBankNames = { integer: "integers", character: "characters", float: "floats", string: "strings" };
// What the scan made of the other words: a comment's text, an sset's, a
// word that names no command.
const kRoleHelp = {
  3: 'a comment: "nop" skips the rest of its line',
  4: 'the text "sset" stores: the rest of the line, the blank after the cell included',
  5: 'names no command: a run that reaches it stops with "Invalid operation"',
};
function scannedHelp(view, pos) {
  if (scanned.doc !== view.state.doc) return null;
  const byte = textToBytes(view.state.sliceDoc(0, pos)).length;
  const w = scanned.words.find((x) => x[0] <= byte && byte < x[0] + Math.max(1, x[1]));
  return w ? kRoleHelp[w[2]] || null : null;
}

// A number: which operand of which command it is, and, for a cell, its
// bank and what it held when the check run ended.
function numberHelp(view, pos, word) {
  if (scanned.doc !== view.state.doc || !core) return null;
  const { words, bytes } = scanned;
  const byte = textToBytes(view.state.sliceDoc(0, pos)).length;
  const i = words.findIndex((w) => w[0] === byte);
  if (i < 0 || words[i][2] !== 1) return scannedHelp(view, pos);
  const [, , , name, operand] = words[i];
  const c = core.commands.find((x) => x.word === name);
  const o = c?.operands[operand];
  if (!o) return null;
  const value = Number(word);
  let help = `${name}: operand ${operand + 1}, ${o.name} (${o.kind.replace("_", " ")})`;
  if (!o.bank) return help;
  let bank = kBankNames[o.bank];
  if (o.bank === "type code") {
    // The same command's type code: its operand, as many words away.
    const t = c.operands.findIndex((x) => x.kind === "type_code");
    const at = words[i + (t - operand)];
    bank = at && at[3] === name && at[4] === t ? kBankOfType[Number(new TextDecoder().decode(bytes.subarray(at[0], at[0] + at[1])))] : null;
  }
  if (!bank) return help;
  help += `\n${bank} cell ${value}`;
  const v = checkedBanks && (bank === "strings" ? checkedBanks.strings[value - 128] : checkedBanks[bank][value]);
  if (v !== undefined && v !== null)
    help += bank === "strings" ? `: ${v.size} bytes, "${new TextDecoder().decode(v.bytes).slice(0, 80)}" when the program ends` : `: ${v} when the program ends`;
  return help;
}
const hoverHelp = hoverTooltip((view, pos) => {
  const line = view.state.doc.lineAt(pos);
  const text = line.text;
  let from = pos - line.from;
  let to = from;
  while (from > 0 && /\S/.test(text[from - 1])) --from;
  while (to < text.length && /\S/.test(text[to])) ++to;
  const word = text.slice(from, to);
  const help = commandHelp(word) || comparisonHelp(word) || (/^[+-]?\d+$/.test(word) ? numberHelp(view, line.from + from, word) : scannedHelp(view, line.from + from));
  if (!help) return null;
  return {
    pos: line.from + from,
    end: line.from + to,
    create: () => {
      const dom = document.createElement("div");
      dom.className = "help";
      dom.textContent = help;
      return { dom };
    },
  };
});

// Completion of command and comparison words.
function complete(context) {
  const word = context.matchBefore(/[a-z]+/);
  if (!core || !word || (word.from === word.to && !context.explicit)) return null;
  return {
    from: word.from,
    options: [
      ...core.commands.map((c) => ({ label: c.word, type: "keyword", detail: c.operands.map((o) => o.name).join(" "), info: c.effect })),
      ...core.comparisons.map((w) => ({ label: w, type: "operator", info: "a comparison of if and while" })),
    ],
  };
}

// The marked place: the command just run, or the one that failed.
const setMark = StateEffect.define();
const markField = StateField.define({
  create: () => Decoration.none,
  update(marks, tr) {
    marks = marks.map(tr.changes);
    for (const e of tr.effects) {
      if (!e.is(setMark)) continue;
      if (!e.value) return Decoration.none;
      const { from, to, kind, reads = [] } = e.value;
      const line = tr.state.doc.lineAt(from);
      const ranges = [Decoration.line({ class: `cm-${kind}-line` }).range(line.from)];
      if (to > from) ranges.push(Decoration.mark({ class: `cm-${kind}` }).range(from, to));
      // The words the step read: a line of its own for each.
      for (const r of reads) {
        const readLine = tr.state.doc.lineAt(r.from);
        if (readLine.from !== line.from) ranges.push(Decoration.line({ class: "cm-read-line" }).range(readLine.from));
        if (r.to > r.from) ranges.push(Decoration.mark({ class: "cm-read" }).range(r.from, r.to));
      }
      return Decoration.set(ranges, true);
    }
    return marks;
  },
  provide: (f) => EditorView.decorations.from(f),
});

// Breakpoints: a click in their gutter (or F9) sets or clears one on a
// line; a run pauses on entering the line.
const toggleBreakpoint = StateEffect.define();
class BreakpointMarker extends GutterMarker {
  toDOM() {
    const dot = document.createElement("span");
    dot.className = "cm-breakpoint";
    dot.textContent = "●";
    return dot;
  }
}
const breakpointMarker = new BreakpointMarker();
const breakpointField = StateField.define({
  create: () => RangeSet.empty,
  update(set, tr) {
    set = set.map(tr.changes);
    for (const e of tr.effects) {
      if (!e.is(toggleBreakpoint)) continue;
      let has = false;
      set.between(e.value, e.value, () => {
        has = true;
      });
      set = has ? set.update({ filter: (from) => from !== e.value }) : set.update({ add: [breakpointMarker.range(e.value)] });
    }
    return set;
  },
});
function toggleAt(view, pos) {
  view.dispatch({ effects: toggleBreakpoint.of(view.state.doc.lineAt(pos).from) });
  if (running) running.postMessage({ type: "breakpoints", lines: breakpointLines() });
}
const breakpoints = [
  breakpointField,
  gutter({
    class: "cm-breakpoint-gutter",
    markers: (view) => view.state.field(breakpointField),
    initialSpacer: () => breakpointMarker,
    domEventHandlers: {
      mousedown(view, line) {
        toggleAt(view, line.from);
        return true;
      },
    },
  }),
];
function breakpointLines() {
  const lines = [];
  for (let it = editor.state.field(breakpointField).iter(); it.value; it.next()) lines.push(editor.state.doc.lineAt(it.from).number);
  return lines;
}

// Invalid bytes (held as lone surrogates, see bytes.js) shown as \xNN.
const byteEscapes = highlightSpecialChars({
  addSpecialChars: /[\udc80-\udcff]/,
  render: (code) => {
    const span = document.createElement("span");
    span.className = "cm-byte";
    const byte = code >= 0xdc80 && code <= 0xdcff ? code - 0xdc00 : code;
    span.textContent = `\\x${byte.toString(16).padStart(2, "0")}`;
    span.title = `the byte ${byte}`;
    return span;
  },
});

const language = new Compartment();
const editable = new Compartment(); // the program stays as it is while it runs
const undoHistory = new Compartment();
const editor = new EditorView({
  parent: $("editor"),
  state: EditorState.create({
    doc: "",
    extensions: [
      // Only a line feed ends a line: a carriage return is a byte of the
      // program like any other.
      EditorState.lineSeparator.of("\n"),
      breakpoints,
      lineNumbers(),
      EditorView.lineWrapping, // a long line is read whole, never cut
      undoHistory.of(history()),
      byteEscapes,
      keymap.of([...defaultKeymap, ...historyKeymap]),
      language.of([]),
      editable.of(EditorState.readOnly.of(false)),
      syntaxHighlighting(highlight),
      markField,
      hoverHelp,
      lintGutter(),
      linter(checkAsTyped, { delay: 700 }),
      autocompletion({ override: [complete], activateOnTyping: true }),
      EditorView.contentAttributes.of({ "aria-labelledby": "editor-title", "aria-multiline": "true" }),
      // Typing while the program runs changes nothing: the page says why.
      EditorView.domEventHandlers({
        keydown(e, view) {
          const typing = (e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey) || ["Enter", "Backspace", "Delete"].includes(e.key);
          if (typing && view.state.readOnly) ui.state.textContent = `${state === "paused" ? "paused" : state}: the program cannot change while it runs (Stop, or Escape, ends the run)`;
          return false;
        },
      }),
      EditorView.updateListener.of((u) => {
        if (u.docChanged) {
          mark(null);
          if (!settingProgram) programName = "program";
          remember();
        }
      }),
    ],
  }),
});

// Where the lines of the run's program start (the worker finds them).
let lastLines = new LineIndex(new Uint8Array(0));

// The place the core names (a byte offset) in the editor's text: its line
// from the index of line starts, the rest within that line.
function position(offset, known = null) {
  const { line, column } = known || lastLines.locate(offset);
  const doc = editor.state.doc;
  if (line + 1 > doc.lines) return doc.length;
  const l = doc.line(line + 1);
  return l.from + byteToIndexInLine(l.text, column);
}

function mark(place, kind = "step") {
  if (!place) {
    if (editor.state.field(markField).size) editor.dispatch({ effects: setMark.of(null) });
    return;
  }
  const known = place.line === undefined ? null : { line: place.line, column: place.column };
  const from = position(place.offset, known);
  const to = position(place.offset + place.length, known && { line: known.line, column: known.column + place.length });
  const reads = (place.reads || []).map((r) => ({ from: position(r.offset), to: position(r.offset + r.length) }));
  // In view: the last words read (a pass's group), else the command.
  const shown = reads.length ? reads[reads.length - 1].from : from;
  editor.dispatch({ effects: [setMark.of({ from, to, kind, reads }), EditorView.scrollIntoView(shown, { y: "center" })] });
}

// --- Help while typing: the check run, the scan, Format --------------------

// The helper worker runs nothing: it formats, scans and finds quick fixes,
// each answer by id.
let helperWorker = null;
let asked = 0;
const answers = new Map();
function ask(type, text, more = {}) {
  if (!helperWorker) {
    helperWorker = new Worker("worker.js");
    helperWorker.onmessage = (e) => {
      const answer = answers.get(e.data.id);
      if (!answer) return;
      answers.delete(e.data.id);
      answer(e.data);
    };
  }
  const id = ++asked;
  return new Promise((resolve) => {
    answers.set(id, resolve);
    helperWorker.postMessage({ type, id, text, ...more });
  });
}

const kScannedSize = 256 * 1024;
// The linter's source: a check run of what the editor holds (not while the
// machine runs it, and not past kCheckedSize).
async function checkAsTyped(view) {
  const doc = view.state.doc;
  if (doc.length > kCheckedSize || state !== "idle" || !core) return [];
  const text = currentText();
  // The hover's reading of the words, for a program of a few thousand lines.
  if (doc.length <= kScannedSize)
    ask("scan", text).then((m) => {
      if (view.state.doc === doc) scanned = { doc, words: m.words, bytes: textToBytes(text) };
    });
  const result = await checkRun(text, ui.console.value);
  if (view.state.doc !== doc) return [];
  if (result.banks) checkedBanks = result.banks;
  checkedDoc = doc;
  const found = await diagnosticsOf(result, doc, text, (program, places) =>
    ask("fixes", program, { places }).then((m) => m.fixes),
  );
  return view.state.doc === doc ? found : [];
}

// Format: the program laid out as qrvm --format lays it out, one change
// (one Undo).
async function format() {
  if (state !== "idle") {
    ui.state.textContent = "the program cannot change while it runs";
    return;
  }
  const doc = editor.state.doc;
  const text = currentText();
  const formatted = (await ask("format", text)).text;
  if (editor.state.doc !== doc) return;
  if (formatted === text) {
    ui.state.textContent = "already formatted";
    return;
  }
  // Its own step of Undo, never joined to the typing before it.
  editor.dispatch({ changes: { from: 0, to: doc.length, insert: formatted }, annotations: [isolateHistory.of("full"), Transaction.userEvent.of("format")] });
  ui.state.textContent = "formatted";
}

// --- Runs -------------------------------------------------------------------

let worker = null; // the next run's worker, made ahead of time
let running = null; // the worker of the current run
let state = "idle"; // idle, running, paused, waiting (for typed input), stopping
let lastBanks = null;
let lastRan = 0; // milliseconds the machine ran (the benchmark)
let machineStarted = false; // the run's machine has begun
let programName = "program"; // the name the failure report gives it
let settingProgram = false;
let ready = false; // the machine has loaded
let loaded = false; // the draft is in the editor
let finished = null; // resolves when the run under way has ended
let endRun = () => {};
let runPrompt = false; // the run under way is a prompt session
let lastSession = null;
let fedSession = false; // the tour typed the session's lines itself // the output of the last prompt session the learner ran to its end

function spare() {
  if (worker) return worker;
  worker = new Worker("worker.js");
  worker.onerror = () => {
    ui.state.textContent = "the machine could not be loaded";
  };
  worker.onmessage = (e) => {
    if (e.data.type === "ready" && !ready) {
      ready = true;
      core = e.data.layout;
      setBankNumbers(core.banks);
      editor.dispatch({ effects: language.reconfigure(quorine(core.commands.map((c) => c.word), core.comparisons)) });
      setState("idle");
    }
  };
  return worker;
}

const mode = () => document.querySelector('input[name="mode"]:checked').value;
const delay = () => Number(ui.speed.value);

// `prompt` overrides the chosen mode (the tour's Check); `typed` is typed
// into the session at once, its input then ended.
// `pausing`: the breakpoints count (not in the tour's checks, which wait
// for the end).
function run({ stepping, prompt = mode() === "prompt", typed = null, until = 0, pausing = true }) {
  if (state !== "idle" || !ready || !loaded) return;
  runPrompt = prompt;
  const w = spare();
  worker = null;
  running = w;
  w.onmessage = (e) => receive(w, e.data);
  machineStarted = false;
  lastStart = {
    type: "start",
    input: ui.console.value,
    prompt,
    stepping,
    delay: delay(),
    name: programName,
    lint: ui.lint.checked,
    breakpoints: prompt || !pausing ? [] : breakpointLines(),
    until,
  };
  // The machine starts with the first piece while the page makes ready.
  sendProgram(w, prompt ? null : editor.state.doc, w, lastStart).then(() => {
    if (running !== w || typed === null) return;
    send(typed);
    w.postMessage({ type: "close-input" });
  });
  lastLines = new LineIndex(new Uint8Array(0));
  lastBanks = null;
  recorded = null;
  viewing = null;
  everWritten = new Set();
  pane.clear();
  ui.failure.hidden = true;
  ui.effect.textContent = "";
  ui.notes.textContent = "";
  mark(null);
  finished = new Promise((resolve) => (endRun = resolve));
  setState("running");
  if (phone() && (prompt || !stepping)) showTab("output");
  if (prompt && typed === null) ui.typed.focus();
  lastSession = null;
  spare(); // the next run's machine loads meanwhile
}

// The program goes to the worker a piece at a time, each in a task of its
// own: a large one never holds the page up. The run begins with the first
// piece (`start` follows it) and reads the others as they come, so that
// taking the text out of the editor and sending it goes on while the
// machine runs.
const kProgramPiece = 2 << 20;
// A turn for whatever else waits, without a timer's delay.
const yieldTurn = () =>
  globalThis.scheduler?.yield ? scheduler.yield() : new Promise((resolve) => setTimeout(resolve, 0));
// `of`: the run it is for (a replay's worker is not the running one).
async function sendProgram(w, doc, of, start) {
  if (!doc) return w.postMessage(start);
  const pieces = givenText.doc === doc ? cutPieces(givenText.text) : docPieces(doc);
  let first = true;
  for (const text of pieces) {
    if (!first) await yieldTurn();
    if (running !== of) return;
    w.postMessage({ type: "program", text, size: first ? doc.length : undefined });
    if (first) w.postMessage({ ...start, follows: true });
    first = false;
  }
  w.postMessage(first ? start : { type: "program-end" });
}

// The editor's text in pieces: whole parts of the document's tree, each
// turned into text by one native join of its lines (slicing the document
// builds its text a line at a time: 20 million empty lines took seconds).
// The parts lie between lines, so a line feed joins them.
function* docPieces(doc) {
  const stack = [doc];
  let parts = [];
  let size = 0;
  while (stack.length) {
    const node = stack.pop();
    if (node.length > kProgramPiece && node.children) {
      for (let i = node.children.length; i-- > 0; ) stack.push(node.children[i]);
      continue;
    }
    if (parts.length && size + node.length > kProgramPiece) {
      yield* cutPieces(parts.join("\n") + "\n");
      parts = [];
      size = 0;
    }
    parts.push(node.toJSON().join("\n"));
    size += node.length + 1;
  }
  yield* cutPieces(parts.join("\n"));
}

// Pieces of at most kProgramPiece characters, each ending before a pair of
// surrogates rather than inside it: each is turned into bytes on its own.
function* cutPieces(text) {
  for (let from = 0; from < text.length; ) {
    let to = Math.min(text.length, from + kProgramPiece);
    const last = text.charCodeAt(to - 1);
    if (last >= 0xd800 && last <= 0xdbff && to < text.length) --to;
    yield text.slice(from, to);
    from = to;
  }
}

// Every cell the run has written (the core's bank numbers), for the
// cells in use.
let everWritten = new Set();
const inUse = document.querySelector("#in-use tbody");

function showBanks(w, m) {
  lastBanks = m.banks;
  for (const c of m.written || []) everWritten.add(`${c.bank}:${c.address}`);
  renderBanks(m.banks, m.written || []);
  renderInUse(inUse, m.banks, m.written || [], everWritten);
  // The page is ready for the next picture once this one is drawn.
  requestAnimationFrame(() => w.postMessage({ type: "shown" }));
}

function receive(w, m) {
  if (w !== running) return;
  switch (m.type) {
    case "output":
      pane.write(m.bytes);
      break;
    case "started":
      machineStarted = true;
      break;
    case "lines":
      lastLines = new LineIndex(null, m.starts);
      break;
    case "banks":
      showBanks(w, m);
      // The place is marked when the machine waits there or runs slowly.
      if (m.place && !runPrompt && (m.paused || m.stopped || delay() > 0)) mark(m.place);
      if (m.place && m.place.lines) ui.effect.textContent = m.place.lines.trimEnd();
      if (m.paused) {
        recorded = m.timeline?.live > 0 ? m.timeline : null;
        viewing = null;
        setState("paused");
        if (m.breakpoint) ui.state.textContent = "paused at a breakpoint";
      } else if (m.waiting) setState("waiting");
      break;
    case "reading":
      setState("running");
      break;
    case "seen":
      showSeen(m);
      break;
    case "diagnostic":
      for (const line of m.text.split("\n")) if (line) note(line);
      break;
    case "stopped":
      pane.status("stopped by the user");
      finish("stopped by the user");
      break;
    case "aborted":
      pane.status(
        "the machine ran out of memory: the browser gives a page less than this program needs " +
          '(qrvm would stop with "String too long" where its memory runs out); the output and the banks are as it left them',
      );
      finish("out of memory");
      break;
    case "crashed":
      pane.status(`the machine failed: ${m.what}`);
      finish("failed");
      break;
    case "exit":
      lastRan = m.ran;
      pane.status(`exit status ${m.status}`);
      if (m.failure) showFailure(m.failure);
      finish(m.status === 0 ? "finished" : "failed");
      break;
  }
}

function finish(how) {
  if (running) running.terminate();
  endReplay();
  running = null;
  pane.drained().then(() => {
    if (runPrompt && !fedSession && how !== "stopped by the user") lastSession = pane.text();
  });
  if (keepAfterRun) {
    keepAfterRun = false;
    remember();
  }
  setState("idle", how);
  endRun(how);
}

// Stop: the worker answers within a few tens of milliseconds with the
// banks as they are; one that does not (a single long command) is ended
// all the same.
const kStopWait = 200;
function stop() {
  if (!running) return;
  const w = running;
  // A machine that has not begun has nothing to show.
  if (!machineStarted) {
    pane.status("stopped by the user");
    finish("stopped by the user");
    return;
  }
  setState("stopping");
  w.postMessage({ type: "stop" });
  setTimeout(() => {
    if (running === w) {
      pane.status("stopped by the user (the banks show the machine shortly before)");
      finish("stopped by the user");
    }
  }, kStopWait);
}

function note(text) {
  const p = document.createElement("p");
  p.textContent = text;
  ui.notes.append(p);
}

function showFailure(failure) {
  ui.failure.hidden = false;
  ui.failure.textContent = failure.text;
  if (!runPrompt) mark(failure, "failure");
}

// Buttons that cannot be used now say so but keep the focus, if they have
// it; until the run controls can be used again, Tab passes them by.
const runControls = [ui.run, ui.step, ui.continue, ui.stop, ui.stepBack, ui.runTo];
function enable(button, on) {
  button.setAttribute("aria-disabled", on ? "false" : "true");
  if (runControls.includes(button)) button.tabIndex = on || document.activeElement === button ? 0 : -1;
}
for (const id of ["run", "step", "continue", "stop", "stepBack", "runTo"]) {
  ui[id].addEventListener("blur", () => {
    if (!usable(ui[id])) ui[id].tabIndex = -1;
  });
}
const usable = (button) => button.getAttribute("aria-disabled") !== "true";

function setState(next, how) {
  state = next;
  const idle = state === "idle";
  const prompt = idle ? mode() === "prompt" : runPrompt;
  const usableNow = ready && loaded;
  enable(ui.run, usableNow && idle);
  enable(ui.step, usableNow && !prompt && (idle || state === "paused" || state === "running"));
  ui.step.textContent = state === "running" && !prompt ? "Pause" : "Step";
  enable(ui.continue, state === "paused");
  enable(ui.stepBack, state === "paused" && !!recorded && (viewing ?? recorded.live) > 0);
  enable(ui.runTo, usableNow && !prompt && (idle || state === "paused"));
  if (state !== "paused" && viewing !== null) {
    viewing = null;
    pane.showLive();
  }
  showTimeline();
  enable(ui.stop, !idle && state !== "stopping");
  ui.promptLine.hidden = !prompt;
  ui.typed.disabled = !prompt || idle;
  ui.endInput.disabled = !prompt || idle;
  ui.state.textContent = !usableNow ? "loading" : idle ? how || "ready" : state === "waiting" ? "waiting for input" : state;
  document.body.dataset.state = idle ? "idle" : state;
  editor.dispatch({ effects: editable.reconfigure(EditorState.readOnly.of(!idle)) });
}

// --- Time both ways: the recorded steps of a run that waits ---------------

let recorded = null; // { first, live, dropped } while paused in a recorded run
let viewing = null; // the recorded step shown, while it is not the live one
function showTimeline() {
  ui.timeline.hidden = !recorded || state !== "paused";
  if (ui.timeline.hidden) return;
  const at = viewing ?? recorded.live;
  ui.timelineRange.min = "0";
  ui.timelineRange.max = String(recorded.live);
  ui.timelineRange.value = String(at);
  ui.timelineAt.textContent = `${at} of ${recorded.live}${recorded.dropped ? ` (the first ${recorded.dropped} seen by running again from the start)` : ""}`;
}
// The steps that fell out of the recorder's ring: the run again from the
// start in a worker of its own (exec off, the same input: a run repeats
// exactly), halted before a later step, so that its own ring holds the
// ones around the step asked for.
let replay = null; // { worker, of (the run), first, live } once it stands
let lastStart = null; // what began the run: the replay begins alike
function seek(k) {
  if (!running || !recorded || state !== "paused") return;
  k = Math.max(0, Math.min(recorded.live, k));
  if (k >= recorded.first) running.postMessage({ type: "seek", step: k });
  else if (replay?.of === running && replay.first <= k && k <= replay.live) replay.worker.postMessage({ type: "seek", step: k });
  else replayTo(k, Math.min(recorded.first - 1, k + Math.floor((recorded.live - recorded.first) / 2)));
}
function endReplay() {
  replay?.worker.terminate();
  replay = null;
}
function replayTo(k, halt) {
  endReplay();
  const w = new Worker("worker.js");
  const of = running;
  replay = { worker: w, of, first: 0, live: -1 };
  ui.effect.textContent = `step ${k}: running again from the start to it`;
  w.onmessage = (e) => {
    const m = e.data;
    if (replay?.worker !== w || running !== of || state !== "paused") return;
    if (m.type === "ready") sendProgram(w, editor.state.doc, of, { ...lastStart, stepping: false, delay: 0, breakpoints: [], until: 0, replayTo: halt, show: k });
    else if (m.type === "seen") {
      replay.first = m.timeline.first;
      replay.live = m.timeline.live;
      // Halted too far on for its ring to reach back: halted at the step.
      if (m.missing && halt !== k) replayTo(k, k);
      else showSeen(m, true);
    }
  };
}
function showSeen(m, replayed = false) {
  if (m.missing) return;
  if (!replayed) recorded = m.timeline;
  viewing = m.step === recorded.live ? null : m.step;
  lastBanks = m.banks;
  renderBanks(m.banks, []);
  renderInUse(inUse, m.banks, [], everWritten);
  mark(m.place);
  if (viewing === null) pane.showLive();
  else pane.showAt(m.output);
  ui.effect.textContent =
    viewing === null
      ? "the machine as it stands (the live step)"
      : `step ${m.step} of ${recorded.live}: the machine before this command runs, and the output as it was then (${m.output} bytes)`;
  enable(ui.stepBack, (viewing ?? recorded.live) > 0);
  showTimeline();
}
function stepBack() {
  if (!usable(ui.stepBack) || !recorded) return;
  seek((viewing ?? recorded.live) - 1);
}
let seekFrame = 0;
ui.timelineRange.oninput = () => {
  cancelAnimationFrame(seekFrame);
  seekFrame = requestAnimationFrame(() => seek(Number(ui.timelineRange.value)));
};
// Run to the cursor: a breakpoint used once, on the cursor's line.
function runToCursor() {
  if (!usable(ui.runTo)) return;
  const until = editor.state.doc.lineAt(editor.state.selection.main.head).number;
  if (state === "idle") runByHand({ stepping: false, until });
  else if (state === "paused") {
    running.postMessage({ type: "continue", delay: delay(), until });
    setState("running");
  }
}

function step() {
  if (!usable(ui.step)) return;
  if (state === "paused" && viewing !== null) {
    seek(viewing + 1); // forward through the recorded steps first
    return;
  }
  if (state === "idle") runByHand({ stepping: true });
  else if (state === "paused") {
    // Running until the next pause point, which sets "paused" again.
    running.postMessage({ type: "step" });
    setState("running");
  } else if (state === "running") running.postMessage({ type: "pause" });
}
function resume() {
  if (!usable(ui.continue)) return;
  running.postMessage({ type: "continue", delay: delay() });
  setState("running");
}

const runByHand = (options) => {
  fedSession = false;
  run(options);
};
ui.format.onclick = format;
ui.stepBack.onclick = stepBack;
ui.runTo.onclick = runToCursor;
ui.run.onclick = () => usable(ui.run) && runByHand({ stepping: false });
ui.step.onclick = step;
ui.continue.onclick = resume;
ui.stop.onclick = () => usable(ui.stop) && stop();
ui.speed.onchange = () => running && running.postMessage({ type: "speed", delay: delay() });

// The keys: Ctrl+Enter runs from anywhere, F10 steps, F8 continues,
// Escape stops.
document.addEventListener(
  "keydown",
  (e) => {
    if ((e.ctrlKey || e.metaKey) && e.key === "Enter") {
      e.preventDefault();
      if (state === "idle") runByHand({ stepping: false });
    } else if (e.shiftKey && e.altKey && (e.key === "F" || e.key === "f" || e.code === "KeyF")) {
      e.preventDefault();
      format();
    } else if (e.key === "F10" && e.shiftKey) {
      e.preventDefault();
      stepBack();
    } else if (e.key === "F10" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      runToCursor();
    } else if (e.key === "F9") {
      e.preventDefault();
      toggleAt(editor, editor.state.selection.main.head);
    } else if (e.key === "F10") {
      e.preventDefault();
      step();
    } else if (e.key === "F8") {
      e.preventDefault();
      resume();
    } else if (e.key === "Escape" && running && !document.querySelector(".cm-tooltip-autocomplete")) {
      stop();
    }
  },
  true,
);

// --- The output: Copy, and a select-all that would hold the page up --------

// Past this much output, selecting all of the pane takes the browser
// seconds: Copy output copies it without a selection.
const kSelectAllLimit = 256 * 1024;
ui.copyOutput.onclick = async () => {
  await pane.drained();
  const text = pane.text();
  try {
    await navigator.clipboard.writeText(text);
    ui.state.textContent = `output copied (${text.length.toLocaleString("en")} characters)`;
  } catch {
    ui.state.textContent = "the browser does not let the page copy: select the output instead";
  }
};
ui.output.addEventListener("keydown", (e) => {
  if ((e.ctrlKey || e.metaKey) && e.key === "a" && pane.shown > kSelectAllLimit) {
    e.preventDefault();
    ui.state.textContent = "the output is too long to select at once: Copy output copies all of it";
  }
});

// --- A phone's tabs: Program (with the cells in use), Output, Machine ------

const tabs = [...document.querySelectorAll('#tabs [role="tab"]')];
function showTab(name, focus = false) {
  document.querySelector("main").dataset.tab = name;
  for (const t of tabs) {
    const on = t.id === `tab-${name}`;
    t.setAttribute("aria-selected", String(on));
    t.tabIndex = on ? 0 : -1;
    if (on && focus) t.focus();
  }
}
const phone = () => getComputedStyle(document.getElementById("tabs")).display !== "none";
for (const [i, t] of tabs.entries()) {
  t.onclick = () => showTab(t.id.slice(4));
  t.onkeydown = (e) => {
    const to = { ArrowLeft: i - 1, ArrowRight: i + 1, Home: 0, End: tabs.length - 1 }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    showTab(tabs[(to + tabs.length) % tabs.length].id.slice(4), true);
  };
}
document.querySelector(".all-banks").onclick = (e) => {
  if (!phone()) return;
  e.preventDefault();
  showTab("machine");
};

// --- Prompt mode: what is typed, with a history -----------------------------

const typedHistory = [];
let historyAt = 0;
function send(text) {
  if (!running) return;
  pane.typed(text);
  running.postMessage({ type: "input", text });
  if (state === "waiting") setState("running");
}
ui.promptLine.onsubmit = (e) => {
  e.preventDefault();
  const line = ui.typed.value;
  if (line && typedHistory[typedHistory.length - 1] !== line) typedHistory.push(line);
  historyAt = typedHistory.length;
  ui.typed.value = "";
  send(line + "\n");
};
function endInput() {
  if (running) running.postMessage({ type: "close-input" });
}
ui.typed.addEventListener("keydown", (e) => {
  if (e.key === "ArrowUp" || e.key === "ArrowDown") {
    e.preventDefault();
    historyAt = Math.max(0, Math.min(typedHistory.length, historyAt + (e.key === "ArrowUp" ? -1 : 1)));
    ui.typed.value = typedHistory[historyAt] ?? "";
  } else if (e.ctrlKey && e.key === "d" && !ui.typed.value) {
    e.preventDefault();
    endInput();
  }
});
ui.endInput.onclick = endInput;
for (const radio of document.querySelectorAll('input[name="mode"]')) {
  radio.onchange = () => {
    document.body.classList.toggle("prompt-mode", mode() === "prompt");
    remember();
    setState(state);
  };
}

// --- Examples, files, links and what the browser keeps -----------------------

let examples = [];
fetch("examples.json")
  .then((r) => r.json())
  .then((list) => {
    examples = list;
    for (const [i, ex] of list.entries()) ui.examples.append(new Option(`${ex.name}: ${ex.title}`, String(i)));
  });
function openExample() {
  const ex = examples[Number(ui.examples.value)];
  if (!ex || state !== "idle") return;
  setProgram(ex.program, ex.input, ex.name);
}
ui.openExample.onclick = openExample;
// The menu changes the program only when a choice is made: Open, or
// Enter on the menu.
// Enter opens no list of the menu's own (which would take the keys that
// follow, Ctrl+Enter among them).
ui.examples.addEventListener("keydown", (e) => {
  if (e.key !== "Enter" || e.ctrlKey || e.metaKey) return;
  e.preventDefault();
  openExample();
});

// The text a program was given as (a file, an example) or last kept as,
// while the editor holds it unchanged: a run sends it as it is, without
// taking it out of the editor again.
let givenText = { doc: null, text: "" };
// The document as something gave it (an example, a lesson's program, the
// welcome), while nobody has changed it: replacing it loses nothing.
let untouched = null;

// Puts a program in the editor in place of what it holds, which is kept
// first (when it is the learner's work) and offered back.
export function setProgram(program, input, name = "program") {
  keepReplaced();
  putText(program, input, name);
  untouched = editor.state.doc;
}

function putText(program, input, name, { fresh = false } = {}) {
  settingProgram = true;
  // A program of file size is not kept for Undo as well (it is the file's).
  const keepUndo = !fresh && program.length + editor.state.doc.length <= kStoreLimit;
  editor.dispatch({ changes: { from: 0, to: editor.state.doc.length, insert: program }, annotations: Transaction.addToHistory.of(keepUndo) });
  // Another draft's edits are not this one's to undo.
  if (fresh) {
    editor.dispatch({ effects: undoHistory.reconfigure([]) });
    editor.dispatch({ effects: undoHistory.reconfigure(history()) });
  }
  settingProgram = false;
  givenText = { doc: editor.state.doc, text: program };
  programName = name;
  ui.console.value = input;
  remember();
}

// --- Drafts: nothing the learner wrote is lost --------------------------------

// The draft the editor holds: "own", "lesson-N" or "link".
let place = "own";
let kept = null; // the text last replaced, offered back
const placeNames = (name) =>
  name === "own" ? "Your program" : name === "link" ? "A program from a link (a draft of its own; your program is kept)" : `Lesson ${Number(name.slice(7)) + 1}: your draft`;

function showPlace() {
  ui.placeName.textContent = placeNames(place);
  ui.myProgram.hidden = place === "own";
}

function showKept() {
  ui.kept.hidden = !kept;
}

// The editor's text now (the text it was given while unchanged).
function currentText() {
  const doc = editor.state.doc;
  const text = givenText.doc === doc ? givenText.text : [...docPieces(doc)].join("");
  givenText = { doc, text };
  return text;
}

function keepReplaced() {
  const doc = editor.state.doc;
  if (doc === untouched || doc.length === 0) return;
  kept = { program: currentText(), input: ui.console.value, place };
  saveDraft("kept", kept);
  showKept();
}

// Restore: the kept text comes back, and what it replaces is kept in turn.
function restore() {
  if (!kept || state !== "idle") return;
  const back = kept;
  kept = null;
  keepReplaced();
  putText(back.program, back.input, "program");
  untouched = null;
  if (!kept) removeDraft("kept");
  showKept();
  editor.focus();
}
function dismissKept() {
  kept = null;
  removeDraft("kept");
  showKept();
}

// Moves the editor to another draft: the one it leaves is kept as it is,
// the other comes back as it was left (or as `given` when it has none).
async function openPlace(name, given) {
  if (name === place) return;
  if (running) {
    stop();
    await finished;
  }
  keep();
  const draft = await loadDraft(name);
  place = name;
  rememberPlace(name);
  const program = draft?.program ?? given.program;
  putText(program, draft?.input ?? given.input ?? "", "program", { fresh: true });
  untouched = program === given.program || draft?.given ? editor.state.doc : null;
  showPlace();
}

// The program and its input are kept in this browser, and in the address
// while they are short enough for a link.
const kLinkLimit = 64 * 1024;
let rememberTimer = 0;
function remember() {
  clearTimeout(rememberTimer);
  rememberTimer = setTimeout(keep, 200);
}
// What was typed just before the page is left is kept too.
addEventListener("pagehide", () => {
  if (rememberTimer) keep();
});
// Browsers keep about five million characters for a page.
const kStoreLimit = 4_000_000;
let keeping = 0; // the latest keep of a long program
let keepAfterRun = false;
let lastKeep = Promise.resolve();
function keep() {
  clearTimeout(rememberTimer);
  rememberTimer = 0;
  if (embedded) return embedLink();
  const input = ui.console.value;
  const name = place;
  const told = (where) => {
    if (name !== place) return;
    ui.keepNote.hidden = where !== "nowhere";
    if (where === "nowhere") ui.state.textContent = "too large to keep in this browser: use Download";
  };
  const doc = editor.state.doc;
  if (doc.length > kLinkLimit && givenText.doc !== doc) {
    // Not while the machine runs (the program cannot change meanwhile):
    // the run comes first.
    if (running) {
      keepAfterRun = true;
      return;
    }
    // Taken out of the editor a piece a task, and kept in IndexedDB.
    const mine = ++keeping;
    const long = (async () => {
      const pieces = [];
      for (const piece of docPieces(doc)) {
        pieces.push(piece);
        await yieldTurn();
        if (mine !== keeping) return;
      }
      told(await saveDraft(name, { pieces, input }));
    })();
    lastKeep = long;
    linkFor(null, input);
    return;
  }
  ++keeping;
  const program = currentText();
  // A text as it was given (an example) is no loss when replaced, after a
  // reload too.
  lastKeep = saveDraft(name, { program, input, given: doc === untouched }).then(told);
  linkFor(program, input);
}

// An embedded snippet links to the whole playground, with what it holds.
function embedLink() {
  const doc = editor.state.doc;
  const program = doc.length <= kLinkLimit ? currentText() : null;
  const a = $("embed-open");
  a.href = "./" + (program === null ? "" : toLink({ program, input: ui.console.value, prompt: false }));
}

function linkFor(program, input) {
  let hash = "";
  if (program !== null && program.length + input.length <= kLinkLimit) hash = toLink({ program, input, prompt: mode() === "prompt" });
  enable(ui.share, !!hash);
  ui.share.title = hash ? "Copy a link to this program and its input" : "Too long for a link: use Download to share it as a file";
  window.history.replaceState(null, "", hash || location.pathname);
}
ui.console.oninput = remember;
ui.share.onclick = async () => {
  if (!usable(ui.share)) {
    ui.state.textContent = "too long for a link: use Download";
    return;
  }
  keep();
  try {
    await navigator.clipboard.writeText(location.href);
    ui.state.textContent = "link copied";
  } catch {
    ui.state.textContent = "the address bar holds the link";
  }
};
ui.download.onclick = () => {
  const a = document.createElement("a");
  a.href = URL.createObjectURL(new Blob([textToBytes(editor.state.doc.toString())], { type: "application/octet-stream" }));
  a.download = programName.endsWith(".qa") ? programName : "program.qa";
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
};
ui.upload.onchange = async () => {
  const file = ui.upload.files[0];
  if (!file || state !== "idle") return;
  let bytes;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch (e) {
    ui.state.textContent = `the file could not be read (${e.message})`;
    return;
  } finally {
    ui.upload.value = "";
  }
  setProgram(bytesToText(bytes), ui.console.value, file.name);
};

const welcome = 'nop Choose an example above, or take the Tour, or write a program and press Run.\nsset 130 Hello from the playground\nsput 130\nend\n';
const lessonOf = (name) => (name.startsWith("lesson-") ? lessons[Number(name.slice(7))] : null);

// Which draft opens: the one this tab (or the last visit) worked on, but a
// link opens as a draft of its own unless it holds that very program.
async function firstDraft() {
  const linked = fromLink(location.hash);
  if (embedded) return { name: "embed", draft: linked && !linked.error ? linked : { program: welcome, input: "" }, linked, untouchedText: null };
  let name = currentPlace();
  if (name !== "own" && name !== "link" && !lessonOf(name)) name = "own";
  let draft = await loadDraft(name);
  if (!draft && name === "own") draft = olderProgram();
  if (linked?.error) {
    note(`This link is broken (${linked.error}), so it opens no program; ${draft ? "the program kept in this browser is" : "the welcome program is"} shown instead.`);
  } else if (linked && !(draft && draft.program === linked.program && draft.input === linked.input)) {
    const own = name === "own" ? draft : await loadDraft("own");
    if (own && own.program === linked.program && own.input === linked.input) [name, draft] = ["own", own];
    else [name, draft] = ["link", linked];
  }
  let untouchedText = null;
  if (!draft) {
    const lesson = lessonOf(name);
    if (!lesson && name !== "own") name = "own";
    draft = lesson ? { program: lesson.program, input: lesson.input || "" } : { program: welcome, input: "" };
    untouchedText = draft.program;
  }
  return { name, draft, linked, untouchedText };
}

const tour = initTour({
  setProgram,
  openLesson: (i, lesson) => openPlace(`lesson-${i}`, { program: lesson.program, input: lesson.input || "" }),
  leave: () => openPlace("own", { program: welcome, input: "" }),
  run: (prompt) => {
    if (state === "idle") {
      fedSession = prompt;
      run({ stepping: false, prompt, typed: prompt ? currentText() : null, pausing: false });
    }
    return finished;
  },
  session: () => lastSession,
  output: async () => {
    await pane.drained();
    return pane.text();
  },
  // What the output pane shows (at a past step, the output as it was then).
  shownOutput: async () => {
    await pane.drained();
    return pane.shownText();
  },
});

ui.restore.onclick = restore;
ui.dismissKept.onclick = dismissKept;
ui.myProgram.onclick = () => {
  if (place.startsWith("lesson-")) tour.close();
  else openPlace("own", { program: welcome, input: "" });
};

initBanks(document.querySelector(".banks"), $("cell-detail"));
renderBanks(null, []);
renderInUse(inUse, null, [], everWritten);
spare();
setState("idle");
firstDraft().then(async ({ name, draft, linked, untouchedText }) => {
  place = name;
  if (!embedded) rememberPlace(name);
  settingProgram = true;
  editor.dispatch({ changes: { from: 0, to: 0, insert: draft.program } });
  settingProgram = false;
  givenText = { doc: editor.state.doc, text: draft.program };
  if (untouchedText !== null || draft.given) untouched = editor.state.doc;
  ui.console.value = draft.input;
  if (linked?.prompt && name === "link") document.querySelector('input[value="prompt"]').checked = true;
  document.body.classList.toggle("prompt-mode", mode() === "prompt");
  kept = embedded ? null : await loadDraft("kept");
  showKept();
  showPlace();
  if (lessonOf(name)) tour.open(Number(name.slice(7)));
  if (embedded) embedLink();
  loaded = true;
  setState("idle");
  if (!linked?.error) remember();
});


// For the tests: the output pane's standard output (once it is all
// shown) and the last banks.
window.playground = {
  output: async () => {
    await pane.drained();
    return pane.text();
  },
  // What the output pane shows (at a past step, the output as it was then).
  shownOutput: async () => {
    await pane.drained();
    return pane.shownText();
  },
  banks: () => lastBanks,
  ran: () => lastRan,
  setProgram,
  state: () => state,
  editor,
  bytes: () => textToBytes(editor.state.doc.toString()),
  // The check run and the scan have seen what the editor holds.
  helped: () => checkedDoc === editor.state.doc && scanned.doc === editor.state.doc,
  // Resolves once what the editor holds is kept.
  kept: () => {
    if (rememberTimer) keep();
    return lastKeep;
  },
};

// Once opened, the page works offline (sw.js).
if ("serviceWorker" in navigator) navigator.serviceWorker.register("sw.js").catch(() => {});
