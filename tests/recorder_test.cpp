// The step recorder: programs run forward with it attached; every step is
// then seen again, backwards and forwards, exactly as the machine stood
// when it was about to run.
#include "recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "loop.h"
#include "machine.h"
#include "output.h"
#include "run.h"
#include "trace.h"

namespace {

// The machine as it stood at a before event, taken by the hook.
struct Seen {
  // Filled by view_live inside the hook, before the command acts, so it is the reference that a
  // later seek to the same step must reproduce.
  Recorder::View state;
  uint32_t pass = 0;
  Command command = Command::none;
};
// The hook is a plain function without access to the fixture, so it reaches the running test's
// list through this pointer. SetUp points it at seen_ and TearDown clears it.
std::vector<Seen>* seen = nullptr;
// The step before which the hook halts the run. The step about to run is already counted when the
// hook is called, so -1 matches no step.
int64_t halt_at = -1;

// The context pointer must be the same recorder the hook is attached to: the view and the step
// count are both taken from it.
int remember(const TraceEvent& e, void* context) {
  if (e.what != TraceEvent::What::before) return kContinue;
  auto* r = static_cast<Recorder*>(context);
  Seen s;
  r->view_live(s.state);
  s.pass = e.controls && e.controls->command == Command::while_ ? static_cast<uint32_t>(e.controls->pass) : 0;
  s.command = e.command;
  seen->push_back(std::move(s));
  // The size includes the step about to run, so its index is size() - 1: with halt_at 3, the run
  // halts when the size is 4.
  return static_cast<int64_t>(r->size()) - 1 == halt_at ? kHalt : kContinue;
}

void discard(const char*, size_t) {}

void expect_same(const Recorder::View& got, const Recorder::View& want, const std::string& where) {
  EXPECT_EQ(got.step, want.step) << where;
  // The banks are compared byte for byte, so a float cell must come back with the same bits: a NaN
  // equals itself, and 0 differs from -0.
  EXPECT_EQ(0, std::memcmp(got.memi, want.memi, sizeof got.memi)) << where << ": integer bank";
  EXPECT_EQ(0, std::memcmp(got.memc, want.memc, sizeof got.memc)) << where << ": character bank";
  EXPECT_EQ(0, std::memcmp(got.memf, want.memf, sizeof got.memf)) << where << ": float bank";
  // String cells are addressed from kCells up, so index i here is cell i + kCells in programs:
  // mems[2] is cell 130.
  for (int i = 0; i < kCells; ++i)
    EXPECT_EQ(got.mems[i], want.mems[i]) << where << ": string cell " << i + kCells;
  EXPECT_EQ(got.position, want.position) << where << ": command stream";
  EXPECT_EQ(got.output, want.output) << where << ": output";
  EXPECT_EQ(got.console, want.console) << where << ": console input";
}

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_machine();
    set_output_sink(discard);
    seen = &seen_;
    halt_at = -1;
  }
  void TearDown() override {
    recorder_.detach();
    set_output_sink(nullptr);
    seen = nullptr;
  }
  // Runs the program to its end (or a halt) with the recorder attached.
  int record(const std::string& program, const std::string& typed = "") {
    // The text and streams are members, so they are still there when a test asks for views after
    // this call returns.
    program_ = program;
    typed_ = typed;
    commands_.assign(program_);
    console_.assign(typed_);
    bind_streams(commands_, console_);
    recorder_.attach(remember, &recorder_);
    int status = read_execute(Loop::file, false);
    recorder_.detach();
    // The hook sees only the states before steps, so the state left after the last one is in no
    // entry of seen_ and is taken here.
    Seen end;
    recorder_.view_live(end.state);
    end_ = std::move(end);
    return status;
  }
  // Every kept step, from the last back to the first and forward again,
  // against what the hook saw there.
  void expect_every_step_as_it_was(const std::string& name) {
    // One view is carried through the whole walk, so each seek starts from the neighbouring step
    // and an error in undoing or redoing a step shows where it arises.
    Recorder::View view;
    recorder_.view_live(view);
    expect_same(view, end_.state, name + ": live");
    uint64_t live = recorder_.live_step();
    // The test comes before the decrement, so the unsigned counter cannot wrap within the body:
    // with live 3 and first 0 it visits 2, 1 and 0.
    for (uint64_t k = live; k-- > recorder_.first();) {
      ASSERT_TRUE(recorder_.seek(view, k)) << name << ": step " << k;
      expect_same(view, seen_.at(k).state, name + ": back to step " + std::to_string(k));
    }
    // The view already stands at the first kept step after the walk back, so going forward begins
    // one later.
    for (uint64_t k = recorder_.first() + 1; k < live; ++k) {
      ASSERT_TRUE(recorder_.seek(view, k));
      expect_same(view, seen_.at(k).state, name + ": forward to step " + std::to_string(k));
    }
    ASSERT_TRUE(recorder_.seek(view, live));
    // After a halt the live step has an entry in seen_, as the hook saw it before stopping. When
    // the live step lies past the last entry, the state taken after the run stands in.
    expect_same(view, live < seen_.size() ? seen_[live].state : end_.state,
                name + ": forward to the live step");
  }

  Recorder recorder_;
  // Indexed by step number, which holds only if it is emptied before another program is recorded
  // in the same test.
  std::vector<Seen> seen_;
  Seen end_;
  std::string program_, typed_;
  Stream commands_, console_;
};

