// The output pane. Whatever a program prints, the page stays responsive:
// output waits in a queue and is shown a bounded piece per frame, in
// blocks of whole lines (a new block is laid out on its own, the old ones
// are left alone); the pane keeps the last kKept bytes and says how much
// it dropped.
const kPerFrame = 2 * 1024 * 1024; // bytes shown in one frame at most
const kPiece = 16 * 1024; // bytes decoded and shown at once
const kFrameTime = 20; // milliseconds of showing in one frame at most (a busy machine shows less)
const kQuickDrain = 8; // milliseconds: a showing quicker than this may come outside a frame
// After a showing that took longer than this (a line of megabytes, which
// the browser lays out whole at each change), a frame shows no more than
// kSlowFrame bytes, so that the page reads its messages between them.
const kSlowDrain = 50;
const kSlowFrame = 512 * 1024;
const kBlock = 8 * 1024; // bytes of one block of lines
export const kKept = 4 * 1024 * 1024;

function countLines(text) {
  let lines = 0;
  for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) ++lines;
  return lines;
}

export class OutputPane {
  constructor(pane, cutNote) {
    this.pane = pane;
    this.cutNote = cutNote;
    this.clear();
  }

  clear() {
    this.pane.textContent = "";
    this.pane.classList.remove("past");
    this.queue = []; // { kind: "out" | "typed" | "status", bytes | text }
    this.queued = 0; // bytes of output waiting
    this.shown = 0; // bytes of output in the pane
    this.dropped = 0;
    this.decoder = new TextDecoder();
    this.partial = null; // the block that holds a line not yet ended
    this.cutNote.hidden = true;
    this.drainedWaiters = [];
    this.scheduled = false;
    this.lastDrain = -Infinity;
    this.lastDrainTook = 0;
    // The bytes of the output kept (the last kKept of them), for the pane
    // as it was at a past step.
    this.raw = [];
    this.rawSize = 0;
    this.rawStart = 0; // bytes printed before the first kept
    this.past = null;
  }

  // Output bytes, as the machine printed them.
  write(bytes) {
    this.raw.push(bytes);
    this.rawSize += bytes.length;
    while (this.rawSize - this.raw[0].length >= kKept) {
      const first = this.raw.shift();
      this.rawSize -= first.length;
      this.rawStart += first.length;
    }
    this.queue.push({ kind: "out", bytes });
    this.queued += bytes.length;
    // What could never be shown is dropped before it is decoded.
    while (this.queued > kKept && this.queue[0]) {
      const first = this.queue[0];
      if (first.kind !== "out") break;
      const excess = Math.min(this.queued - kKept, first.bytes.length);
      this.dropped += excess;
      this.queued -= excess;
      if (excess === first.bytes.length) this.queue.shift();
      else first.bytes = first.bytes.subarray(excess);
      this.decoder = new TextDecoder();
    }
    // Shown at once when the pane has not been drawn to for a frame's
    // time and the last showing was quick (at most one a frame, as
    // before): the end of a run's output is on the page as the run ends,
    // not a frame later. After a showing that took long (a line of
    // megabytes is laid out whole) output waits for the frames, so that
    // the messages behind it are read meanwhile.
    const quick = this.lastDrainTook < kQuickDrain;
    if (!this.scheduled && quick && this.queued <= kPerFrame && performance.now() - this.lastDrain > kFrameTime) this.drain();
    else this.schedule();
  }

  // What the user typed (prompt mode) and the page's own lines, in order
  // with the output.
  typed(text) {
    this.queue.push({ kind: "typed", text });
    this.schedule();
  }
  status(text) {
    this.queue.push({ kind: "status", text });
    this.schedule();
  }

  // One drain a frame, or one after a moment when no frame comes (a
  // hidden page), whichever is first.
  schedule() {
    if (this.scheduled) return;
    const turn = (this.turn = (this.turn || 0) + 1);
    this.scheduled = true;
    const run = () => {
      if (!this.scheduled || this.turn !== turn) return;
      this.scheduled = false;
      this.drain();
    };
    requestAnimationFrame(run);
    setTimeout(run, 100);
  }

