/*
 * Turns the core's trace events into an undo log. A before event appends a step and saves the old
 * values of the cells its command names; the executed event that follows pairs them with the new
 * values, and the waiting flag tells whether that has happened yet. Steps, changes and texts sit
 * in three queues that grow at the back and are trimmed together at the front, with running bases
 * that keep stored indices valid. Views move along this log while the machine stays as it is.
 */
#include "recorder.h"

#include <cstring>

#include "machine.h"
#include "output.h"
#include "run.h"

namespace {

Recorder* active = nullptr;

// Copying the bytes keeps floats exact, negative zero and NaN payloads included. A char goes
// through uint8_t so that its sign does not spread: -1 is kept as 255, which set_bits turns back
// into -1.
uint32_t bits_of(Bank bank, int cell) {
  uint32_t b = 0;
  switch (bank) {
    case Bank::memi: std::memcpy(&b, &memi[cell], sizeof memi[cell]); break;
    case Bank::memc: b = static_cast<uint8_t>(memc[cell]); break;
    case Bank::memf: std::memcpy(&b, &memf[cell], sizeof memf[cell]); break;
    default: break;
  }
  return b;
}

void set_bits(Recorder::View& v, Bank bank, int cell, uint32_t b) {
  switch (bank) {
    case Bank::memi: std::memcpy(&v.memi[cell], &b, sizeof v.memi[cell]); break;
    case Bank::memc: v.memc[cell] = static_cast<signed char>(static_cast<uint8_t>(b)); break;
    case Bank::memf: std::memcpy(&v.memf[cell], &b, sizeof v.memf[cell]); break;
    default: break;
  }
}

// A written cell as the table names it: its bank and its index there.
int index_of(const CellRef& c) { return c.bank == Bank::mems ? c.address - kCells : c.address; }

}  // namespace

Recorder::Recorder(size_t budget) : budget_(budget) {}

Recorder::~Recorder() { detach(); }

void Recorder::attach(Hook hook, void* context) {
  // Detaching first lets a recorder be attached again. Another recorder that was active is simply
  // displaced: its own detach() then finds that it is no longer the active one and leaves the new
  // observer in place.
  detach();
  hook_ = hook;
  context_ = context;
  first_ = 0;
  before_first_ = 0;
  steps_.clear();
  changes_.clear();
  texts_.clear();
  change_base_ = text_base_ = 0;
  bytes_ = 0;
  waiting_ = false;
  pending_count_ = 0;
  last_at_depth_.clear();
  dropped_controls_.clear();
  active = this;
  set_observer(observe);
}

void Recorder::detach() {
  if (active != this) return;
  set_observer(nullptr);
  active = nullptr;
}

// The log is updated before the hook runs, so a hook called for a before event finds the new step
// as the last one, with live_step() naming it.
int Recorder::observe(const TraceEvent& e) {
  Recorder& r = *active;
  if (e.what == TraceEvent::What::before) r.before(e);
  if (e.what == TraceEvent::What::executed) r.executed(e);
  if (!r.hook_) return kContinue;
  return r.hook_(e, r.context_);
}

void Recorder::before(const TraceEvent& e) {
  uint64_t k = size();
  Step s{};
  s.offset = e.offset;
  s.position = command_stream->position();
  s.output = output_length();
  s.console = console_input->position();
  // This index may wrap past 2^32; changes() subtracts change_base_ in the same unsigned
  // arithmetic, so the distance still comes out right.
  s.first_change = change_base_ + static_cast<uint32_t>(changes_.size());
  const ControlFrame* inner = e.controls;
  if (inner && inner->command == Command::while_) s.pass = static_cast<uint32_t>(inner->pass);
  size_t depth = static_cast<size_t>(e.depth);
  // UINT64_MAX marks a depth at which no step has been seen, as when recording starts inside a
  // control command; the step then gets controller 0. Otherwise, step 12 at depth 1 after step 9
  // at depth 0 gets controller 3.
  if (last_at_depth_.size() <= depth) last_at_depth_.resize(depth + 1, UINT64_MAX);
  if (depth > 0 && last_at_depth_[depth - 1] != UINT64_MAX) {
    uint64_t back = k - last_at_depth_[depth - 1];
    s.controller = back > UINT32_MAX ? 0 : static_cast<uint32_t>(back);
  }
  last_at_depth_[depth] = k;
  s.depth = static_cast<uint16_t>(e.depth);
  s.command = e.command;
  pending_count_ = 0;
  for (int i = 0; i < e.written_count && i < kMaxCellsWritten; ++i) {
    // Not checked yet: a command with an address out of its bank fails,
    // and writes nothing.
    int a = e.written[i].address;
    // String cells are addressed from kCells up to 2 * kCells - 1, so address kCells + 5 is cell 5
    // of mems; the other banks start at 0.
    if (e.written[i].bank == Bank::mems ? a < kCells || a >= 2 * kCells : a < 0 || a >= kCells) continue;
    Pending& p = pending_[pending_count_++];
    p.bank = e.written[i].bank;
    p.cell = static_cast<uint8_t>(index_of(e.written[i]));
    if (p.bank == Bank::mems)
      p.text = mems[p.cell];
    else
      p.bits = bits_of(p.bank, p.cell);
  }
  steps_.push_back(s);
  bytes_ += sizeof(Step);
  waiting_ = true;
  keep_within_budget();
}