struct Case {
  const char* name;
  const char* program;
  const char* typed;
  int status;
  // Commands run by an "if" or "while" count as steps of their own, and so does the one that
  // fails; a skipped command does not. "loop" has two sets, the while, four pluses, put and end:
  // 9.
  size_t steps;
};
// Other tests pick programs by index, 1 for "loop" and 5 for "loop of ifs", so new cases belong at
// the end.
const Case kCases[] = {
    {"numeric", "set 0 5 1\nset 1 3 1\nplus 0 1 2 1\nput 2 1\nset 0 200 2\nconvert 0 2 4 3\nput 4 3\nend\n",
     "", 0, 8},
    {"loop",
     "set 1 4 1\nset 2 1 1\nwhile 1 0 les 1 plus\n 0 2 0 1\n 0 2 0 1\n 0 2 0 1\n 0 2 0 1\nput 0 1\nend\n", "",
     0, 9},
    {"strings",
     "sset 130 Hello\nsplus 130 130 131\nsget 132\nssize 131 4\nsput 131\nscopy 131 130\nsset 131\nend\n",
     "typed line\nmore\n", 0, 8},
    {"console", "get 3 1 get 4 3 get 5 2 put 3 1 put 4 3 put 5 2 get 6 1 end", "42 2.5 x", 0, 8},
    {"conditions",
     "set 0 1 1 if 1 0 equ 0 put 0 1 if 1 0 neq 0 put 0 1 if 1 0 equ 0 if 1 0 equ 0 set 7 9 1 end", "", 0, 8},
    {"loop of ifs",
     "set 1 3 1 set 2 1 1 while 1 0 les 1 if 1 0 les 1 plus 0 2 0 1 1 0 les 1 plus 0 2 0 1 1 0 les 1 plus 0 "
     "2 0 1 end",
     "", 0, 10},
    {"failure", "set 0 1 1\ndivide 0 1 2 1\nput 0 1\n", "", -1, 2},
    {"no command", "set 0 1 1 bogus 3", "", -1, 2},
    {"string cell out of its bank", "sset 130 x\nscopy 130 300\n", "", -1, 2},
    {"numeric cell out of its bank", "set 0 1 1\ncopy 0 500 1\n", "", -1, 2},
    {"string cell below its bank", "sget 5\nend\n", "line\n", -1, 1},
    {"negative string cell", "sset -1 x\n", "", -1, 1},
    {"end of file", "set 0 1 1\nset 0 2 1", "", 0, 2},
};

TEST_F(RecorderTest, EveryStepIsSeenAgainAsItWas) {
  for (const Case& c : kCases) {
    // SetUp runs once for the whole test, so each program needs its own fresh machine and empty
    // list.
    reset_machine();
    seen_.clear();
    EXPECT_EQ(record(c.program, c.typed), c.status) << c.name;
    EXPECT_EQ(recorder_.size(), c.steps) << c.name;
    EXPECT_EQ(recorder_.size(), seen_.size()) << c.name;
    EXPECT_EQ(recorder_.dropped(), 0u) << c.name;
    expect_every_step_as_it_was(c.name);
  }
}

// The passes of a "while" and the command that runs each step.
TEST_F(RecorderTest, StepsKnowTheirPassAndTheirController) {
  ASSERT_EQ(record(kCases[5].program), 0);
  // set, set, while, then per pass: the if (the body) and the plus it runs.
  const Command expected[] = {Command::set, Command::set,  Command::while_, Command::if_,  Command::plus,
                              Command::if_, Command::plus, Command::if_,    Command::plus, Command::end};
  ASSERT_GE(recorder_.size(), std::size(expected));
  for (size_t k = 0; k < std::size(expected); ++k) {
    const Recorder::Step& s = recorder_.step(k);
    EXPECT_EQ(s.command, expected[k]) << "step " << k;
    if (s.command == Command::if_) {
      EXPECT_EQ(s.depth, 1) << "step " << k;
      // The ifs are steps 3, 5 and 7, which gives passes 1, 2 and 3.
      EXPECT_EQ(s.pass, (k - 3) / 2 + 1) << "step " << k;
      // The controller is kept as a distance back, not as a step number: the if at step 5 holds 3,
      // which leads to the while at step 2.
      EXPECT_EQ(k - s.controller, 2u) << "step " << k << ": run by the while";
    }
    if (s.command == Command::plus) {
      EXPECT_EQ(s.depth, 2) << "step " << k;
      EXPECT_EQ(s.controller, 1u) << "step " << k << ": run by the if before it";
      EXPECT_EQ(s.pass, 0u) << "step " << k;
    }
    if (s.depth == 0) {
      // Zero stands for no controller, since a step cannot be run by itself.
      EXPECT_EQ(s.controller, 0u) << "step " << k;
    }
  }
}

