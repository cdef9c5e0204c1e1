// The four banks as tables of 128 cells: integers, characters (the
// character's name or glyph and its code), floats (as "put" prints them)
// and strings (their length and text). Rows and columns have headers
// (the row's first address, the column's step from it); the number of
// columns follows the room there is, so that every numeric cell shows its
// whole value. The cells the last commands wrote are marked. One cell of
// each table is in the tab order; the arrows move between cells, and the
// focused (or tapped) cell's whole value is told below the tables.
const kBanks = [
  { id: "integers", title: "Integers", note: "type 1", base: 0, width: 11 },
  { id: "characters", title: "Characters", note: "type 2", base: 0, width: 8 },
  { id: "floats", title: "Floats", note: "type 3", base: 0, width: 12 },
  { id: "strings", title: "Strings", note: "each: its length in bytes, then its text", base: 128, width: 22 },
];
const kCells = 128;
const kShown = 16; // characters of a string shown in its cell
const decoder = new TextDecoder();
const names = { 0: "NUL", 9: "TAB", 10: "LF", 11: "VT", 12: "FF", 13: "CR", 27: "ESC", 32: "SP", 127: "DEL" };

let bankNumbers = { integers: 1, characters: 2, floats: 3, strings: 4 }; // replaced by the core's
let container = null;
let detail = null;
let tables = {}; // bank id -> { columns, cells: [td] }
let last = { snapshot: null, written: [] };
let focused = { bank: "integers", index: 0 };

// Bank numbers as the core numbers them (pg_describe).
export function setBankNumbers(numbers) {
  bankNumbers = numbers;
}

function escapeText(text) {
  return text.replace(/[\x00-\x1f\x7f]/g, (c) => {
    const named = { "\t": "\\t", "\n": "\\n", "\r": "\\r", "\0": "\\0" };
    return named[c] || `\\x${c.charCodeAt(0).toString(16).padStart(2, "0")}`;
  });
}

// A character: its name or glyph and its code ("0" alone for the zero
// every cell starts with, named in full only when asked).
function character(code, whole = false) {
  const byte = code & 0xff;
  const glyph = names[byte] || (byte > 32 && byte < 127 ? String.fromCharCode(byte) : "");
  return glyph && (byte !== 0 || whole) ? `${glyph} ${code}` : `${code}`;
}

// A cell's value: what the cell shows, the whole of it, and whether it
// holds the bank's zero.
function valueOf(snapshot, bank, i) {
  if (!snapshot) return { text: bank === "strings" ? "" : "0", whole: bank === "strings" ? "empty" : "0", zero: true };
  switch (bank) {
    case "integers": {
      const v = snapshot.integers[i];
      return { text: String(v), whole: String(v), zero: v === 0 };
    }
    case "characters": {
      const v = snapshot.characters[i];
      return { text: character(v), whole: character(v, true), zero: v === 0 };
    }
    case "floats": {
      const v = snapshot.floats[i];
      return { text: v, whole: v, zero: v === "0" };
    }
    default: {
      const s = snapshot.strings[i];
      if (s.size === 0) return { text: "", whole: "empty", zero: true };
      const text = escapeText(decoder.decode(s.bytes));
      const cut = text.length > kShown || s.bytes.length < s.size;
      const whole = `${s.size} bytes: "${text}${s.bytes.length < s.size ? "…" : ""}"`;
      return { text: `${s.size}: "${cut ? text.slice(0, kShown) + "…" : text + '"'}`, whole, zero: false };
    }
  }
}

// How many columns fit: a power of two from 1 to 16.
function columnsFor(bank, width, charWidth) {
  const cell = (bank.width + 1.5) * charWidth;
  const fit = Math.floor((width - 5 * charWidth) / cell);
  let columns = 16;
  while (columns > 1 && columns > fit) columns /= 2;
  return columns;
}

function build(bank, columns) {
  const section = document.getElementById(`bank-${bank.id}`);
  const table = document.createElement("table");
  table.className = "grid";
  const caption = table.createCaption();
  caption.textContent = bank.title;
  const small = document.createElement("small");
  small.textContent = ` cells ${bank.base}..${bank.base + kCells - 1}${bank.note ? ", " + bank.note : ""}`;
  caption.append(small);
  const head = table.createTHead().insertRow();
  const corner = document.createElement("td");
  head.append(corner);
  for (let c = 0; c < columns; ++c) {
    const th = document.createElement("th");
    th.scope = "col";
    th.textContent = `+${c}`;
    head.append(th);
  }
  const body = table.createTBody();
  const cells = [];
  for (let r = 0; r < kCells / columns; ++r) {
    const row = body.insertRow();
    const th = document.createElement("th");
    th.scope = "row";
    th.textContent = bank.base + r * columns;
    row.append(th);
    for (let c = 0; c < columns; ++c) {
      const td = row.insertCell();
      const index = r * columns + c;
      td.dataset.address = bank.base + index;
      td.tabIndex = -1;
      td.addEventListener("focus", () => tell(bank.id, index));
      td.addEventListener("click", () => td.focus());
      td.addEventListener("keydown", (e) => move(e, bank.id, index, columns));
      cells.push(td);
    }
  }
  section.replaceChildren(table);
  tables[bank.id] = { columns, cells, shown: [] };
  const f = focused.bank === bank.id ? focused.index : 0;
  cells[f].tabIndex = 0;
}

