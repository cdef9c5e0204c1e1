// Help while typing: the program is run as the language server runs it, in
// a worker of its own, bounded in time, its output dropped; its failure
// report and its warnings (the lint's among them) become the editor's
// diagnostics, each hint that names an edit a quick fix (the same hints
// the language server mends, lsp/actions.cpp). The banks it ends with
// tell the hover what a cell holds.
import { byteToIndexInLine, LineIndex } from "./bytes.js";

export const kCheckTime = 2000; // milliseconds a check may run
export const kCheckedSize = 1 << 20; // characters: a longer program is not checked as it is typed

// Runs `program` (text) with `input` in a fresh worker; resolves to
// { failure, warnings: [text], lines, banks, timedOut }.
export function checkRun(program, input) {
  return new Promise((resolve) => {
    const w = new Worker("worker.js");
    const result = { failure: null, warnings: [], lines: null, banks: null, timedOut: false };
    const done = () => {
      clearTimeout(timer);
      w.terminate();
      resolve(result);
    };
    const timer = setTimeout(() => {
      result.timedOut = true;
      done();
    }, kCheckTime);
    w.onerror = done;
    w.onmessage = (e) => {
      const m = e.data;
      if (m.type === "ready") {
        w.postMessage({ type: "program", text: program });
        w.postMessage({ type: "start", check: true, input, prompt: false, stepping: false, delay: 0, name: "program" });
      } else if (m.type === "diagnostic") {
        for (const line of m.text.split("\n")) if (line) result.warnings.push(line);
      } else if (m.type === "lines") {
        result.lines = new LineIndex(null, m.starts);
      } else if (m.type === "banks") {
        result.banks = m.banks;
      } else if (m.type === "exit") {
        result.failure = m.failure;
        done();
      } else if (m.type === "aborted" || m.type === "crashed") {
        done();
      }
    };
  });
}

// The word at `index` of `text` (a document position) ends where?
const wordEndAt = (text, at) => {
  let end = at;
  while (end < text.length && !/\s/.test(text[end])) ++end;
  return end;
};

// The text between `before` and the next `after` in a message.
function between(message, before, after) {
  const at = message.indexOf(before);
  if (at < 0) return null;
  const stop = message.indexOf(after, at + before.length);
  return stop < 0 ? null : message.slice(at + before.length, stop);
}

// The fix a report's hint names, as { name, from, to, insert } over the
// document's text, or null. `from`..`to` is the word the report is about.
export function fixFor(message, doc, from, to) {
  const text = doc.toString();
  const word = between(message, '(did you mean "', '"?');
  if (word) return { name: `Change to "${word}"`, from, to, insert: word };
  if (message.includes('(comments are written with "nop")')) return { name: 'Make the rest of the line a comment ("nop")', from, to: from, insert: "nop " };
  if (message.includes(' ends with "end"')) return { name: 'Change to "end"', from, to, insert: "end" };
  if (message.includes('the program ends without "end"') || message.includes('the program ends here without "end"')) {
    const endsLine = text.endsWith("\n") || text.length === 0;
    return { name: 'Add "end"', from: text.length, to: text.length, insert: (endsLine ? "" : "\n") + "end\n" };
  }
  // After the "sset" the report stands at: the blanks, then its cell.
  const afterWord = (at) => {
    let q = wordEndAt(text, at);
    while (q < text.length && (text[q] === " " || text[q] === "\t")) ++q;
    return q;
  };
  const cell = between(message, '(a blank separates the cell from the text, and stays in it: "sset ', " ");
  if (cell) {
    const q = afterWord(from);
    if (!text.startsWith(cell, q)) return null;
    return { name: `Insert a blank after cell ${cell}`, from: q + cell.length, to: q + cell.length, insert: " " };
  }
  if (message.includes("(write one blank)")) {
    let q = afterWord(from);
    const digits = /^[+-]?\d+/.exec(text.slice(q, q + 16));
    q += digits ? digits[0].length : 0;
    let blanks = q;
    while (blanks < text.length && (text[blanks] === " " || text[blanks] === "\t")) ++blanks;
    if (blanks - q < 2) return null;
    return { name: "Keep one blank before the text", from: q, to: blanks, insert: " " };
  }
  const line = between(message, 'write the text without quotes ("', '")');
  if (line !== null && !line.includes("\\")) {
    const end = doc.lineAt(from).to;
    return { name: "Write the text without quotes", from, to: end, insert: line };
  }
  return null;
}

// A place "program:LINE:COLUMN" in the document (columns count bytes).
function placeAt(doc, line, column) {
  if (line < 1 || line > doc.lines) return null;
  const l = doc.line(line);
  const from = l.from + byteToIndexInLine(l.text, Math.max(0, column - 1));
  return { from, to: Math.max(from, Math.min(l.to, wordEndAt(doc.toString(), from))) };
}

// The editor's diagnostics of a check's result.
export function diagnosticsOf(result, doc) {
  const found = [];
  const withFix = (d) => {
    const fix = fixFor(d.message, doc, d.from, d.to);
    if (fix)
      d.actions = [
        {
          name: fix.name,
          apply: (view) => view.dispatch({ changes: { from: fix.from, to: fix.to, insert: fix.insert } }),
        },
      ];
    return d;
  };
  for (const text of result.warnings) {
    const m = /^(?:qrvm: )?[^:\n]*:(\d+):(\d+): warning: (.*)$/.exec(text);
    const at = m && placeAt(doc, Number(m[1]), Number(m[2]));
    if (at) found.push(withFix({ ...at, severity: "warning", message: m[3] }));
  }
  const f = result.failure;
  if (f && result.lines) {
    const { line, column } = result.lines.locate(f.offset);
    const at = placeAt(doc, line + 1, column + 1) || { from: doc.length, to: doc.length };
    found.push(withFix({ ...at, severity: "error", message: f.text.trimEnd() }));
  }
  return found;
}
