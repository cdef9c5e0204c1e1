// The program as bytes. The core reads bytes and reports byte offsets; the
// editor holds text. Every byte survives the round trip: valid UTF-8 is
// text, and each byte of invalid UTF-8 is held as a lone low surrogate
// (U+DC80..U+DCFF), which no valid UTF-8 can produce.
const utf8 = new TextEncoder();
const strict = new TextDecoder("utf-8", { fatal: true });
const kEscapeBase = 0xdc00;
const loneEscape = /(?<![\ud800-\udbff])[\udc80-\udcff]/g;

// The text of `bytes`, invalid bytes escaped.
export function bytesToText(bytes) {
  try {
    return strict.decode(bytes);
  } catch {
    return decodeEscaping(bytes);
  }
}

// The length of the UTF-8 sequence that starts at bytes[i], 0 when none
// valid does (the checks of the Unicode standard's table 3-7).
function sequenceLength(bytes, i) {
  const b = bytes[i];
  const cont = (k, lo = 0x80, hi = 0xbf) => i + k < bytes.length && bytes[i + k] >= lo && bytes[i + k] <= hi;
  if (b < 0x80) return 1;
  if (b >= 0xc2 && b <= 0xdf) return cont(1) ? 2 : 0;
  if (b === 0xe0) return cont(1, 0xa0) && cont(2) ? 3 : 0;
  if ((b >= 0xe1 && b <= 0xec) || b === 0xee || b === 0xef) return cont(1) && cont(2) ? 3 : 0;
  if (b === 0xed) return cont(1, 0x80, 0x9f) && cont(2) ? 3 : 0;
  if (b === 0xf0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (b >= 0xf1 && b <= 0xf3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (b === 0xf4) return cont(1, 0x80, 0x8f) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

function decodeEscaping(bytes) {
  const parts = [];
  let start = 0;
  let i = 0;
  while (i < bytes.length) {
    const n = sequenceLength(bytes, i);
    if (n > 0) {
      i += n;
      continue;
    }
    if (start < i) parts.push(strict.decode(bytes.subarray(start, i)));
    parts.push(String.fromCharCode(kEscapeBase + bytes[i]));
    start = ++i;
  }
  if (start < i) parts.push(strict.decode(bytes.subarray(start, i)));
  return parts.join("");
}

// Whether `text` holds escaped bytes (else its bytes are its UTF-8).
export function holdsEscapes(text) {
  loneEscape.lastIndex = 0;
  return loneEscape.test(text);
}

// The bytes of `text`: escaped bytes as they were, the rest in UTF-8.
export function textToBytes(text) {
  loneEscape.lastIndex = 0;
  if (!loneEscape.test(text)) return utf8.encode(text);
  const parts = [];
  let size = 0;
  let start = 0;
  loneEscape.lastIndex = 0;
  for (const m of text.matchAll(loneEscape)) {
    const piece = utf8.encode(text.slice(start, m.index));
    parts.push(piece, Uint8Array.of(m[0].charCodeAt(0) - kEscapeBase));
    size += piece.length + 1;
    start = m.index + 1;
  }
  const last = utf8.encode(text.slice(start));
  parts.push(last);
  size += last.length;
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const p of parts) {
    bytes.set(p, at);
    at += p.length;
  }
  return bytes;
}

// How many bytes the character at text[i] takes, and how many code units.
function charBytes(text, i) {
  const code = text.codePointAt(i);
  if (code >= 0xdc80 && code <= 0xdcff) return [1, 1];
  if (code < 0x80) return [1, 1];
  if (code < 0x800) return [2, 1];
  if (code < 0x10000) return [3, 1];
  return [4, 2];
}

// The index in `line` of the byte at `offset` of its bytes.
export function byteToIndexInLine(line, offset) {
  let bytes = 0;
  let i = 0;
  while (i < line.length && bytes < offset) {
    const [b, units] = charBytes(line, i);
    bytes += b;
    i += units;
  }
  return i;
}

// Where the lines of a program's bytes begin: a byte offset turns into a
// line and a place in it by a binary search, not a scan from the start.
export class LineIndex {
  // From the bytes, or from the starts another LineIndex found.
  constructor(bytes, found = null) {
    if (found) {
      this.starts = found;
      return;
    }
    let count = 1; // line 0 begins at 0
    for (let i = 0; i < bytes.length; ++i) if (bytes[i] === 10) ++count;
    const starts = new Uint32Array(count);
    count = 1;
    for (let i = 0; i < bytes.length; ++i) if (bytes[i] === 10) starts[count++] = i + 1;
    this.starts = starts.subarray(0, count);
  }

  // The line (from 0) holding byte `offset`, and the offset in that line.
  locate(offset) {
    const s = this.starts;
    let lo = 0;
    let hi = s.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >>> 1;
      if (s[mid] <= offset) lo = mid;
      else hi = mid - 1;
    }
    return { line: lo, column: offset - s[lo] };
  }
}

// Where the word that begins at `offset` ends.
export function wordEnd(bytes, offset) {
  let end = offset;
  const space = (b) => b === 32 || (b >= 9 && b <= 13);
  while (end < bytes.length && !space(bytes[end])) ++end;
  return end;
}

// --- Links: "#program=...&input=...&mode=prompt", base64url of the bytes --

function toBase64(bytes) {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

function fromBase64(text) {
  if (!/^[A-Za-z0-9_-]*$/.test(text)) throw new Error("it holds characters a link of the playground does not");
  const binary = atob(text.replace(/-/g, "+").replace(/_/g, "/"));
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

export function toLink({ program, input, prompt }) {
  const parts = [`program=${toBase64(textToBytes(program))}`];
  if (input) parts.push(`input=${toBase64(textToBytes(input))}`);
  if (prompt) parts.push("mode=prompt");
  return "#" + parts.join("&");
}

// null when the address holds no program; { error } when it holds a
// broken one.
export function fromLink(hash) {
  const params = new URLSearchParams(hash.replace(/^#/, ""));
  if (!params.has("program")) return hash.length > 1 ? { error: "it names no program" } : null;
  try {
    return {
      program: bytesToText(fromBase64(params.get("program"))),
      input: params.has("input") ? bytesToText(fromBase64(params.get("input"))) : "",
      prompt: params.get("mode") === "prompt",
    };
  } catch (e) {
    return { error: e instanceof DOMException || !e.message ? "it is cut or changed" : e.message };
  }
}