function move(e, bank, index, columns) {
  const steps = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -columns, ArrowDown: columns, Home: -index, End: kCells - 1 - index };
  if (!(e.key in steps)) return;
  e.preventDefault();
  const next = Math.min(kCells - 1, Math.max(0, index + steps[e.key]));
  const cells = tables[bank].cells;
  cells[index].tabIndex = -1;
  cells[next].tabIndex = 0;
  cells[next].focus();
}

function tell(bank, index) {
  focused = { bank, index };
  const b = kBanks.find((x) => x.id === bank);
  detail.textContent = `${b.title}, cell ${b.base + index}: ${valueOf(last.snapshot, bank, index).whole}`;
}

function layout() {
  const style = getComputedStyle(container);
  const probe = document.createElement("span");
  probe.className = "probe";
  probe.textContent = "0".repeat(10);
  container.append(probe);
  const charWidth = probe.getBoundingClientRect().width / 10 || 7;
  probe.remove();
  let changed = false;
  for (const bank of kBanks) {
    const section = document.getElementById(`bank-${bank.id}`);
    const width = section.clientWidth - parseFloat(style.paddingLeft || 0);
    const columns = columnsFor(bank, width, charWidth);
    if (tables[bank.id]?.columns !== columns) {
      build(bank, columns);
      changed = true;
    }
  }
  if (changed) renderBanks(last.snapshot, last.written);
}

export function initBanks(section, detailLine) {
  container = section;
  detail = detailLine;
  new ResizeObserver(() => layout()).observe(container);
  layout();
}

export function renderBanks(snapshot, written) {
  last = { snapshot, written };
  const marked = new Set(written.map((w) => `${w.bank}:${w.address}`));
  for (const bank of kBanks) {
    const t = tables[bank.id];
    if (!t) continue;
    for (let i = 0; i < kCells; ++i) {
      const td = t.cells[i];
      const v = valueOf(snapshot, bank.id, i);
      if (t.shown[i] !== v.text) {
        td.textContent = v.text;
        t.shown[i] = v.text;
        // A string's cell shows its start: the whole value on hover.
        if (bank.id === "strings") td.title = v.whole;
      }
      td.classList.toggle("zero", v.zero);
      td.classList.toggle("written", marked.has(`${bankNumbers[bank.id]}:${bank.base + i}`));
    }
  }
  if (document.activeElement && container.contains(document.activeElement) && focused) tell(focused.bank, focused.index);
}

// The cells in use, beside the editor: every cell written so far (`ever`,
// keys "BANK:ADDRESS" by the core's bank numbers) or holding other than its
// bank's zero, each with its whole value, the last step's marked.
const kWords = { integers: "int", characters: "char", floats: "float", strings: "string" };
export function renderInUse(tbody, snapshot, written, ever) {
  const marked = new Set(written.map((w) => `${w.bank}:${w.address}`));
  const rows = [];
  for (const bank of kBanks) {
    for (let i = 0; i < kCells; ++i) {
      const key = `${bankNumbers[bank.id]}:${bank.base + i}`;
      const v = valueOf(snapshot, bank.id, i);
      if (v.zero && !ever.has(key)) continue;
      const row = document.createElement("tr");
      if (marked.has(key)) row.className = "written";
      const th = document.createElement("th");
      th.scope = "row";
      th.textContent = `${kWords[bank.id]} ${bank.base + i}`;
      const td = document.createElement("td");
      if (bank.id === "strings") {
        const s = snapshot?.strings[i];
        const size = s?.size ?? 0;
        const text = size ? escapeText(decoder.decode(s.bytes)) : "";
        const length = document.createElement("span");
        length.className = "length";
        length.textContent = ` (${size} byte${size === 1 ? "" : "s"}${s && s.bytes.length < size ? `, the first ${s.bytes.length} shown` : ""})`;
        td.append(`"${text}${s && s.bytes.length < size ? "…" : ""}"`, length);
      } else {
        td.textContent = v.whole;
      }
      row.append(th, td);
      rows.push(row);
    }
  }
  if (!rows.length) {
    const row = document.createElement("tr");
    const td = document.createElement("td");
    td.colSpan = 2;
    td.textContent = snapshot ? "none yet" : "Run or Step to see the cells the program writes.";
    row.append(td);
    rows.push(row);
  }
  tbody.replaceChildren(...rows);
}
