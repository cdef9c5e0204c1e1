#include "console.h"

#include "explain.h"
#include "machine.h"
#include "output.h"

uint64_t console_values = 0;

namespace {

// The first console read that failed.
struct ConsoleFailure {
  bool recorded = false;
  uint64_t get_offset = 0;  // the command that met it, in the command stream
  Command command = Command::none;
  int address = 0, type = 0;
  Stream::Failed why = Stream::Failed::no;
  uint64_t offset = 0;  // in console input
  std::string text;
  std::string stored;   // what the "get" stored: 0, or the limit of its bank beyond it
  uint64_t values = 0;  // taken before it
};
ConsoleFailure console;

std::string console_at(uint64_t offset) {
  Stream::Position p = console_input->locate(offset);
  std::string s = "standard input";
  if (p.line) s += " " + std::to_string(p.line) + ":" + std::to_string(p.column);
  return s;
}

// What the failed console read met: "standard input 1:2: ",3" is not an
// integer".
std::string console_met() {
  return say(Text::console_met,
             {console_at(console.offset), quoted_cut(console.text), what_it_is(console.why, console.type)});
}

// A warning that waits for the trace line of the command that caused it.
std::string console_warning;
bool console_warning_later = false;

}  // namespace

void console_warning_now() {
  if (console_warning.empty()) return;
  if (console_warning_later) flush_diagnostics();  // the trace line, which a failed write ends the run for
  console_warning_later = false;
  give_warning(console_warning);
  console_warning.clear();
}

void record_console_failure(uint64_t offset, Command c, int address, int type, bool later) {
  if (console.recorded) return;
  console.recorded = true;
  console.get_offset = offset;
  console.command = c;
  console.address = address;
  console.type = type;
  console.why = console_input->failed_by();
  console.offset = console_input->failed_offset();
  console.text = console_input->failed_text();
  console.values = console_values;
  if (c == Command::get) console.stored = value_of(type, address);
  if (console.why == Stream::Failed::ended || at_the_prompt()) return;
  console_warning = report_line("", say(Text::console_warning, {console_met()}));
  console_warning_later = later;
  if (!later) console_warning_now();
}

uint64_t console_values_before_failure() { return console.recorded ? console.values : console_values; }

void forget_console_failure() {
  console = ConsoleFailure{};
  console_warning.clear();
  console_values = 0;
}

std::string console_note(const Failure& f) {
  if (!console.recorded || at_the_prompt()) return "";
  bool malformed = console.why != Stream::Failed::ended;
  if (!malformed && f.message != Message::division_by_zero) return "";
  std::string met =
      malformed ? console_met() : say(Text::console_ended, {counted(console.values, "value", "values")});
  std::string stored = console.command == Command::sget
                           ? "the empty line in string cell " + std::to_string(console.address)
                           : console.stored + " in " + cell_of_bank(console.type, console.address);
  return report_line("", say(Text::console_note, {met, std::string(word_of(console.command)),
                                                  full_at(console.get_offset), stored}));
}

std::string console_stopped_note(uint64_t stream_offset, const std::string& met) {
  if (!console.recorded || !at_the_prompt() || console.offset != stream_offset) return "";
  // Values and commands are one input there: the failed read is the end
  // of the session, which a learner does not expect from a mistyped value.
  return say(Text::note_get_stopped,
             {at(console.get_offset), met, what_it_is(console.why, console.type), console.stored}) +
         "; at the prompt, values and commands are one input, so nothing after it can be read";
}

std::string console_trace_note(uint64_t offset) {
  if (!console.recorded || console.get_offset != offset) return "";
  if (console.why == Stream::Failed::ended)
    return say(Text::trace_console, {say(Text::console_ended, {counted(console.values, "value", "values")})});
  return say(Text::trace_console, {console_met()});
}