void Recorder::executed(const TraceEvent& e) {
  if (!waiting_) return;  // a command that began before the recorder
  waiting_ = false;
  // The failed step stays in the log with no changes, and since it no longer waits, live_step()
  // moves past it.
  if (e.result != kContinue) return;  // a command that fails writes nothing
  Step& s = steps_.back();
  size_t texts = 0;
  for (int i = 0; i < e.written_count && i < pending_count_; ++i) {
    const Pending& p = pending_[i];
    Change c{};
    c.bank = p.bank;
    c.cell = p.cell;
    if (p.bank == Bank::mems) {
      texts += p.text.size() + mems[p.cell].size();
      c.before = keep_text(p.text);
      c.after = keep_text(mems[p.cell]);
    } else {
      c.before = p.bits;
      c.after = bits_of(p.bank, p.cell);
    }
    changes_.push_back(c);
    bytes_ += sizeof(Change);
    ++s.change_count;
  }
  for (int i = 0; i < pending_count_; ++i) pending_[i].text.clear();
  // Old and new texts count together: with the default 64 MiB budget, more than 16 MiB in one step
  // empties the log.
  if (texts > budget_ / 4)
    forget_through_last();
  else
    keep_within_budget();
}

uint32_t Recorder::keep_text(const std::string& t) {
  texts_.push_back(t);
  bytes_ += t.size() + sizeof(std::string);
  // With text_base_ at 4 and three texts held, the newest gets index 6, and text(6) reads slot 2.
  return text_base_ + static_cast<uint32_t>(texts_.size() - 1);
}

void Recorder::drop_oldest() {
  // This refers into the queue, so everything needed from the step is read before pop_front().
  // Each string change removes two texts, in the order executed() stored them: before, then after.
  const Step& s = steps_.front();
  for (int i = 0; i < s.change_count; ++i) {
    if (changes_.front().bank == Bank::mems) {
      for (int t = 0; t < 2; ++t) {
        bytes_ -= texts_.front().size() + sizeof(std::string);
        texts_.pop_front();
        ++text_base_;
      }
    }
    changes_.pop_front();
    ++change_base_;
    bytes_ -= sizeof(Change);
  }
  if (s.command == Command::if_ || s.command == Command::while_) dropped_controls_[first_] = s;
  before_first_ = s.position;
  steps_.pop_front();
  bytes_ -= sizeof(Step);
  ++first_;
  keep_controls_of_first();
}

// Of the control commands dropped, those that run the oldest kept step:
// a later step runs inside no other that began before it.
void Recorder::keep_controls_of_first() {
  // When the log has just been emptied there is no step to walk from, so the control commands
  // stay: the next step may still run inside them.
  if (steps_.empty() || dropped_controls_.empty()) return;
  std::map<uint64_t, Step> kept_controls;
  uint64_t k = first_;
  // Climbs from the oldest kept step by its controller distances. If that is step 12 with
  // controller 3, step 9 is looked up and kept, and the climb ends there if its own controller is
  // 0.
  for (const Step* s = &steps_.front(); s && s->controller != 0 && s->controller <= k;) {
    k -= s->controller;
    s = find(k);
    if (s && k < first_) kept_controls[k] = *s;
  }
  dropped_controls_.swap(kept_controls);
}

const Recorder::Step* Recorder::find(uint64_t k) const {
  if (kept(k)) return &step(k);
  auto it = dropped_controls_.find(k);
  return it == dropped_controls_.end() ? nullptr : &it->second;
}

// The last step cannot be undone: none before it can be reached either.
void Recorder::forget_through_last() {
  while (!steps_.empty()) drop_oldest();
}

// The newest step stays even when it alone exceeds the budget, because executed() still has to add
// its changes to steps_.back().
void Recorder::keep_within_budget() {
  while (bytes_ > budget_ && steps_.size() > 1) drop_oldest();
}

void Recorder::view_live(View& v) const {
  std::memcpy(v.memi, memi, sizeof v.memi);
  std::memcpy(v.memc, memc, sizeof v.memc);
  std::memcpy(v.memf, memf, sizeof v.memf);
  for (int i = 0; i < kCells; ++i) v.mems[i] = mems[i];
  v.step = live_step();
  v.position = command_stream->position();
  v.output = output_length();
  v.console = console_input->position();
}

void Recorder::apply(View& v, const Step& s, bool undo) const {
  if (s.change_count == 0) return;
  const Change* c = changes(s);
  // Undone last change first: a step that wrote one cell twice ends as
  // it began.
  for (int n = 0; n < s.change_count; ++n) {
    const Change& x = c[undo ? s.change_count - 1 - n : n];
    uint32_t value = undo ? x.before : x.after;
    if (x.bank == Bank::mems)
      v.mems[x.cell] = text(value);
    else
      set_bits(v, x.bank, x.cell, value);
  }
}

bool Recorder::seek(View& v, uint64_t k) const {
  uint64_t live = live_step();
  // The view's own step must be in range too: a view left behind while old steps were dropped can
  // no longer be moved and has to be filled again by view_live().
  if (k < first_ || k > live || v.step < first_ || v.step > live) return false;
  // Step n leads from state n to state n + 1, so going from 10 back to 7 undoes steps 9, 8 and 7,
  // and going forward again redoes 7, 8 and 9.
  for (; v.step > k; --v.step) apply(v, step(v.step - 1), true);
  for (; v.step < k; ++v.step) apply(v, step(v.step), false);
  // Once the last step has acted, the live state has no step recorded for it yet, so its places
  // come from the streams themselves.
  if (k < size()) {
    const Step& s = step(k);
    v.position = s.position;
    v.output = s.output;
    v.console = s.console;
  } else {
    v.position = command_stream->position();
    v.output = output_length();
    v.console = console_input->position();
  }
  return true;
}
