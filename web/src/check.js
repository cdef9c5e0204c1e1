// Help while typing: the program is run as the language server runs it, in
// a worker of its own, bounded in time, its output dropped; its failure
// report and its warnings (the lint's among them) become the editor's
// diagnostics, each hint that names an edit a quick fix (by the core's
// rules, interpreter/fixes.h, the language server's). The banks it ends
// with tell the hover what a cell holds.
import { byteToIndexInLine, LineIndex, textToBytes } from "./bytes.js";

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

// A place "program:LINE:COLUMN" in the document (columns count bytes).
function placeAt(doc, line, column) {
  if (line < 1 || line > doc.lines) return null;
  const l = doc.line(line);
  const from = l.from + byteToIndexInLine(l.text, Math.max(0, column - 1));
  return { from, to: Math.max(from, Math.min(l.to, wordEndAt(doc.toString(), from))) };
}

// The editor's diagnostics of a check's result over `text` (what `doc`
// holds), each hint that names an edit a quick fix: `fixesOf(text,
// places)` gives them by the core's rules, as the language server's.
export async function diagnosticsOf(result, doc, text, fixesOf) {
  const found = [];
  for (const said of result.warnings) {
    const m = /^(?:qrvm: )?[^:\n]*:(\d+):(\d+): warning: (.*)$/.exec(said);
    const at = m && placeAt(doc, Number(m[1]), Number(m[2]));
    if (at) found.push({ ...at, severity: "warning", message: m[3] });
  }
  const f = result.failure;
  if (f && (f.line !== undefined || result.lines)) {
    const { line, column } = f.line !== undefined ? f : result.lines.locate(f.offset);
    const at = placeAt(doc, line + 1, column + 1) || { from: doc.length, to: doc.length };
    found.push({ ...at, severity: "error", message: f.text.trimEnd() });
  }
  if (!found.length) return found;
  // Bytes for the core, and back: line by line (the text's lines are the
  // document's).
  const bytes = textToBytes(text);
  const lines = new LineIndex(bytes);
  const byteAt = (index) => {
    const l = doc.lineAt(index);
    return lines.starts[l.number - 1] + textToBytes(l.text.slice(0, index - l.from)).length;
  };
  const indexAt = (offset) => {
    const { line, column } = lines.locate(offset);
    const l = doc.line(line + 1);
    return l.from + byteToIndexInLine(l.text, column);
  };
  const fixes = await fixesOf(text, found.map((d) => [d.message, byteAt(d.from), byteAt(d.to)]));
  found.forEach((d, i) => {
    const fix = fixes[i];
    if (!fix) return;
    const from = indexAt(fix.offset);
    const to = indexAt(fix.offset + fix.length);
    d.actions = [{ name: fix.title, apply: (view) => view.dispatch({ changes: { from, to, insert: fix.text } }) }];
  });
  return found;
}
