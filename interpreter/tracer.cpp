#include "tracer.h"

#include <algorithm>

#include "console.h"
#include "explain.h"
#include "machine.h"
#include "output.h"
#include "place.h"
#include "results.h"
#include "values.h"
#include "visible.h"

namespace {

// Appends "int 3 = 42", "char 5 = 'A' (65)", "float 2 = 2.5" or
// "string 130 = " hi" (3 bytes)".
void append_cell(std::string& s, const CellRef& cell) {
  if (cell.bank == Bank::none) return;
  int a = cell.address;
  s.append(bank_info(cell.bank).traced).push_back(' ');
  append_number(s, static_cast<uint64_t>(a));
  s.append(" = ");
  char buffer[32];
  switch (cell.bank) {
    case Bank::memi: append_signed(s, memi[a]); break;
    case Bank::memc: {
      int code = memc[a];
      if (code >= 0x20 && code < 0x7f) s.append("'").append(1, static_cast<char>(code)).append("' ");
      s.push_back('(');
      append_signed(s, code);
      s.push_back(')');
      break;
    }
    case Bank::memf: s.append(format_float(memf[a], buffer)); break;
    case Bank::mems: {
      const std::string& text = mems[a - kCells];
      constexpr size_t kShown = 40;
      s.push_back('"');
      append_visible(s, std::string_view(text).substr(0, kShown));
      s.append(text.size() > kShown ? "\"..." : "\"").append(" (");
      append_number(s, text.size());
      s.append(text.size() == 1 ? " byte)" : " bytes)");
      break;
    }
    case Bank::none: break;
  }
}

// Appends the operands as read, each after a blank.
void append_operands(std::string& s, const TraceEvent& e) {
  if (e.command == Command::none) return;
  const CommandInfo& shape = info(e.command);
  // The operands up to the one whose read failed: what follows was never
  // written (a read note says what the failed one met).
  int listed = e.integer_count + e.word_count - e.unread;
  for (int i = 0, k = 0, w = 0; i < shape.count && k + w < listed; ++i) {
    Kind kind = shape.operands[i].kind;
    if (is_integer(kind) && k < e.integer_count) s.push_back(' '), append_signed(s, e.integers[k++]);
    if (is_word(kind) && w < e.word_count) s.push_back(' '), append_visible(s, e.words[w++]);
  }
}

// Appends what the command did: its effect on the cells, its test, what it
// printed. Built in place, since the tracer writes one for every command.
void append_effect(std::string& s, const TraceEvent& e) {
  using K = TraceEvent::What;
  if (e.what == K::skipped) return void(s.append("skipped"));
  if (e.result == kFailure) return void(s.append("fails: ").append(text_of(last_failure().message)));
  bool loop = e.command == Command::while_;
  if (e.what == K::test) {
    if (!loop) {
      s.append(e.result ? "holds" : "does not hold");
    } else if (e.result) {
      s.append("holds: pass ");
      append_signed(s, int64_t{e.passes} + 1);
    } else {
      s.append("does not hold after ");
      append_signed(s, e.passes);
      s.append(e.passes == 1 ? " pass" : " passes");
    }
    // What was compared, with the values the test saw.
    s.append(" (");
    append_comparison_shown(s, e.integers[0], e.integers[1], e.words[0], e.integers[2]);
    s.push_back(')');
    return;
  }
  if (e.result == kStop) return void(s.append("stop"));
  if (e.command == Command::nop) return void(s.append("comment"));
  if (e.written_count > 0) {
    for (int i = 0; i < e.written_count; ++i) append_cell(i ? s.append(", ") : s, e.written[i]);
    return;
  }
  if (e.printed_size > 0 || e.command == Command::put || e.command == Command::sput) {
    s.append("printed \"");
    append_visible(s, e.printed);
    s.push_back('"');
    if (e.printed_size > e.printed.size()) {
      s.append("... (");
      append_number(s, e.printed_size);
      s.append(" bytes)");
    }
    return;
  }
  s.append("done");
}

// What a traced command's reads met, for its trace line ("" when they
// met nothing unusual).
std::string read_note(const TraceEvent& e) {
  std::string note;
  if (e.console_failed) note += console_trace_note(e.offset);
  if (e.read_failed) {
    Stream& s = *command_stream;
    if (s.failed_by() == Stream::Failed::ended)
      note += say(Text::trace_ended, {at(s.failed_offset())});
    else
      note += say(Text::trace_stopped,
                  {at(s.failed_offset()), quoted_cut(s.failed_text()), what_it_is(s.failed_by())});
  }
  return note;
}

// " (operands at 3:1)" for a command whose operands are not on its word's
// line or were not read right after it: each pass of a "while" reads its
// group of operands from further on, and the place says which.
void append_operands_place(std::string& s, const TraceEvent& e) {
  constexpr size_t kLooked = 4096;  // whitespace looked through for the first operand
  uint64_t end = command_stream->position();
  if (e.what != TraceEvent::What::executed || e.reads_from == 0 || end <= e.reads_from) return;
  if (e.integer_count + e.word_count == e.unread) return;  // none read
  static std::string bytes;                                // its buffer is kept from line to line
  // A short look first: the operands usually start within a few bytes.
  uint64_t looked = std::min<uint64_t>(end - e.reads_from, kLooked);
  size_t blank = std::string::npos;
  for (uint64_t n : {std::min<uint64_t>(looked, 64), looked}) {
    if (!command_stream->bytes(e.reads_from, n, bytes)) return;
    blank = bytes.find_first_not_of(" \t\n\v\f\r");
    if (blank != std::string::npos || n == looked) break;
  }
  if (blank == std::string::npos) return;
  uint64_t first = e.reads_from + blank;
  bool right_after = e.reads_from == e.offset + e.word.size();
  if (right_after && command_stream->locate(first).line == command_stream->locate(e.offset).line) return;
  s.append(" (operands at ");
  append_short_place(s, first);
  s.push_back(')');
}

}  // namespace

void append_trace_line(std::string& s, const TraceEvent& e) {
  size_t start = s.size();
  append_place(s, e.offset);
  if (s.size() != start) s.push_back(':');
  s.append(1 + 2 * static_cast<size_t>(e.depth), ' ');
  append_visible(s, e.word);
  append_operands(s, e);
  append_operands_place(s, e);
  s.append(" => ");
  append_effect(s, e);
  if (e.read_failed || e.console_failed) s.append(read_note(e));  // what a failed read met
  s.push_back('\n');
}

std::string trace_line(const TraceEvent& e) {
  std::string s;
  append_trace_line(s, e);
  return s;
}

void trace_to_stderr(const TraceEvent& e) {
  static std::string line;  // its buffer is kept from line to line
  line.clear();
  append_trace_line(line, e);
  diagnose(line);
}