  drain() {
    let budget = this.lastDrainTook > kSlowDrain ? kSlowFrame : kPerFrame;
    this.lastDrain = performance.now();
    this.lastDrainTook = Infinity; // until it is known
    const follow = this.pane.scrollHeight - this.pane.scrollTop - this.pane.clientHeight < 40;
    const began = performance.now();
    while (this.queue.length && budget > 0 && performance.now() - began < kFrameTime) {
      const item = this.queue[0];
      if (item.kind !== "out") {
        this.queue.shift();
        this.flushDecoder();
        this.appendElement(item.kind === "typed" ? "span" : "div", item.kind, item.text);
        this.partial = null;
        continue;
      }
      const piece = item.bytes.subarray(0, Math.min(budget, kPiece));
      if (piece.length === item.bytes.length) this.queue.shift();
      else item.bytes = item.bytes.subarray(piece.length);
      this.queued -= piece.length;
      budget -= piece.length;
      this.shown += piece.length;
      this.appendText(this.decoder.decode(piece, { stream: true }));
    }
    this.trim();
    if (this.dropped) {
      this.cutNote.hidden = false;
      this.cutNote.textContent = `The output is long: the first ${this.dropped.toLocaleString("en")} bytes are not shown; the pane keeps the last ${kKept / 1024 / 1024} MB.`;
    }
    if (follow) this.pane.scrollTop = this.pane.scrollHeight;
    this.lastDrainTook = performance.now() - this.lastDrain;
    if (this.queue.length) this.schedule();
    else for (const w of this.drainedWaiters.splice(0)) w();
  }

  flushDecoder() {
    this.appendText(this.decoder.decode());
  }

  appendElement(tag, kind, text) {
    const e = document.createElement(tag);
    e.className = kind;
    e.textContent = text;
    this.pane.append(e);
    return e;
  }

  // Output text: whole lines go into blocks of their own; the line not yet
  // ended stays in the last block until it ends.
  appendText(text) {
    while (text) {
      if (!this.partial || this.partial.full) {
        if (this.partial && this.partial.endsLine) this.seal(this.partial);
        this.partial = this.appendElement("span", "out", "");
        this.partial.bytes = 0;
        this.partial.endsLine = false;
      }
      const room = kBlock - this.partial.bytes;
      let take = text.length;
      if (take > room) {
        // The block ends with the last whole line that fits, or takes a
        // piece of a line longer than a block.
        const cut = text.lastIndexOf("\n", room - 1);
        take = cut >= 0 ? cut + 1 : this.partial.endsLine ? 0 : room;
        this.partial.full = true;
      }
      if (take > 0) {
        // A text node of its own: appending to one would copy it whole.
        const piece = text.slice(0, take);
        this.partial.append(piece);
        this.partial.bytes += take;
        this.partial.endsLine = piece.endsWith("\n");
        this.partial.lines = (this.partial.lines || 0) + countLines(piece);
      }
      text = text.slice(take);
    }
  }

  // A full block of whole lines: laid out on its own, and not at all while
  // it is out of view (its height meanwhile estimated from its lines).
  seal(block) {
    block.classList.add("lines");
    if (!this.lineHeight) this.lineHeight = parseFloat(getComputedStyle(this.pane).lineHeight) || 16;
    block.style.containIntrinsicBlockSize = `auto ${Math.ceil(block.lines * this.lineHeight)}px`;
  }

  // The pane holds at most kKept bytes (as characters) of output.
  trim() {
    while (this.shown > kKept) {
      const first = this.pane.firstElementChild;
      if (!first || first === this.partial) break;
      const size = first.textContent.length;
      first.remove();
      if (first.classList.contains("out")) {
        this.shown -= size;
        this.dropped += size;
      }
    }
  }

  // The output as it was when `size` bytes had been printed (a past step
  // of a recorded run), in place of the whole of it; showLive() puts the
  // whole back.
  showAt(size) {
    const parts = [];
    let left = Math.max(0, size - this.rawStart);
    for (const bytes of this.raw) {
      if (left <= 0) break;
      parts.push(bytes.subarray(0, Math.min(left, bytes.length)));
      left -= bytes.length;
    }
    const decoder = new TextDecoder();
    const text = parts.map((p, i) => decoder.decode(p, { stream: i < parts.length - 1 })).join("");
    if (!this.past) {
      this.past = document.createElement("span");
      this.past.className = "then";
      this.pane.append(this.past);
      this.pane.classList.add("past");
    }
    this.past.textContent = size < this.rawStart ? "" : text;
    this.pane.scrollTop = this.pane.scrollHeight;
  }
  showLive() {
    if (!this.past) return;
    this.past.remove();
    this.past = null;
    this.pane.classList.remove("past");
    this.pane.scrollTop = this.pane.scrollHeight;
  }
  // The output the pane shows now, as text (the tests).
  shownText() {
    return this.past ? this.past.textContent : this.text();
  }

  // Resolves once everything queued is in the pane.
  drained() {
    if (!this.queue.length) return Promise.resolve();
    return new Promise((resolve) => this.drainedWaiters.push(resolve));
  }

  // The output shown, as text (the tests).
  text() {
    return [...this.pane.querySelectorAll(".out")].map((s) => s.textContent).join("");
  }
}
