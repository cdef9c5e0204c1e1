// The step recorder: what each step of a run changed, kept so that the
// machine can be shown as it was at any recent step (a debugger's step
// back, the playground's timeline). Native and WebAssembly alike; no
// threads, no exceptions of its own, no JSON.
//
// A step is one command about to run: each command word dispatched (the
// loop's, the one an "if" runs, each pass of a "while"'s body, a word
// that names no command), in the order they run. Step k's state is the
// machine just before step k acts: its operands are read, the banks are
// as the steps before it left them.
//
// Using it:
//
//   Recorder recorder;                 // at most kDefaultBudget bytes
//   recorder.attach(hook, context);    // the core's observer from now on
//   read_execute(Loop::file, ...);     // or any run; kHalt if hook halts
//   recorder.detach();
//
// The hook (optional) is called for every event after the recorder has
// seen it, with the step just recorded for a before event: its answer to
// a before event (kContinue or kHalt, run.h) is the observer's. A host
// that pauses (a debugger's thread, the page through Asyncify) waits
// inside the hook; while it waits, the recorder and the machine hold
// still and can be read.
//
// Looking back: a View is the four banks and the places of one step.
// view_live() copies the machine as it stands (at live_step()); seek()
// then moves a view to any kept step, from first() to live_step(), by
// undoing or redoing the recorded changes: each step moved costs the
// cells that step wrote, backwards as forwards. The machine itself is
// never rewound (its control state lives on the C++ stack, and a pipe
// cannot be read again): to see a step older than first(), run the
// program again from the start with the same input and exec off, and
// halt it there.
//
// Layout: each step is a Step of 48 bytes and each cell it wrote a
// Change of 12 bytes, in rings kept in step order; a string cell's old
// and new texts are kept whole beside them. When the bytes kept would
// pass the budget, the oldest steps are dropped (dropped() counts them;
// say so when it first grows). One step whose texts alone would take
// more than a quarter of the budget cannot be undone: the steps up to it
// are dropped. The "if"s and "while"s that run a kept step are kept
// beside the ring when they fall out of it, at most one per depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "banks.h"
#include "commands.h"
#include "trace.h"

class Recorder {
 public:
  static constexpr size_t kDefaultBudget = size_t{64} << 20;  // 10^6 steps and more

  struct Step {
    uint64_t offset;        // where its command word begins in the command stream
    uint64_t position;      // where the command stream stood, its operands read
    uint64_t output;        // bytes printed before it acted (output_length)
    uint64_t console;       // where console input stood before it acted
    uint32_t first_change;  // its changes begin here (see changes())
    uint32_t pass;          // the pass of the "while" it is the body of; 0 for none
    uint32_t controller;    // how many steps back the "if"/"while" running it is; 0: none
    uint16_t depth;         // 0 at the top, n inside n control commands
    Command command;        // Command::none: a word that names no command
    uint8_t change_count;
  };
  struct Change {
    uint32_t before, after;  // the value's bits; for a string cell, its texts (text())
    Bank bank;
    uint8_t cell;  // 0..127 in its bank
    uint16_t unused = 0;
  };

  // The banks and places of one step.
  struct View {
    int32_t memi[kCells];
    signed char memc[kCells];
    float memf[kCells];
    std::string mems[kCells];
    uint64_t step = 0;
    uint64_t position = 0, output = 0, console = 0;
  };

  using Hook = int (*)(const TraceEvent& event, void* context);

  explicit Recorder(size_t budget = kDefaultBudget);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Becomes the core's observer (one recorder at a time) and begins anew:
  // steps are counted from 0.
  void attach(Hook hook = nullptr, void* context = nullptr);
  // Stops observing; what was recorded stays readable.
  void detach();

  // Steps recorded so far, dropped ones included; the last is size() - 1.
  uint64_t size() const { return first_ + steps_.size(); }
  // The oldest step kept.
  uint64_t first() const { return first_; }
  uint64_t dropped() const { return first_; }
  bool kept(uint64_t k) const { return k >= first_ && k < size(); }
  // A kept step.
  const Step& step(uint64_t k) const { return steps_[k - first_]; }
  // A kept step, or an "if"/"while" dropped from the ring that still runs
  // a kept step (the stack of every kept step stays whole); nullptr for
  // any other.
  const Step* find(uint64_t k) const;
  // Where a kept step's reads began: where the step before it left the
  // command stream (for a pass of a "while", its operand group follows).
  uint64_t reads_from(uint64_t k) const { return k > first_ ? step(k - 1).position : before_first_; }
  const Change* changes(const Step& s) const { return &changes_[s.first_change - change_base_]; }
  // The text a string cell's change holds (its before or after).
  const std::string& text(uint32_t index) const { return texts_[index - text_base_]; }
  // The step the machine stands at: the last one while it waits to act
  // (inside the hook), the one after it once it has acted.
  uint64_t live_step() const { return size() - (waiting_ ? 1 : 0); }
  // Bytes kept now.
  size_t bytes() const { return bytes_; }

  void view_live(View& v) const;
  // Moves the view to step k (first() <= k <= live_step()); false,
  // changing nothing, for a step not kept.
  bool seek(View& v, uint64_t k) const;

 private:
  static int observe(const TraceEvent& e);
  void before(const TraceEvent& e);
  void executed(const TraceEvent& e);
  void drop_oldest();
  void forget_through_last();
  void keep_within_budget();
  uint32_t keep_text(const std::string& t);
  void apply(View& v, const Step& s, bool undo) const;

  size_t budget_;
  Hook hook_ = nullptr;
  void* context_ = nullptr;
  uint64_t first_ = 0;
  uint64_t before_first_ = 0;  // the position of the step before the first kept
  std::deque<Step> steps_;
  std::deque<Change> changes_;
  uint32_t change_base_ = 0;  // the index of changes_.front(), mod 2^32
  std::deque<std::string> texts_;
  uint32_t text_base_ = 0;
  size_t bytes_ = 0;
  bool waiting_ = false;  // the last step has not acted yet
  // The cells the waiting step is about to write, and their old values.
  struct Pending {
    Bank bank;
    uint8_t cell;
    uint32_t bits;
    std::string text;
  };
  Pending pending_[kMaxCellsWritten > 0 ? kMaxCellsWritten : 1];
  int pending_count_ = 0;
  std::vector<uint64_t> last_at_depth_;  // the latest step at each depth
  // The control commands dropped that run the oldest step kept (and so
  // every later one that runs inside them).
  std::map<uint64_t, Step> dropped_controls_;
  void keep_controls_of_first();
};
