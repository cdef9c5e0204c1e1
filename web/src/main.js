// The playground page: the editor, the controls, the output pane and the
// banks. The machine runs in a worker (worker.js), one worker per run.
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { HighlightStyle, StreamLanguage, syntaxHighlighting } from "@codemirror/language";
import { Compartment, EditorState, StateEffect, StateField } from "@codemirror/state";
import { Decoration, EditorView, keymap, lineNumbers } from "@codemirror/view";
import { tags } from "@lezer/highlight";
import { renderBanks } from "./banks.js";
import { byteToIndex, fromLink, toLink } from "./text.js";

const $ = (id) => document.getElementById(id);
const ui = {
  examples: $("examples"),
  run: $("run"),
  step: $("step"),
  continue: $("continue"),
  stop: $("stop"),
  speed: $("speed"),
  share: $("share"),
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
};

// --- The editor -------------------------------------------------------------

// Highlighting from the core's own word lists (sent by the first worker).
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
  { tag: tags.keyword, color: "#1d4ed8", fontWeight: "600" },
  { tag: tags.controlKeyword, color: "#7c3aed", fontWeight: "600" },
  { tag: tags.operator, color: "#b45309", fontWeight: "600" },
  { tag: tags.number, color: "#047857" },
  { tag: tags.comment, color: "#6b7280", fontStyle: "italic" },
  { tag: tags.string, color: "#be123c" },
]);

// The marked place: the command just run, or the one that failed.
const setMark = StateEffect.define();
const markField = StateField.define({
  create: () => Decoration.none,
  update(marks, tr) {
    marks = marks.map(tr.changes);
    for (const e of tr.effects) {
      if (!e.is(setMark)) continue;
      if (!e.value) return Decoration.none;
      const { from, to, kind } = e.value;
      const line = tr.state.doc.lineAt(from);
      const ranges = [Decoration.line({ class: `cm-${kind}-line` }).range(line.from)];
      if (to > from) ranges.push(Decoration.mark({ class: `cm-${kind}` }).range(from, to));
      return Decoration.set(ranges);
    }
    return marks;
  },
  provide: (f) => EditorView.decorations.from(f),
});

const language = new Compartment();
const editable = new Compartment(); // the program stays as it is while it runs
const editor = new EditorView({
  parent: $("editor"),
  state: EditorState.create({
    doc: "",
    extensions: [
      lineNumbers(),
      history(),
      keymap.of([{ key: "Mod-Enter", run: () => (run({ stepping: false }), true) }, ...defaultKeymap, ...historyKeymap]),
      language.of([]),
      editable.of(EditorState.readOnly.of(false)),
      syntaxHighlighting(highlight),
      markField,
      EditorView.updateListener.of((u) => {
        if (u.docChanged) {
          mark(null);
          saveLink();
        }
      }),
    ],
  }),
});

function mark(place, kind = "step") {
  if (!place) {
    editor.dispatch({ effects: setMark.of(null) });
    return;
  }
  const text = editor.state.doc.toString();
  const from = Math.min(byteToIndex(lastProgram, place.offset), text.length);
  const to = Math.min(byteToIndex(lastProgram, place.offset + place.length), text.length);
  editor.dispatch({ effects: setMark.of({ from, to, kind }), selection: { anchor: from }, scrollIntoView: true });
}

// --- Runs -------------------------------------------------------------------

let worker = null; // the next run's worker, made ahead of time
let running = null; // the worker of the current run
let state = "idle"; // idle, running, paused, waiting (for typed input), stopping
let lastProgram = "";
let lastBanks = null;
let execNoted = false;
let programName = "program"; // the name the failure report gives it
let decoder = new TextDecoder();

function spare() {
  if (worker) return worker;
  worker = new Worker("worker.js");
  worker.onerror = () => {
    ui.state.textContent = "the machine could not be loaded";
  };
  worker.onmessage = (e) => {
    if (e.data.type === "ready" && !ready) {
      ready = true;
      editor.dispatch({ effects: language.reconfigure(quorine(e.data.commands, e.data.comparisons)) });
      setState("idle");
    }
  };
  return worker;
}
let ready = false;

const mode = () => document.querySelector('input[name="mode"]:checked').value;
const delay = () => Number(ui.speed.value);

