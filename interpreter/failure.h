// Failures: why the last run failed, and the report that says so on
// standard error. This unit owns the record, filled in from rare events
// only (a command failed, a console read failed for the first time, a
// control command ended), the causes (one table of texts, one table of
// hints) and their formatting. The banks of the cells named and where
// their values came from are worked out when a report is due.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commands.h"
#include "messages.h"
#include "stream.h"
#include "trace.h"

// The causes a handler names itself when it fails; every other
// explanation follows from the message and the operands.
enum class Cause : uint8_t {
  from_operands,
  string_too_long,  // a joined string would pass kMaxString; the size
  line_too_long,
  memory_ran_out,
  memory_ran_out_for_the_line,
  program_ends_inside_loop,  // the stream failed between two passes; the passes
};

// Why the last run failed, filled in as the failure passes up.
struct Failure {
  Message message = Message::invalid;
  Cause cause = Cause::from_operands;
  uint64_t number = 0;  // the cause's number: a size, the passes
  uint64_t offset = 0;  // the failing command word
  Command command = Command::none;
  std::string word;  // the word as read, when it names no command
  int32_t integers[kMaxOperands] = {};
  std::string words[2];
  bool empty_word = false;  // no command word could be read
  bool controlled = false;
  Command controller = Command::none;  // the "if" or "while" that ran it
  uint64_t controller_offset = 0;
  int pass = 0;  // the pass of that "while", from 1; 0 when unknown
  // The command stream when the command failed: where the next read
  // began, and the reads that failed.
  uint64_t end_offset = 0;
  Stream::Failed stream_failed = Stream::Failed::no;
  uint64_t stream_offset = 0;
  uint64_t failed_reads = 0;
};

// The failure that ended the last run; meaningful once run has returned -1
// to the read-execute loop.
const Failure& last_failure();

// The lines that say where and why the last run failed.
[[gnu::cold]] std::string failure_report();

// What run tells this unit. A command failed with a message (and a cause
// of its own); then, once, the command that failed, with its operands as
// read and the control command that ran it.
[[gnu::cold]] void record_failure(Message m, Cause cause = Cause::from_operands, uint64_t number = 0);
struct Controller {
  Command command = Command::none;
  uint64_t offset = 0;
};
[[gnu::cold]] void record_command(Command c, std::string_view word, uint64_t offset, const int32_t* integers,
                                  const std::string* words, Controller controller);
bool command_recorded();
// The pass of the innermost "while" in which the failure arose.
[[gnu::cold]] void record_pass(int pass);
// A console read of "get" or "sget" at `offset` failed: the first time
// is kept, and malformed input is warned about at once, or, when `later`
// (a traced command), by console_warning_now after its trace line.
[[gnu::cold]] void record_console_failure(uint64_t offset, Command c, int address, int type,
                                          bool later = false);
[[gnu::cold]] void console_warning_now();
// Where warnings go, a line at a time: standard error unless set (the
// playground keeps them for its page).
using WarningSink = void (*)(std::string_view line);
void set_warning_sink(WarningSink sink);
// Gives a whole warning line there.
void give_warning(const std::string& line);
// Values taken from console input so far.
extern uint64_t console_values;

// The control command that ended last: a "while" after its passes, an
// "if" that did not hold with the command it skipped. `end` is where the
// stream stood after it.
struct ControlEnd {
  Command command = Command::none;
  uint64_t offset = 0;
  uint64_t end = 0;
  int count = 0;                    // passes of a "while"
  Command skipped = Command::none;  // what a false "if" skipped
};
extern ControlEnd last_control_end;

// Back to a fresh run: no failure, console read or control command
// remembered (reset_machine).
void forget_failures();

// What a traced command's reads met, for its trace line ("" when they
// met nothing unusual).
[[gnu::cold]] std::string read_note(const TraceEvent& e);

// A comparison of two cells with their values now, for the tracer and
// the reports: "integer cell 0 (1) les integer cell 4 (0)". The type code
// and the cells must be valid.
[[gnu::cold]] std::string comparison_shown(int type, int a, std::string_view cmp, int b);
// comparison_shown(), appended to out (the tracer's line for each pass).
void append_comparison_shown(std::string& out, int type, int a, std::string_view cmp, int b);

// Every byte from outside (program text, input, file names) reaches
// standard error through these: printable ASCII as it is, a quote and a
// backslash after a backslash, every other byte as \xHH. No control byte
// reaches the terminal.
std::string visible(std::string_view text);
void append_visible(std::string& out, std::string_view text);
// A name (of a file) as reports show it: visible, and in quotes when it is
// empty, had bytes to escape or begins or ends with a blank.
std::string quoted_name(std::string_view name);
