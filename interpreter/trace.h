// What the core tells about a run besides its output: an event for each
// command (the tracer, or an observer that may also halt the run) and,
// when a run fails, where and why.
//
// Places are byte offsets into the command stream; the command stream
// turns them into lines and columns (Stream::locate) only when asked.
#pragma once

#include <cstdint>
#include <string_view>

#include "banks.h"
#include "commands.h"
#include "messages.h"

// A cell a command wrote: the bank and the address as the program wrote it
// (128..255 for a string cell).
struct CellRef {
  Bank bank = Bank::none;
  int address = 0;
};

// A control command active around an event, innermost first.
struct ControlFrame {
  Command command = Command::none;  // "if" or "while"
  uint64_t offset = 0;              // where its word begins
  // A "while" observed: the pass running, from 1 (0 before the first and
  // in a loop that began unobserved).
  int pass = 0;
  ControlFrame* outer = nullptr;
};

struct TraceEvent {
  // Provided, so that the members are stored one by one: the compiler
  // clears a whole aggregate with "rep stos" instead, which costs the
  // tracer more than the rest of making an event.
  TraceEvent() {}
  // What happened (Kind is an operand's).
  enum class What : uint8_t {
    executed,  // a command ran (or failed: result -1)
    skipped,   // a command a false "if" consumed without running it
    test,      // "if" or "while" tested its condition; for "while" once per pass
    before,    // a command is about to run, its operands read (observers only)
  };
  What what = What::executed;
  Command command = Command::none;
  std::string_view word;              // the command word as read
  int depth = 0;                      // 0 at the top; n inside n control commands
  uint64_t offset = 0;                // where the command word begins
  const int32_t* integers = nullptr;  // the integer operands as read, in order
  int integer_count = 0;
  std::string_view words[2];  // the word operands as read (comparison, body)
  int word_count = 0;
  // executed: the result code. test: the condition's (1 holds, 0 does not,
  // -1 failed).
  int result = 1;
  int passes = 0;  // test of a "while": the passes made before it
  // executed with result 1: the cells written, in the table's order;
  // before: the cells it will write if it does not fail, their addresses
  // as read, not checked yet.
  CellRef written[kMaxCellsWritten];
  int written_count = 0;
  // executed: what it printed on standard output, its first bytes
  // (Captured::kFirstBytes at most) and how many bytes it printed in all.
  std::string_view printed;
  uint64_t printed_size = 0;
  // executed: where its operand reads began (0 when the reader cannot
  // tell): a "while" reads each pass's operands from further on.
  uint64_t reads_from = 0;
  bool read_failed = false;                // its operand reads failed the command stream
  int unread = 0;                          // its last operands, which no read found (not listed)
  bool console_failed = false;             // its read of console input failed
  const ControlFrame* controls = nullptr;  // the control commands around it
};

using Tracer = void (*)(const TraceEvent&);
// nullptr (the default) turns tracing off. Replaces any observer.
void set_tracer(Tracer tracer);

// While a tracer is set, a command watcher hears of each command that ran
// (not "if" and "while", whose tests the tracer hears) in place of the
// tracer, with no event made: its word's offset, its integer operands as
// read, its depth. The tracer still hears of tests, skips and words that
// name no command; the lint, when it is the tracer, still keeps its cells
// and checks the commands a rule may have something to say about. For the
// language server, which needs no more of most commands. nullptr (the
// default) turns it off.
using CommandWatcher = void (*)(Command command, uint64_t offset, const int32_t* integers, int depth);
void set_command_watcher(CommandWatcher watcher);

// An observer sees what a tracer sees and a `before` event for each
// command about to run (every command word dispatched, a word that names
// no command and each pass of a "while" included). It answers each before
// event with kContinue to let the command run, or kHalt (run.h): the
// command does not act, and kHalt travels up through run and read_execute
// instead of a result (nothing is printed). Its answer to other events
// is not read. nullptr (the default) turns it off; it replaces any
// tracer. A run nobody observes pays nothing for this.
using Observer = int (*)(const TraceEvent&);
void set_observer(Observer observer);