function run({ stepping }) {
  if (state !== "idle") return;
  const prompt = mode() === "prompt";
  const w = spare();
  worker = null;
  running = w;
  lastProgram = prompt ? "" : editor.state.doc.toString();
  ui.output.textContent = "";
  ui.outputCut.hidden = true;
  paneSize = 0;
  ui.failure.hidden = true;
  ui.effect.textContent = "";
  decoder = new TextDecoder();
  mark(null);
  w.onmessage = (e) => receive(w, e.data);
  w.postMessage({ type: "start", program: lastProgram, input: ui.console.value, prompt, stepping, delay: delay(), name: programName });
  setState("running");
  if (prompt) ui.typed.focus();
  spare(); // the next run's machine loads meanwhile
}

function receive(w, m) {
  if (w !== running) return;
  switch (m.type) {
    case "output":
      appendOutput(decoder.decode(m.bytes, { stream: true }), "out");
      break;
    case "banks":
      lastBanks = m.banks;
      renderBanks(m.banks, m.written || []);
      // The place is marked when the machine waits there or runs slowly.
      if (m.place && mode() === "program" && (m.paused || m.stopped || delay() > 0)) mark(m.place);
      if (m.place && m.place.lines) ui.effect.textContent = m.place.lines.trimEnd();
      if (m.paused) setState("paused");
      else if (m.waiting) setState("waiting");
      break;
    case "reading":
      setState("running");
      break;
    case "exec-refused":
      if (!execNoted) {
        execNoted = true;
        note('"exec": a browser has no host command processor, so "exec" runs nothing and stores -1 in its status cell.');
      }
      break;
    case "stopped":
      finish("stopped by the user");
      break;
    case "aborted":
      appendOutput(decoder.decode(), "out");
      appendStatus(
        "the machine ran out of memory: the browser gives a page less than this program needs " +
          '(qrvm would stop with "String too long" where its memory runs out)',
      );
      finish("out of memory");
      break;
    case "crashed":
      appendStatus(`the machine failed: ${m.what}`);
      finish("failed");
      break;
    case "exit":
      appendOutput(decoder.decode(), "out");
      appendStatus(`exit status ${m.status}`);
      if (m.failure) showFailure(m.failure);
      finish(m.status === 0 ? "finished" : "failed");
      break;
  }
}

function finish(how) {
  if (running) running.terminate();
  running = null;
  setState("idle", how);
}

function stop() {
  if (!running) return;
  const w = running;
  setState("stopping");
  w.postMessage({ type: "stop" });
  // A worker that does not answer at once (a single long command) is ended
  // all the same; the banks keep their last picture.
  setTimeout(() => {
    if (running === w) {
      appendStatus("stopped by the user (the banks show the machine shortly before)");
      finish("stopped by the user");
    }
  }, 400);
}

// The pane keeps the last kPaneLimit characters of a long run's output.
const kPaneLimit = 1 << 20;
let paneSize = 0;
function appendOutput(text, kind) {
  if (!text) return;
  const last = ui.output.lastChild;
  if (last && last.className === kind) last.textContent += text;
  else {
    const span = document.createElement("span");
    span.className = kind;
    span.textContent = text;
    ui.output.append(span);
  }
  paneSize += text.length;
  while (paneSize > kPaneLimit) {
    const first = ui.output.firstChild;
    const excess = paneSize - kPaneLimit;
    const size = first.textContent.length;
    if (size <= excess) first.remove();
    else first.textContent = first.textContent.slice(excess);
    paneSize -= Math.min(size, excess);
    ui.outputCut.hidden = false;
  }
  ui.output.scrollTop = ui.output.scrollHeight;
}

function appendStatus(text) {
  const div = document.createElement("div");
  div.className = "status";
  div.textContent = text;
  ui.output.append(div);
}

function note(text) {
  const p = document.createElement("p");
  p.textContent = text;
  ui.notes.append(p);
}

function showFailure(failure) {
  ui.failure.hidden = false;
  ui.failure.textContent = failure.text;
  if (failure.offset !== undefined && mode() === "program") mark({ offset: failure.offset, length: failure.length || 0 }, "failure");
}