// A hook halts the run before a step acts: the machine stands there.
TEST_F(RecorderTest, AHaltStopsTheRunBeforeTheStepActs) {
  // In "loop" these are the first command, the first pass of the while (step 3) and its last (step
  // 6).
  for (int64_t at : {0, 3, 6}) {
    reset_machine();
    seen_.clear();
    halt_at = at;
    EXPECT_EQ(record(kCases[1].program), kHalt) << at;
    // The halted step is counted although it never acted.
    EXPECT_EQ(recorder_.size(), static_cast<uint64_t>(at) + 1);
    EXPECT_EQ(recorder_.live_step(), static_cast<uint64_t>(at));
    expect_same(end_.state, seen_.back().state, "halted at " + std::to_string(at));
    expect_every_step_as_it_was("halted at " + std::to_string(at));
  }
}

// A small budget keeps the last steps, exactly, and says it dropped the rest.
TEST_F(RecorderTest, TheBudgetKeepsTheLastSteps) {
  Recorder small(100 * (sizeof(Recorder::Step) + sizeof(Recorder::Change)));
  std::string program = "set 1 1000 1 set 2 1 1 sset 130 x\nwhile 1 0 les 1 plus";
  for (int i = 0; i < 1000; ++i) program += " 0 2 0 1";
  program += " splus 130 130 130 end";
  commands_.assign(program);
  console_.assign("");
  bind_streams(commands_, console_);
  small.attach(remember, &small);
  EXPECT_EQ(read_execute(Loop::file, false), 0);
  small.detach();
  // The size counts dropped steps too: four commands up to the while, 1000 passes, then splus and
  // end.
  EXPECT_EQ(small.size(), 1006u);
  EXPECT_GT(small.dropped(), 900u);
  EXPECT_LE(small.bytes(), 100 * (sizeof(Recorder::Step) + sizeof(Recorder::Change)));
  Recorder::View view;
  small.view_live(view);
  // sset keeps the blank before its text, so the cell held " x" and splus joined it to itself.
  EXPECT_EQ(view.mems[2], " x x");
  EXPECT_FALSE(small.seek(view, small.first() - 1));
  for (uint64_t k = small.live_step(); k-- > small.first();) {
    ASSERT_TRUE(small.seek(view, k));
    expect_same(view, seen_.at(k).state, "step " + std::to_string(k));
    // Where its reads began, and the "while" running it, dropped or not.
    EXPECT_EQ(small.reads_from(k), seen_.at(k - 1).state.position) << "step " << k;
    const Recorder::Step& s = small.step(k);
    if (s.command == Command::plus) {
      // The while is step 3, long before the first kept step, yet find must still return it
      // because kept steps were run by it.
      ASSERT_NE(small.find(k - s.controller), nullptr) << "step " << k;
      EXPECT_EQ(small.find(k - s.controller)->command, Command::while_) << "step " << k;
      EXPECT_EQ(k - s.controller, 3u) << "step " << k;
    }
  }
  EXPECT_EQ(small.find(0), nullptr);  // a "set" dropped
}

// A text too large for the budget cannot be undone: nothing before it is kept.
TEST_F(RecorderTest, AStepTooLargeToUndoForgetsTheStepsBeforeIt) {
  Recorder small(1024);
  std::string program = "set 0 1 1 sset 130 " + std::string(600, 'y') + "\nset 0 2 1 end";
  commands_.assign(program);
  console_.assign("");
  bind_streams(commands_, console_);
  small.attach(remember, &small);
  EXPECT_EQ(read_execute(Loop::file, false), 0);
  small.detach();
  EXPECT_EQ(small.size(), 4u);
  // Steps 0 and 1 are gone, the long sset itself included, so the earliest state to be had is the
  // one just after it.
  EXPECT_EQ(small.first(), 2u);
  Recorder::View view;
  small.view_live(view);
  ASSERT_TRUE(small.seek(view, 2));
  expect_same(view, seen_.at(2).state, "after the long text");
  EXPECT_FALSE(small.seek(view, 1));
}

// 10^6 one-cell steps fit in the default budget.
TEST(RecorderBudget, AMillionStepsFit) {
  // With the sizes below, a step and its one change take 60 bytes, so a million need 60,000,000. A
  // field added to either struct raises that and fails the exact size checks.
  EXPECT_LE(1000000 * (sizeof(Recorder::Step) + sizeof(Recorder::Change)), Recorder::kDefaultBudget);
  EXPECT_EQ(sizeof(Recorder::Step), 48u);
  EXPECT_EQ(sizeof(Recorder::Change), 12u);
}

}  // namespace
