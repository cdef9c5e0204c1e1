// What the core tells about a run besides its output: an event for each
// command (the tracer) and, when a run fails, where and why.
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

struct TraceEvent {
  // What happened (Kind is an operand's).
  enum class What : uint8_t {
    executed,  // a command ran (or failed: result -1)
    skipped,   // a command a false "if" consumed without running it
    test,      // "if" or "while" tested its condition; for "while" once per pass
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
  // executed with result 1: the cells written, in the table's order.
  CellRef written[kMaxCellsWritten];
  int written_count = 0;
  // executed: what it printed on standard output, its first bytes
  // (Captured::kFirstBytes at most) and how many bytes it printed in all.
  std::string_view printed;
  uint64_t printed_size = 0;
  // executed: where its operand reads began (0 when the reader cannot
  // tell): a "while" reads each pass's operands from further on.
  uint64_t reads_from = 0;
  bool read_failed = false;     // its operand reads failed the command stream
  int unread = 0;               // its last operands, which no read found (not listed)
  bool console_failed = false;  // its read of console input failed
};

using Tracer = void (*)(const TraceEvent&);
// nullptr (the default) turns tracing off.
void set_tracer(Tracer tracer);