function setState(next, how) {
  state = next;
  const idle = state === "idle";
  const prompt = mode() === "prompt";
  ui.run.disabled = !ready || !idle;
  ui.step.disabled = !ready || prompt || !(idle || state === "paused" || state === "running");
  ui.step.textContent = state === "running" && !prompt ? "Pause" : "Step";
  ui.continue.disabled = state !== "paused";
  ui.stop.disabled = idle || state === "stopping";
  ui.promptLine.hidden = !prompt;
  ui.typed.disabled = !prompt || idle;
  ui.endInput.disabled = !prompt || idle;
  ui.state.textContent = !ready ? "loading" : idle ? how || "ready" : state === "waiting" ? "waiting for input" : state;
  document.body.dataset.state = idle ? "idle" : state;
  editor.dispatch({ effects: editable.reconfigure(EditorState.readOnly.of(!idle)) });
}

ui.run.onclick = () => run({ stepping: false });
ui.step.onclick = () => {
  if (state === "idle") run({ stepping: true });
  else if (state === "paused") {
    // Running until the next pause point, which sets "paused" again.
    running.postMessage({ type: "step" });
    setState("running");
  } else if (state === "running") running.postMessage({ type: "pause" });
};
ui.continue.onclick = () => {
  running.postMessage({ type: "continue", delay: delay() });
  setState("running");
};
ui.stop.onclick = stop;
ui.speed.onchange = () => running && running.postMessage({ type: "speed", delay: delay() });
ui.promptLine.onsubmit = (e) => {
  e.preventDefault();
  if (!running) return;
  const text = ui.typed.value + "\n";
  ui.typed.value = "";
  appendOutput(text, "typed");
  running.postMessage({ type: "input", text });
  if (state === "waiting") setState("running");
};
ui.endInput.onclick = () => running && running.postMessage({ type: "close-input" });
for (const radio of document.querySelectorAll('input[name="mode"]')) {
  radio.onchange = () => {
    document.body.classList.toggle("prompt-mode", mode() === "prompt");
    saveLink();
    setState(state);
  };
}

// --- Examples and links -----------------------------------------------------

let examples = [];
fetch("examples.json")
  .then((r) => r.json())
  .then((list) => {
    examples = list;
    for (const [i, ex] of list.entries()) {
      const option = new Option(`${ex.name}${ex.title ? " - " + ex.title : ""}`, String(i));
      ui.examples.append(option);
    }
  });
ui.examples.onchange = () => {
  const ex = examples[Number(ui.examples.value)];
  if (!ex) return;
  setProgram(ex.program, ex.input);
  programName = ex.name;
};

function setProgram(program, input) {
  editor.dispatch({ changes: { from: 0, to: editor.state.doc.length, insert: program } });
  ui.console.value = input;
  saveLink();
}

// The program and its input in the address, while they are short enough
// for a link.
const kLinkLimit = 64 * 1024;
function saveLink() {
  const program = editor.state.doc;
  let hash = "";
  if (program.length + ui.console.value.length <= kLinkLimit)
    hash = toLink({ program: program.toString(), input: ui.console.value, prompt: mode() === "prompt" });
  ui.share.disabled = !hash;
  ui.share.title = hash ? "Copy a link to this program and its input" : "The program is too long for a link";
  window.history.replaceState(null, "", hash || location.pathname);
}
ui.console.oninput = saveLink;
ui.share.onclick = async () => {
  saveLink();
  try {
    await navigator.clipboard.writeText(location.href);
    ui.state.textContent = "link copied";
  } catch {
    ui.state.textContent = "the address bar holds the link";
  }
};

const linked = fromLink(location.hash);
if (linked) {
  editor.dispatch({ changes: { from: 0, to: 0, insert: linked.program } });
  ui.console.value = linked.input;
  if (linked.prompt) document.querySelector('input[value="prompt"]').checked = true;
} else {
  editor.dispatch({
    changes: { from: 0, to: 0, insert: 'nop Choose an example above, or write a program and press Run.\nsset 130 Hello from the playground\nsput 130\nend\n' },
  });
}
document.body.classList.toggle("prompt-mode", mode() === "prompt");
renderBanks(null, []);
spare();
setState("idle");

// For the tests: the output pane's standard output and the last banks.
window.playground = {
  output: () => [...ui.output.querySelectorAll(".out")].map((s) => s.textContent).join(""),
  banks: () => lastBanks,
  state: () => state,
  editor,
};
