/*
 * Keeps the single record of the last failure. record_failure starts it afresh with the message or
 * cause, then record_command adds the command, its operands and the state of the stream, once per
 * failure. forget_failures clears it all.
 */
#include "failure.h"

#include "machine.h"

ControlEnd last_control_end;

namespace {

Failure failure;
bool recorded = false;  // the failing command has been recorded

}  // namespace

const Failure& last_failure() { return failure; }

void record_failure(Message m) {
  failure = Failure{};
  failure.message = m;
  // Lets the next record_command fill in the new record.
  recorded = false;
}

void record_failure(Cause cause, uint64_t number) {
  // Must come first, as it resets the whole record and would wipe the cause and number.
  record_failure(message_of(cause));
  failure.cause = cause;
  failure.number = number;
}

bool command_recorded() { return recorded; }

void record_command(Command c, std::string_view word, uint64_t offset, const int32_t* integers,
                    const std::string* words, Controller controller) {
  // The first command to report keeps the record; later calls for the same failure change nothing.
  if (recorded) return;
  recorded = true;
  Failure& f = failure;
  f.offset = offset;
  f.command = c;
  f.word = word;
  f.empty_word = c == Command::none && word.empty();
  // The reader keeps the first kWordKeep bytes of a longer word: one byte
  // more tells the report to cut it with "...".
  std::string next;
  if (word.size() == Stream::kWordKeep && command_stream->bytes(offset + word.size(), 1, next) &&
      !next.empty() && !stream_detail::is_space(next[0]))
    f.word += next;
  if (c != Command::none) {
    for (int i = 0; i < info(c).integers; ++i) f.integers[i] = integers[i];
    for (int i = 0; i < info(c).words; ++i) f.words[i] = words[i];
  }
  if (controller.command != Command::none) {
    f.controlled = true;
    f.controller = controller.command;
    f.controller_offset = controller.offset;
  }
  Stream& s = *command_stream;
  f.end_offset = s.position();
  if (s.failed()) {
    f.stream_failed = s.failed_by();
    f.stream_offset = s.failed_offset();
    f.failed_reads = s.failed_reads();
  }
}

void record_pass(int pass) {
  // Keeps the first nonzero pass recorded for this failure.
  if (failure.pass == 0) failure.pass = pass;
}

void forget_failures() {
  failure = Failure{};
  recorded = false;
  last_control_end = ControlEnd{};
}
