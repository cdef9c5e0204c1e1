// What this browser keeps: a draft for each place a program is worked on
// (the learner's own program, each lesson, a program opened from a link)
// and the text that something last replaced, offered back. A draft up to
// kLocalLimit characters lives in local storage; a longer one (or one that
// local storage refuses) in IndexedDB, as pieces. A link's draft belongs
// to its tab (session storage), so opening a link touches no saved draft.
const kKey = "qrvm.draft.";
const kLocalLimit = 1_000_000; // local storage holds about five million for all drafts
const kDatabase = "qrvm";
const kTable = "drafts";
const kPiece = 1 << 20;

const tabOnly = (name) => name === "link";
function storageFor(name) {
  try {
    return tabOnly(name) ? sessionStorage : localStorage;
  } catch {
    return null;
  }
}

let database = null;
function openDatabase() {
  if (database) return database;
  database = new Promise((resolve, reject) => {
    const request = indexedDB.open(kDatabase, 1);
    request.onupgradeneeded = () => request.result.createObjectStore(kTable);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  }).catch(() => null);
  return database;
}
async function inDatabase(mode, work) {
  const db = await openDatabase();
  if (!db) throw new Error("no IndexedDB");
  return new Promise((resolve, reject) => {
    const t = db.transaction(kTable, mode);
    const request = work(t.objectStore(kTable));
    t.oncomplete = () => resolve(request.result);
    t.onerror = t.onabort = () => reject(t.error);
  });
}

function cut(text) {
  const out = [];
  for (let at = 0; at < text.length; at += kPiece) out.push(text.slice(at, at + kPiece));
  return out;
}
const turn = () => new Promise((resolve) => setTimeout(resolve, 0));

// Keeps `draft` ({ program, input }, or { pieces, input } for a long one,
// and whatever else belongs to it) as `name`. Resolves to where: "local",
// "database", or "nowhere" (the browser keeps nothing that large). A long
// draft goes a piece a task, so that the page is never held up.
export async function saveDraft(name, draft) {
  const storage = storageFor(name);
  const key = kKey + name;
  const { program, pieces = cut(program), ...rest } = draft;
  const meta = JSON.stringify(rest);
  if (storage && program !== undefined && program.length <= kLocalLimit) {
    try {
      storage.setItem(key + ".meta", meta);
      storage.setItem(key, program);
      return "local";
    } catch {}
  }
  try {
    for (const [i, piece] of pieces.entries()) {
      await inDatabase("readwrite", (s) => s.put(piece, `${name}:${i}`));
      await turn();
    }
    await inDatabase("readwrite", (s) => s.put({ pieces: pieces.length, ...rest }, name));
    if (storage) {
      storage.removeItem(key);
      storage.setItem(key + ".meta", JSON.stringify({ ...rest, database: true }));
    }
    return "database";
  } catch {
    return "nowhere";
  }
}

// The draft kept as `name`, or null.
export async function loadDraft(name) {
  const storage = storageFor(name);
  const key = kKey + name;
  let meta = null;
  try {
    meta = JSON.parse(storage?.getItem(key + ".meta") ?? "null");
    if (!meta) return null;
    if (!meta.database) {
      const program = storage.getItem(key);
      return program === null ? null : { ...meta, program };
    }
  } catch {
    return null;
  }
  try {
    const found = await inDatabase("readonly", (s) => s.get(name));
    if (!found) return null;
    const { pieces: count, ...rest } = found;
    const parts = [];
    for (let i = 0; i < count; ++i) parts.push(await inDatabase("readonly", (s) => s.get(`${name}:${i}`)));
    if (parts.some((p) => typeof p !== "string")) return null;
    return { ...rest, program: parts.join("") };
  } catch {
    return null;
  }
}

export function removeDraft(name) {
  const storage = storageFor(name);
  try {
    storage?.removeItem(kKey + name);
    storage?.removeItem(kKey + name + ".meta");
  } catch {}
  inDatabase("readwrite", (s) => s.delete(name)).catch(() => {});
}

// Which draft this tab works on, and which one the last visit did.
export function currentPlace() {
  try {
    return sessionStorage.getItem("qrvm.place") || localStorage.getItem("qrvm.place") || "own";
  } catch {
    return "own";
  }
}
export function rememberPlace(name) {
  try {
    sessionStorage.setItem("qrvm.place", name);
    if (!tabOnly(name)) localStorage.setItem("qrvm.place", name);
  } catch {}
}

// What the page kept before drafts had names: the learner's own program.
export function olderProgram() {
  try {
    const program = localStorage.getItem("qrvm.program");
    if (program === null) return null;
    return { program, input: localStorage.getItem("qrvm.input") ?? "" };
  } catch {
    return null;
  }
}
