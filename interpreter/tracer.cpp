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

// Writes "int 3 = 42", "char 5 = 'A' (65)" ("char 0 = '\\x07' (7)" for a
// byte with no printable form), "float 2 = 2.5" or
// "string 130 = " hi" (3 bytes)".
void write_cell(Writer& out, const CellRef& cell) {
  if (cell.bank == Bank::none) return;
  int a = cell.address;
  out.put(bank_info(cell.bank).traced).put(' ').number(static_cast<uint64_t>(a)).put(" = ");
  char buffer[32];
  switch (cell.bank) {
    case Bank::memi: out.signed_number(memi[a]); break;
    case Bank::memc: write_character(out, memc[a]); break;
    case Bank::memf: out.put(format_float(memf[a], buffer)); break;
    case Bank::mems: {
      const std::string& text = mems[a - kCells];
      constexpr size_t kShown = 40;
      out.put('"');
      write_visible(out, std::string_view(text).substr(0, kShown));
      out.put(text.size() > kShown ? "\"..." : "\"").put(" (").number(text.size());
      out.put(text.size() == 1 ? " byte)" : " bytes)");
      break;
    }
    case Bank::none: break;
  }
}

// Writes the operands as read, each after a blank.
void write_operands(Writer& out, const TraceEvent& e) {
  if (e.command == Command::none) return;
  const CommandInfo& shape = info(e.command);
  // The operands up to the one whose read failed: what follows was never
  // written (a read note says what the failed one met).
  int listed = e.integer_count + e.word_count - e.unread;
  for (int i = 0, k = 0, w = 0; i < shape.count && k + w < listed; ++i) {
    Kind kind = shape.operands[i].kind;
    if (is_integer(kind) && k < e.integer_count) out.put(' ').signed_number(e.integers[k++]);
    if (is_word(kind) && w < e.word_count) write_visible(out.put(' '), e.words[w++]);
  }
}

// Writes what the command did: its effect on the cells, its test, what it
// printed.
void write_effect(Writer& out, const TraceEvent& e) {
  using K = TraceEvent::What;
  if (e.what == K::skipped) return void(out.put("skipped"));
  if (e.result == kFailure) return void(out.put("fails: ").put(text_of(last_failure().message)));
  bool loop = e.command == Command::while_;
  if (e.what == K::test) {
    if (!loop) {
      out.put(e.result ? "holds" : "does not hold");
    } else if (e.result) {
      out.put("holds: pass ").signed_number(int64_t{e.passes} + 1);
    } else {
      out.put("does not hold after ").signed_number(e.passes).put(e.passes == 1 ? " pass" : " passes");
    }
    // What was compared, with the values the test saw.
    out.put(" (");
    write_comparison_shown(out, e.integers[0], e.integers[1], e.words[0], e.integers[2]);
    out.put(')');
    return;
  }
  if (e.result == kStop) return void(out.put("stop"));
  if (e.command == Command::nop) return void(out.put("comment"));
  if (e.written_count > 0) {
    for (int i = 0; i < e.written_count; ++i) write_cell(i ? out.put(", ") : out, e.written[i]);
    return;
  }
  if (e.printed_size > 0 || e.command == Command::put || e.command == Command::sput) {
    write_visible(out.put("printed \""), e.printed);
    out.put('"');
    if (e.printed_size > e.printed.size()) out.put("... (").number(e.printed_size).put(" bytes)");
    return;
  }
  out.put("done");
}

// What a traced command's reads met, for its trace line ("" when they
// met nothing unusual).
std::string read_note(const TraceEvent& e) {
  std::string note;
  if (e.console_failed) note += console_trace_note(e.offset);
  if (e.read_failed) {
    Stream& s = *command_stream;
    if (s.failed_by() == Stream::Failed::ended)
      note += say(Text::trace_ended, {what_runs(), at(s.failed_offset())});
    else
      note += say(Text::trace_stopped,
                  {at(s.failed_offset()), quoted_cut(s.failed_text()), what_it_is(s.failed_by())});
  }
  return note;
}

// " (operands at 3:1)" for a command whose operands are not on its word's
// line or were not read right after it: each pass of a "while" reads its
// group of operands from further on, and the place says which.
void write_operands_place(Writer& out, const TraceEvent& e) {
  constexpr size_t kLooked = 4096;  // whitespace looked through for the first operand
  uint64_t end = command_stream->position();
  if (e.what != TraceEvent::What::executed || e.reads_from == 0 || end <= e.reads_from) return;
  if (e.integer_count + e.word_count == e.unread) return;  // none read
  static std::string bytes;                                // its buffer is kept from line to line
  // A short look first: the operands usually start within a few bytes.
  uint64_t looked = std::min<uint64_t>(end - e.reads_from, kLooked);
  size_t blanks = 0;
  for (uint64_t n : {std::min<uint64_t>(looked, 64), looked}) {
    if (!command_stream->bytes(e.reads_from, n, bytes)) return;
    blanks = static_cast<size_t>(std::find_if_not(bytes.begin(), bytes.end(), space) - bytes.begin());
    if (blanks < bytes.size() || n == looked) break;
  }
  if (blanks == bytes.size()) return;
  uint64_t first = e.reads_from + blanks;
  bool right_after = e.reads_from == e.offset + e.word.size();
  if (right_after && command_stream->locate(first).line == command_stream->locate(e.offset).line) return;
  out.put(" (operands at ");
  write_short_place(out, first);
  out.put(')');
}

// The table's command words are lowercase letters, shown as they are.
constexpr bool plain_words() {
  for (const CommandInfo& c : kCommands)
    for (char letter : c.word)
      if (letter < 'a' || letter > 'z') return false;
  return true;
}
static_assert(plain_words());

// Writes the command word. The word of a command is the table's (a word
// names a command only when it is that command's, byte for byte): its
// bytes need no look.
void write_word(Writer& out, const TraceEvent& e) {
  if (e.command == Command::none)
    write_visible(out, e.word);
  else
    out.put(e.word);
}

// Writes the line of the event.
void write_trace_line(Writer& out, const TraceEvent& e) {
  size_t start = out.size();
  write_place(out, e.offset);
  if (out.size() != start) out.put(':');
  out.put(' ');
  for (int i = 0; i < e.depth; ++i) out.put("  ");
  write_word(out, e);
  write_operands(out, e);
  write_operands_place(out, e);
  out.put(" => ");
  write_effect(out, e);
  if (e.read_failed || e.console_failed) out.put(read_note(e));  // what a failed read met
  out.put('\n');
}

}  // namespace

void append_trace_line(std::string& s, const TraceEvent& e) {
  Writer out(s, s.size());
  write_trace_line(out, e);
  out.finish();
}

std::string trace_line(const TraceEvent& e) {
  std::string s;
  append_trace_line(s, e);
  return s;
}

void trace_to_stderr(const TraceEvent& e) {
  static std::string line;  // its buffer is kept from line to line
  Writer out(line);
  write_trace_line(out, e);
  diagnose(out.text());
}
