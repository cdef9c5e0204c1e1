// The four banks as grids of 128 cells: integers, characters (shown as the
// character and its code), floats (as "put" prints them) and strings (their
// length and their start). The cells the last command wrote are marked.
const banks = ["integers", "characters", "floats", "strings"];
const cells = {};
const decoder = new TextDecoder();
const kShown = 24; // characters of a string shown in its cell

// The bank numbers of the core's cell references.
const bankOf = { 1: "integers", 2: "characters", 3: "floats", 4: "strings" };

function build() {
  for (const bank of banks) {
    const grid = document.getElementById(`bank-${bank}`);
    cells[bank] = [];
    for (let i = 0; i < 128; ++i) {
      const base = bank === "strings" ? 128 : 0;
      if (i % 8 === 0) {
        // Each row begins with the address of its first cell.
        const row = document.createElement("div");
        row.className = "row";
        row.textContent = base + i;
        grid.append(row);
      }
      const cell = document.createElement("div");
      cell.className = "cell";
      cell.dataset.address = base + i;
      const value = document.createElement("span");
      value.className = "value";
      cell.append(value);
      grid.append(cell);
      cells[bank].push({ cell, value, shown: null });
    }
  }
}

// A character cell: the character itself when it prints, and its code.
function character(code) {
  const byte = code & 0xff;
  const names = { 9: "TAB", 10: "LF", 13: "CR", 32: "SP" };
  const glyph = names[byte] || (byte > 32 && byte < 127 ? String.fromCharCode(byte) : "");
  return { text: glyph ? `${glyph} ${code}` : `${code}`, zero: code === 0 };
}

function values(snapshot, bank, i) {
  switch (bank) {
    case "integers":
      return { text: String(snapshot.integers[i]), zero: snapshot.integers[i] === 0 };
    case "characters":
      return character(snapshot.characters[i]);
    case "floats":
      return { text: snapshot.floats[i], zero: snapshot.floats[i] === "0" };
    default: {
      const s = snapshot.strings[i];
      if (s.size === 0) return { text: "", zero: true };
      let text = decoder.decode(s.bytes).replace(/[\x00-\x1f]/g, "·");
      if (text.length > kShown || s.bytes.length < s.size) text = text.slice(0, kShown) + "…";
      return { text: `${s.size}: ${text}`, zero: false, title: decoder.decode(s.bytes) };
    }
  }
}

export function renderBanks(snapshot, written) {
  if (!cells.integers) build();
  const marked = new Set(written.map((w) => `${bankOf[w.bank]}:${w.bank === 4 ? w.address - 128 : w.address}`));
  for (const bank of banks) {
    for (let i = 0; i < 128; ++i) {
      const c = cells[bank][i];
      const v = snapshot ? values(snapshot, bank, i) : { text: bank === "strings" ? "" : bank === "floats" ? "0" : "0", zero: true };
      if (c.shown !== v.text) {
        c.value.textContent = v.text;
        c.shown = v.text;
      }
      c.cell.title = `${bank === "strings" ? 128 + i : i}: ${v.title ?? v.text}`;
      c.cell.classList.toggle("zero", v.zero);
      c.cell.classList.toggle("written", marked.has(`${bank}:${i}`));
    }
  }
}
