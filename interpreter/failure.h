// The failure record: why the last run failed, filled in from rare
// events only (a command failed, a control command ended). Above the
// command stream and its places; the explanations (explain.h), the
// console input's record (console.h) and the report (report.h) read it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commands.h"
#include "messages.h"
#include "stream.h"

// The causes a handler names itself when it fails, fail(cause, number);
// every other failure is explained from its message and its operands
// (from_operands). One row each: X(name, message, text, explanation), the
// text's {1}, {2}... filled in by the explanation (explain.cpp) from the
// record, the cause's number among it. The guide's table "Message |
// Explanation, when the command tells it" follows these rows.
#define QRVM_CAUSES(X)                                                                                 \
  X(from_operands, Message::invalid, "", of_operands)                                                  \
  X(string_too_long, Message::string_too_long, "the string would have {1} bytes, more than {2}", size) \
  X(line_too_long, Message::string_too_long, "the line is longer than {1} bytes", limit)               \
  X(memory_ran_out, Message::string_too_long, "memory ran out", nothing)                               \
  X(memory_ran_out_for_the_line, Message::string_too_long, "memory ran out for the line", nothing)     \
  X(program_ends_inside_loop, Message::invalid, "reading stopped after {1} of the \"while\" at {2}", passes)

enum class Cause : uint8_t {
#define QRVM_CAUSE_ID(id, ...) id,
  QRVM_CAUSES(QRVM_CAUSE_ID)
#undef QRVM_CAUSE_ID
};
// The message each cause prints.
inline constexpr Message kCauseMessages[] = {
#define QRVM_CAUSE_MESSAGE(id, message, ...) message,
    QRVM_CAUSES(QRVM_CAUSE_MESSAGE)
#undef QRVM_CAUSE_MESSAGE
};
constexpr Message message_of(Cause c) { return kCauseMessages[static_cast<int>(c)]; }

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

// What run tells this unit. A command failed with a message, or with a
// cause of its own (which has its message); then, once, the command that
// failed, with its operands as read and the control command that ran it.
[[gnu::cold]] void record_failure(Message m);
[[gnu::cold]] void record_failure(Cause cause, uint64_t number);
struct Controller {
  Command command = Command::none;
  uint64_t offset = 0;
};
[[gnu::cold]] void record_command(Command c, std::string_view word, uint64_t offset, const int32_t* integers,
                                  const std::string* words, Controller controller);
bool command_recorded();
// The pass of the innermost "while" in which the failure arose.
[[gnu::cold]] void record_pass(int pass);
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

// Back to a fresh run: no failure or control command remembered
// (reset_machine).
void forget_failures();
