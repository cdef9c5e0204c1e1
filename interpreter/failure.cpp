#include "failure.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <type_traits>

#include "machine.h"
#include "output.h"
#include "report.h"
#include "run.h"
#include "values.h"

namespace {

// No command word is longer; a word more than two edits longer has no
// command near it.
constexpr size_t kNear = command_lookup::kLongest + 2;

// Edit distance with swaps of neighbours (optimal string alignment), for
// words of at most kNear bytes.
size_t distance(std::string_view a, std::string_view b) {
  size_t d[kNear + 1][kNear + 1];
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The command word nearest to `word`, within two edits (a swap of two
// neighbouring letters counting as one); empty when there is none.
std::string_view nearest_command(std::string_view word) {
  std::string_view best;
  if (word.size() > kNear) return best;
  // Two edits, and fewer than the word has letters: "x" is no typo of "if".
  size_t best_distance = std::min<size_t>(3, word.size());
  for (const CommandInfo& c : kCommands) {
    size_t d = distance(word, c.word);
    if (d < best_distance) {
      best = c.word;
      best_distance = d;
    }
  }
  return best;
}

// --- The texts of the causes -----------------------------------------------------

// Every sentence a report is made of; {1}, {2}... stand for what the
// report fills in. A new explanation is one entry here and a case.
#define QRVM_TEXTS(X)                                                                                       \
  X(cell_outside, "{1} {2} is outside {3}")                                                                 \
  X(is_a_string_cell, " ({1} is a string cell)")                                                            \
  X(is_a_numeric_cell, " ({1} is a numeric cell)")                                                          \
  X(the_string_cells, ", the string cells")                                                                 \
  X(no_such_type, "{1} {2} is not {3}")                                                                     \
  X(not_a_comparison, "{1} is not a comparison ({2})")                                                      \
  X(zero_divisor, "the {1}, {2}, holds 0")                                                                  \
  X(one_bank_only, "it works on the {1} bank: ")                                                            \
  X(other_bank_holds, " ({1} holds {2})")                                                                   \
  X(too_deep, "more than {1} control commands inside one another")                                          \
  X(stack_limit, " (the stack limit leaves room for no more; raise it with ulimit -s)")                     \
  X(string_too_long, "the string would have {1} bytes, more than {2}")                                      \
  X(line_too_long, "the line is longer than {1} bytes")                                                     \
  X(memory_ran_out, "memory ran out")                                                                       \
  X(memory_ran_out_for_the_line, "memory ran out for the line")                                             \
  X(no_word, "no command word can be read here")                                                            \
  X(taken_as_operand,                                                                                       \
    "{1} is a command word, but the \"{2}\" at {3} took it as its {4}, which reads as 0: no command word "  \
    "can be read after that")                                                                               \
  X(not_a_command, "{1} is not a command")                                                                  \
  X(did_you_mean, " (did you mean {1}?)")                                                                   \
  X(number_for_command,                                                                                     \
    "{1} is a number where a command word should be: the commands before it took fewer operands than were " \
    "written")                                                                                              \
  X(number_after_while,                                                                                     \
    "{1} is a number where a command word should be: the \"while\" at {2} ran {3}{4}; this is where pass "  \
    "{5}'s operands would have begun")                                                                      \
  X(number_after_if,                                                                                        \
    "{1} is a number where a command word should be: the \"if\" at {2} did not hold{3}, so its {4} was "    \
    "skipped with its {5} only")                                                                            \
  X(comparison_false, ": {1} is false")                                                                     \
  X(comparison_false_aside, " ({1} is false)")                                                              \
  X(compared, "{1} ({2}) {3} {4} ({5})")                                                                    \
  X(not_a_program, "{1} is not a command: this does not look like a program")                               \
  X(is_empty, "{1} is empty")                                                                               \
  X(ends_without_end, "{1} ends without \"end\"")                                                           \
  X(ends_in_control, "{1} ends without \"end\": the \"{2}\" at {3} has no {4}")                             \
  X(ends_in_loop, "{1} ends without \"end\" after {2} of the \"while\" at {3}")                             \
  X(stopped_in_loop, "reading stopped after {1} of the \"while\" at {2}")                                   \
  X(missing, "its {1} is missing: {2} ends after {3}")                                                      \
  X(missing_in_pass, "its {1} is missing: {2} ends in pass {3} of the \"while\" at {4}")                    \
  X(unreadable, "its {1}, {2}, is {3} (it reads as {4})")                                                   \
  X(and_after_it, ", and every operand after it reads as 0")                                                \
  X(no_more_numbers, "pass {1} of the \"while\" at {2} found no more numbers: {3} is not a number")         \
  X(met_in_pass, "pass {1} of the \"while\" at {2} met {3} where its {4} should be (it reads as {5})")      \
  X(read_at, ", read at {1}")                                                                               \
  X(read_on_the_next_line, ", read at {1}: it is the first number of the next line")                        \
  X(in_if, ", the command of the \"if\" at {1}")                                                            \
  X(in_while, ", the body of the \"while\" at {1}")                                                         \
  X(in_pass, ", pass {1} of the \"while\" at {2}")                                                          \
  X(note_stopped, "note: reading stopped at {1}, which is {2}: every operand after it reads as 0")          \
  X(note_get_stopped,                                                                                       \
    "note: the \"get\" at {1} met {2}, which is {3}: it stored 0, and reading stopped there")               \
  X(console_met, "{1}: {2} is {3}")                                                                         \
  X(console_ended, "standard input ended after {1}")                                                        \
  X(console_note, "note: {1}: the \"{2}\" at {3} stored {4}, and every \"get\" after it stores 0")          \
  X(console_warning, "warning: {1}; every later \"get\" stores 0")                                          \
  X(trace_console, " ({1})")                                                                                \
  X(trace_stopped, " (reading stopped at {1}: {2} is {3})")                                                 \
  X(trace_ended, " (the program ends at {1})")                                                              \
  X(hint_comment, " (comments are written with \"nop\")")                                                   \
  X(hint_comparison, " ({1} is a comparison: it stands between two cells in an \"if\" or a \"while\")")     \
  X(hint_case, " (did you mean {1}? command words are lower case)")                                         \
  X(hint_leave, " ({1} ends with \"end\"{2})")                                                              \
  X(still_waiting, "; the \"{1}\" at {2} was still waiting for it")                                         \
  X(hint_blank,                                                                                             \
    " (a blank separates the cell from the text, and stays in it: \"sset {1} {2}\" stores \" {2}\")")

enum class Text : uint8_t {
#define QRVM_TEXT_ID(id, text) id,
  QRVM_TEXTS(QRVM_TEXT_ID)
#undef QRVM_TEXT_ID
};
constexpr std::string_view kTexts[] = {
#define QRVM_TEXT(id, text) text,
    QRVM_TEXTS(QRVM_TEXT)
#undef QRVM_TEXT
};

// The text with {N} replaced by the N-th argument, appended to out.
template <typename Arg>
void say_to(std::string& out, Text t, std::initializer_list<Arg> args) {
  std::string_view text = kTexts[static_cast<int>(t)];
  size_t plain = 0;  // the text from here on not yet appended
  for (size_t i = 0; i < text.size(); ++i) {
    size_t n = i + 2 < text.size() && text[i] == '{' && text[i + 2] == '}' ? text[i + 1] - '1' : args.size();
    if (n < args.size()) {
      out.append(text.substr(plain, i - plain));
      out += args.begin()[n];
      i += 2;
      plain = i + 1;
    }
  }
  out.append(text.substr(std::min(plain, text.size())));
}

std::string say(Text t, std::initializer_list<std::string> args) {
  std::string out;
  say_to(out, t, args);
  return out;
}

// --- Words and numbers from the tables ---------------------------------------------

std::string quoted(std::string_view text) {
  std::string q = "\"";
  q.append(visible(text)).push_back('"');
  return q;
}

// Up to kFailedText bytes, "..." after a longer text.
std::string quoted_cut(std::string_view text) {
  std::string q = quoted(text.substr(0, Stream::kFailedText));
  if (text.size() > Stream::kFailedText) q += "...";
  return q;
}

std::string counted(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The numeric banks, in the order of their type codes.
constexpr std::span<const BankInfo> kNumeric{kBanks, kNumericBanks};

std::string type_codes() {
  std::string s;
  for (size_t i = 0; i < kNumeric.size(); ++i) {
    if (i) s += i + 1 == kNumeric.size() ? " or " : ", ";
    s += std::to_string(kNumeric[i].type_code) + " (" + kNumeric[i].name + ")";
  }
  return s;
}

std::string comparison_words() {
  std::string s;
  for (std::string_view w : kComparisonWords) s.append(s.empty() ? "" : ", ").append(w);
  return s;
}

std::string range_of(Kind kind) {
  int first = kind == Kind::string_cell ? kCells : 0;
  return std::to_string(first) + ".." + std::to_string(first + kCells - 1);
}

// "cell", "destination cell", "size cell": the operand's name and its kind.
std::string noun_of(const Operand& o) {
  std::string name = o.name;
  bool cell = o.kind == Kind::numeric_cell || o.kind == Kind::string_cell;
  if (cell && (name.size() < 4 || name.compare(name.size() - 4, 4, "cell") != 0)) name += " cell";
  return name;
}

// "integer cell 3" in `buffer`: the tracer shows one for each pass of a
// loop, without a string of its own.
std::string_view cell_of_bank(int type, int address, char (&buffer)[32]) {
  std::string_view name;
  for (const BankInfo& b : kNumeric)
    if (b.type_code == type) name = b.name;
  char* p = buffer;
  if (!name.empty()) p = std::copy(name.begin(), name.end(), p), *p++ = ' ';
  std::string_view cell = "cell ";
  p = std::copy(cell.begin(), cell.end(), p);
  p = std::to_chars(p, buffer + sizeof buffer, address).ptr;
  return {buffer, static_cast<size_t>(p - buffer)};
}
std::string cell_of_bank(int type, int address) {
  char buffer[32];
  return std::string(cell_of_bank(type, address, buffer));
}

std::string_view value_of(int type, int a, char (&buffer)[32]) {
  return visit_bank(type, [&](auto& bank) -> std::string_view {
    if constexpr (std::is_same_v<cell_type<decltype(bank)>, float>) {
      return format_float(bank[a], buffer);
    } else {
      char* end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<int>(bank[a])).ptr;
      return {buffer, static_cast<size_t>(end - buffer)};
    }
  });
}
std::string value_of(int type, int a) {
  char buffer[32];
  return std::string(value_of(type, a, buffer));
}

bool holds_zero(int type, int a) {
  return visit_bank(type, [&](auto& bank) { return bank[a] == 0; });
}

// The operands the command reads with its integer and word reads, in
// reading order: the operand's index in the table, and its value's index.
struct Read {
  int operand;
  int value;  // in integers or words
  bool integer;
};
struct Reads {
  Read at[kMaxOperands];
  int count = 0;
};
Reads reads_of(Command c) {
  Reads r;
  for (int i = 0, k = 0, w = 0; i < info(c).count; ++i) {
    Kind kind = info(c).operands[i].kind;
    if (is_integer(kind)) r.at[r.count++] = {i, k++, true};
    if (is_word(kind)) r.at[r.count++] = {i, w++, false};
  }
  return r;
}

}  // namespace

uint64_t console_values = 0;
ControlEnd last_control_end;

namespace {

Failure failure;
bool recorded = false;  // the failing command has been recorded
WarningSink warning_sink = nullptr;

// A warning comes while the program runs: standard error that cannot be
// written (a pipe nobody reads) must not end it.
void warn_on_stderr(const std::string& line) { write_to_stderr(line.data(), line.size()); }

// The first console read that failed.
struct ConsoleFailure {
  bool recorded = false;
  uint64_t get_offset = 0;  // the command that met it, in the command stream
  Command command = Command::none;
  int address = 0, type = 0;
  Stream::Failed why = Stream::Failed::no;
  uint64_t offset = 0;  // in console input
  std::string text;
  uint64_t values = 0;  // taken before it
};
ConsoleFailure console;

bool at_the_prompt() { return command_stream == console_input; }
const char* what_runs() { return at_the_prompt() ? "the input" : "the program"; }
std::string program() { return get_program_name(); }

// "FILE:3:5" (or "line 3:5"), without the colon.
std::string full_at(uint64_t offset) {
  std::string p = place_of(offset);
  if (!p.empty()) p.pop_back();
  return p.empty() ? "?" : p;
}
std::string at(uint64_t offset) { return short_place_of(offset); }
uint64_t line_of(uint64_t offset) { return command_stream->locate(offset).line; }

std::string console_at(uint64_t offset) {
  Stream::Position p = console_input->locate(offset);
  std::string s = "standard input";
  if (p.line) s += " " + std::to_string(p.line) + ":" + std::to_string(p.column);
  return s;
}

// What a failed number read met, for a read of the bank of `type`.
std::string what_it_is(Stream::Failed why, int type) {
  bool real = bank_of(type) == Bank::memf;
  if (why == Stream::Failed::out_of_range)
    return real ? "out of the float range" : "out of the integer range";
  return real ? "not a number" : "not an integer";
}
std::string what_it_is(Stream::Failed why) {
  return why == Stream::Failed::out_of_range ? "out of range" : "not a number";
}

bool is_number(std::string_view w) {
  size_t i = w.size() > 1 && (w[0] == '-' || w[0] == '+') ? 1 : 0;
  return i < w.size() && w.find_first_not_of("0123456789", i) == std::string_view::npos;
}

bool is_text(std::string_view w) {
  for (unsigned char c : w)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

bool space(char c) { return stream_detail::is_space(c); }

// The bytes of the command stream before `end`, as many as the reader
// still has (up to 4 KiB); `from` is the offset of the first.
bool bytes_before(uint64_t end, std::string& out, uint64_t& from) {
  uint64_t oldest = command_stream->oldest_kept();
  if (oldest > end) return false;
  from = std::max(oldest, end - std::min<uint64_t>(end, 4096));
  return command_stream->bytes(from, end - from, out);
}

// --- The hints: the usual first mistakes ---------------------------------------------

bool starts_with(std::string_view w, std::string_view prefix) { return w.substr(0, prefix.size()) == prefix; }

bool comment_mark(const Failure& f, std::string&) {
  return starts_with(f.word, "#") || starts_with(f.word, "//") || starts_with(f.word, ";");
}
bool comparison_word(const Failure& f, std::string& arg) {
  for (std::string_view w : kComparisonWords)
    if (f.word == w) arg = quoted(w);
  return !arg.empty();
}
bool other_case(const Failure& f, std::string& arg) {
  std::string lower = f.word;
  for (char& ch : lower) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  if (lower == f.word || lookup(lower) == Command::none) return false;
  arg = quoted(lower);
  return true;
}
// "quit", ":q": words that leave other programs.
bool leave_word(const Failure& f, std::string& arg) {
  for (std::string_view w : {"quit", "exit", "q", "bye", ":q", "logout"})
    if (f.word == w) arg = at_the_prompt() ? "a session" : "a program";
  return !arg.empty();
}
// "sset 1320": the cell's digits ran into the text's.
bool no_blank_after_cell(const Failure& f, std::string& arg) {
  if (f.command != Command::sset || f.message != Message::memory) return false;
  std::string digits = std::to_string(f.integers[0]);
  for (size_t n = 3; n < digits.size(); ++n) {
    int cell = std::stoi(digits.substr(0, n));
    if (admits(Kind::string_cell, cell) && digits[n] != '-') {
      arg = digits.substr(0, n);
      return true;
    }
  }
  return false;
}

struct Hint {
  bool (*applies)(const Failure&, std::string& arg);
  Text text;
  bool for_words;  // for a word that names no command
};
constexpr Hint kHints[] = {
    {comment_mark, Text::hint_comment, true},
    {comparison_word, Text::hint_comparison, true},
    {other_case, Text::hint_case, true},
    {leave_word, Text::hint_leave, true},
    {no_blank_after_cell, Text::hint_blank, false},
};

// The first hint that applies, or "".
std::string hint_for(const Failure& f) {
  bool word = f.command == Command::none;
  for (const Hint& h : kHints) {
    std::string arg;
    if (h.for_words != word || !h.applies(f, arg)) continue;
    if (h.text == Text::hint_blank) {
      std::string digits = std::to_string(f.integers[0]);
      return say(h.text, {arg, digits.substr(arg.size())});
    }
    if (h.text == Text::hint_leave) return say(h.text, {arg, at_the_prompt() ? ", or Ctrl-D" : ""});
    return say(h.text, {arg});
  }
  return "";
}

// --- Explanations from the operands ----------------------------------------------------

struct Explained {
  std::string text;
  int operand = -1;  // the operand it names, in the table; -1 for none
};

// The first integer operand for which why(operand, value) says something.
template <typename Why>
Explained first_integer(const Failure& f, Why why) {
  const CommandInfo& shape = info(f.command);
  for (int i = 0, k = 0; i < shape.count; ++i) {
    const Operand& o = shape.operands[i];
    if (!is_integer(o.kind)) continue;
    std::string text = why(o, f.integers[k++]);
    if (!text.empty()) return {text, i};
  }
  return {};
}

Explained memory_error(const Failure& f) {
  return first_integer(f, [](const Operand& o, int32_t v) -> std::string {
    if (o.kind != Kind::numeric_cell && o.kind != Kind::string_cell) return "";
    if (admits(o.kind, v)) return "";
    std::string text = say(Text::cell_outside, {noun_of(o), std::to_string(v), range_of(o.kind)});
    if (o.kind == Kind::string_cell) text += say(Text::the_string_cells, {});
    Kind other = o.kind == Kind::string_cell ? Kind::numeric_cell : Kind::string_cell;
    if (admits(other, v))
      text += say(o.kind == Kind::string_cell ? Text::is_a_numeric_cell : Text::is_a_string_cell,
                  {std::to_string(v)});
    return text;
  });
}

Explained type_error(const Failure& f) {
  return first_integer(f, [](const Operand& o, int32_t v) -> std::string {
    if (o.kind != Kind::type_code || admits(o.kind, v)) return "";
    return say(Text::no_such_type, {noun_of(o), std::to_string(v), type_codes()});
  });
}

Explained operation_error(const Failure& f) {
  const CommandInfo& shape = info(f.command);
  for (int i = 0, w = 0; i < shape.count; ++i) {
    if (!is_word(shape.operands[i].kind)) continue;
    const std::string& word = f.words[w++];
    if (shape.operands[i].kind == Kind::comparison)
      return {say(Text::not_a_comparison, {quoted(word), comparison_words()}), i};
  }
  return {};
}

// The divisor's cell in its bank, and the other banks' cells at the same
// address that hold something: the value probably meant.
Explained division_by_zero(const Failure& f) {
  return first_integer(f, [&](const Operand& o, int32_t v) -> std::string {
    if (!o.divisor) return "";
    int type = type_code_of(bank_of_cell(o, f.integers));
    std::string others;
    for (const BankInfo& b : kNumeric)
      if (b.type_code != type && !holds_zero(b.type_code, v))
        others += say(Text::other_bank_holds, {cell_of_bank(b.type_code, v), value_of(b.type_code, v)});
    // A bank the table fixes may not be the one the program meant.
    std::string text =
        o.bank == Bank::none || others.empty() ? "" : say(Text::one_bank_only, {bank_info(o.bank).name});
    return text + say(Text::zero_divisor, {o.name, cell_of_bank(type, v)}) + others;
  });
}

Explained explain(const Failure& f) {
  switch (f.cause) {
    case Cause::string_too_long:
      return {say(Text::string_too_long, {std::to_string(f.number), std::to_string(kMaxString)})};
    case Cause::line_too_long: return {say(Text::line_too_long, {std::to_string(kMaxString)})};
    case Cause::memory_ran_out: return {say(Text::memory_ran_out, {})};
    case Cause::memory_ran_out_for_the_line: return {say(Text::memory_ran_out_for_the_line, {})};
    default: break;
  }
  switch (f.message) {
    case Message::memory: return memory_error(f);
    case Message::type: return type_error(f);
    case Message::operation: return operation_error(f);
    case Message::division_by_zero: return division_by_zero(f);
    case Message::nesting: {
      std::string text = say(Text::too_deep, {std::to_string(nesting_limit)});
      if (nesting_limit < kMaxNesting) text += say(Text::stack_limit, {});
      return {text};
    }
    default: return {std::string(text_of(f.message))};
  }
}

// The comparison of the "if" or "while" whose word begins at `offset`,
// read again from the program text by the same reads, in the text given:
// "integer cell 0 (1) les integer cell 4 (0)", with the cells' values now
// (no command ran since it was tested). "" when the text is gone or reads
// as no valid comparison.
std::string comparison_of_control(uint64_t offset, uint64_t end, Text framed) {
  std::string text;
  if (end <= offset || !command_stream->bytes(offset, std::min<uint64_t>(end - offset, 4096), text))
    return "";
  Stream again;
  again.assign(text);
  again.word();
  int32_t type = again.integer(), a = again.integer();
  std::string cmp(again.word());
  int32_t b = again.integer();
  if (again.failed() || !admits(Kind::type_code, type) || !admits(Kind::numeric_cell, a) ||
      !admits(Kind::numeric_cell, b))
    return "";
  return say(framed, {comparison_shown(type, a, cmp, b)});
}

// A number where a command word should be, right after a control command
// ended: nothing but whitespace lies between.
std::string after_control_end(const Failure& f) {
  const ControlEnd& ce = last_control_end;
  if (ce.command == Command::none || ce.end > f.offset) return "";
  if (ce.command == Command::if_ && ce.skipped == Command::none) return "";  // it skipped no command
  std::string between;
  if (!command_stream->bytes(ce.end, f.offset - ce.end, between)) return "";
  for (char ch : between)
    if (!space(ch)) return "";
  std::string word = quoted_cut(f.word);
  if (ce.command == Command::while_)
    return say(Text::number_after_while, {word, at(ce.offset), counted(ce.count, "pass", "passes"),
                                          comparison_of_control(ce.offset, ce.end, Text::comparison_false),
                                          std::to_string(ce.count + 1)});
  return say(Text::number_after_if,
             {word, at(ce.offset), comparison_of_control(ce.offset, ce.end, Text::comparison_false_aside),
              quoted(word_of(ce.skipped)), counted(info(ce.skipped).count, "operand", "operands")});
}

std::string not_a_command(const Failure& f) {
  std::string_view word = f.word;
  if (is_number(word)) {
    std::string why = after_control_end(f);
    return why.empty() ? say(Text::number_for_command, {quoted_cut(word)}) : why;
  }
  if (!is_text(word)) return say(Text::not_a_program, {quoted_cut(word)});
  std::string why = say(Text::not_a_command, {quoted_cut(word)});
  std::string hint = hint_for(f);
  if (!hint.empty()) return why + hint;
  std::string_view near = nearest_command(word);
  if (!near.empty()) why += say(Text::did_you_mean, {quoted(near)});
  return why;
}

// --- Places of the operands --------------------------------------------------------------

// The read of the failing command that failed the command stream, or -1
// when the stream failed elsewhere (or not at all). The reads after it
// read nothing: so many were counted, and each left 0 or "".
int failed_read(const Failure& f, const Reads& reads) {
  if (f.command == Command::none || f.stream_failed == Stream::Failed::no) return -1;
  // A line read after the operands ("sset") is refused as well.
  uint64_t failed = f.failed_reads;
  for (int i = 0; i < info(f.command).count; ++i)
    if (info(f.command).operands[i].kind == Kind::line && failed > static_cast<uint64_t>(reads.count))
      --failed;
  if (failed == 0 || failed > static_cast<uint64_t>(reads.count)) return -1;
  int first = reads.count - static_cast<int>(failed);
  for (int r = first; r < reads.count; ++r) {
    const Read& read = reads.at[r];
    bool limit = r == first && f.stream_failed == Stream::Failed::out_of_range;
    if (read.integer && f.integers[read.value] != 0 && !limit) return -1;
    if (!read.integer && !f.words[read.value].empty()) return -1;
  }
  return first;
}

// Where each of the first `count` reads began, found backwards from
// `end`, where reading stood after them: a number is its sign and digits,
// a word what lies between whitespace. False when the bytes are gone, or
// do not look like what was read.
bool places_of_reads(const Failure& f, const Reads& reads, int count, uint64_t end, uint64_t* places) {
  if (count <= 0) return count == 0;
  for (int i = 0; i < info(f.command).count; ++i)
    if (info(f.command).operands[i].kind == Kind::line) return false;  // its line was read after
  std::string bytes;
  uint64_t from = 0;
  if (!bytes_before(end, bytes, from)) return false;
  size_t p = bytes.size();
  for (int r = count - 1; r >= 0; --r) {
    while (p > 0 && space(bytes[p - 1])) --p;
    size_t stop = p;
    if (reads.at[r].integer) {
      while (p > 0 && stream_detail::is_digit(bytes[p - 1])) --p;
      if (p == stop) return false;
      if (p > 0 && (bytes[p - 1] == '-' || bytes[p - 1] == '+')) --p;
    } else {
      while (p > 0 && !space(bytes[p - 1])) --p;
      if (p == stop) return false;
      // After an integer read, the word begins where the number's digits
      // end: "0.5" is read as 0 and ".5".
      if (r > 0 && reads.at[r - 1].integer) {
        size_t q = p + (bytes[p] == '-' || bytes[p] == '+' ? 1 : 0);
        size_t digits = q;
        while (q < stop && stream_detail::is_digit(bytes[q])) ++q;
        if (q > digits && q < stop) p = q;
      }
    }
    places[r] = from + p;
    if (places[r] <= f.offset) return false;
  }
  return true;
}

// The text a command read before the end of the program, blanks for each
// run of whitespace: "put 0".
std::string read_before_the_end(const Failure& f) {
  std::string bytes, text;
  if (f.stream_offset <= f.offset || f.stream_offset - f.offset > 4096 ||
      !command_stream->bytes(f.offset, f.stream_offset - f.offset, bytes))
    return quoted(word_of(f.command));
  for (char ch : bytes) {
    if (!space(ch))
      text += ch;
    else if (!text.empty() && text.back() != ' ')
      text += ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return quoted_cut(text);
}

// The end of the last item read before the end of the program, for
// "ends without end"; false when nothing was read.
bool last_word(uint64_t& offset) {
  uint64_t after = command_stream->ended_after();
  if (after == 0) return false;
  offset = after - 1;
  // A line read ("nop", "sset") took the line break and the blank lines
  // after it: the last word stands before them.
  std::string bytes;
  uint64_t from = 0;
  if (!bytes_before(after, bytes, from)) return true;
  size_t p = bytes.size();
  while (p > 0 && space(bytes[p - 1])) --p;
  if (p > 0) offset = from + p - 1;
  return true;
}

// ", the command of the "if" at 3:1", ", pass 2 of the "while" at 3:1".
std::string controlled_by(const Failure& f, bool pass_named = false) {
  if (!f.controlled) return "";
  std::string where = at(f.controller_offset);
  if (f.controller == Command::if_) return say(Text::in_if, {where});
  if (pass_named) return "";
  if (f.pass > 0) return say(Text::in_pass, {std::to_string(f.pass), where});
  return say(Text::in_while, {where});
}

// --- The report -----------------------------------------------------------------------

std::string line(const std::string& place, const std::string& text) {
  return program() + ": " + (place.empty() ? "" : place + " ") + text + "\n";
}

// The end of the program where a command word, or a control command's
// command, should have been.
std::string program_ended(const Failure& f) {
  uint64_t word = 0;
  bool found = last_word(word);
  bool loop = f.cause == Cause::program_ends_inside_loop;
  if (!found && !f.controlled && !loop) {
    std::string name = source_shown();
    return line(name.empty() ? "" : name + ":", say(Text::is_empty, {what_runs()}));
  }
  std::string place = found ? line_place_of(word) : "";
  if (!place.empty()) place += ":";
  if (loop)
    return line(place,
                say(Text::ends_in_loop, {what_runs(), counted(f.number, "pass", "passes"), at(f.offset)}));
  if (!f.controlled) return line(place, say(Text::ends_without_end, {what_runs()}));
  bool body = f.controller == Command::while_;
  return line(place, say(Text::ends_in_control, {what_runs(), body ? "while" : "if", at(f.controller_offset),
                                                 body ? "body" : "command"}));
}

// The note on a failed read of the command stream that the main line
// does not name.
std::string stopped_note(const Failure& f) {
  if (f.stream_failed != Stream::Failed::not_a_number && f.stream_failed != Stream::Failed::out_of_range)
    return "";
  std::string text = quoted_cut(command_stream->failed_text());
  std::string note;
  if (console.recorded && at_the_prompt() && console.offset == f.stream_offset)
    note = say(Text::note_get_stopped, {at(console.get_offset), text, what_it_is(console.why, console.type)});
  else
    note = say(Text::note_stopped, {text, what_it_is(f.stream_failed)});
  return line(place_of(f.stream_offset), note);
}

// Console input failed earlier: where, and what the "get" then stored.
std::string console_note(const Failure& f) {
  if (!console.recorded || at_the_prompt()) return "";
  bool malformed = console.why != Stream::Failed::ended;
  if (!malformed && f.message != Message::division_by_zero) return "";
  std::string met = malformed ? say(Text::console_met, {console_at(console.offset), quoted_cut(console.text),
                                                        what_it_is(console.why, console.type)})
                              : say(Text::console_ended, {counted(console.values, "value", "values")});
  std::string stored = console.command == Command::sget
                           ? "the empty line in string cell " + std::to_string(console.address)
                           : "0 in " + cell_of_bank(console.type, console.address);
  return line("", say(Text::console_note,
                      {met, std::string(word_of(console.command)), full_at(console.get_offset), stored}));
}

// A command whose own reads failed: the read is the cause.
std::string read_failed(const Failure& f, const Reads& reads, int r, const Explained& e) {
  const Operand& o = info(f.command).operands[reads.at[r].operand];
  std::string word = std::string(word_of(f.command)) + ": ";
  bool in_loop = f.controlled && f.controller == Command::while_ && f.pass > 0;
  if (f.stream_failed == Stream::Failed::ended) {
    std::string text = in_loop && f.pass > 1
                           ? say(Text::missing_in_pass,
                                 {noun_of(o), what_runs(), std::to_string(f.pass), at(f.controller_offset)})
                           : say(Text::missing, {noun_of(o), what_runs(), read_before_the_end(f)});
    return line(place_of(f.offset), word + text + controlled_by(f, in_loop && f.pass > 1));
  }
  std::string found = quoted_cut(command_stream->failed_text());
  int32_t value = reads.at[r].integer ? f.integers[reads.at[r].value] : 0;
  // The body's operand groups ran out; a control command's groups hold
  // command words, so meeting one says nothing of the numbers after it.
  bool groups_hold_words = f.command == Command::if_ || f.command == Command::while_;
  if (in_loop && r == 0 && f.stream_failed == Stream::Failed::not_a_number && !groups_hold_words)
    return line(place_of(f.stream_offset),
                word + say(Text::no_more_numbers, {std::to_string(f.pass), at(f.controller_offset), found}));
  if (in_loop && r == 0 && f.stream_failed == Stream::Failed::not_a_number)
    return line(
        place_of(f.stream_offset),
        word +
            say(Text::met_in_pass,
                {std::to_string(f.pass), at(f.controller_offset), found, noun_of(o), std::to_string(value)}) +
            (r + 1 < reads.count ? say(Text::and_after_it, {}) : "") + (e.text.empty() ? "" : ": " + e.text));
  std::string text =
      say(Text::unreadable, {noun_of(o), found, what_it_is(f.stream_failed), std::to_string(value)});
  if (r + 1 < reads.count) text += say(Text::and_after_it, {});
  if (!e.text.empty()) text += ": " + e.text;
  if (at_the_prompt() && line_of(f.stream_offset) > line_of(f.offset))
    text += say(Text::still_waiting, {std::string(word_of(f.command)), at(f.offset)});
  return line(place_of(f.stream_offset), word + text + controlled_by(f));
}

std::string command_failed(const Failure& f) {
  Reads reads = reads_of(f.command);
  Explained e = explain(f);
  int named = -1;  // the read of the operand explained
  for (int r = 0; r < reads.count; ++r)
    if (reads.at[r].operand == e.operand) named = r;
  int r = failed_read(f, reads);
  if (r >= 0 && (named < 0 || named >= r) && f.cause == Cause::from_operands)
    return read_failed(f, reads, r, e);
  std::string text = std::string(word_of(f.command)) + ": " + e.text + hint_for(f);
  uint64_t place = f.offset;
  uint64_t places[kMaxOperands];
  uint64_t end = r >= 0 ? f.stream_offset : f.end_offset;
  int known = r >= 0 ? r : reads.count;
  if (named >= 0 && named < known && places_of_reads(f, reads, known, end, places)) {
    uint64_t own = places[named];
    bool next_line = named > 0 && line_of(places[named - 1]) < line_of(own);
    bool in_loop = f.controlled && f.controller == Command::while_;
    if (in_loop) place = own;
    if (next_line && reads.at[named].integer)
      text += say(Text::read_on_the_next_line, {at(own)});
    else if (!in_loop && line_of(own) != line_of(f.offset))
      text += say(Text::read_at, {at(own)});
  } else if (named < 0 && f.controlled && f.controller == Command::while_ &&
             places_of_reads(f, reads, known, end, places) && known > 0) {
    place = places[0];  // where this pass's operands begin, not the body word of the first
  }
  std::string report = line(place_of(place), text + controlled_by(f));
  if (f.command != Command::none) report += stopped_note(f);
  return report;
}

// The empty word where reading stopped at a command word: the command
// before took that word as a number. Which one, found backwards through
// the words before it: the nearest command word with an integer read that
// far along. "" when none is found.
std::string taken_as_operand(const Failure& f) {
  if (!f.empty_word || f.stream_failed != Stream::Failed::not_a_number) return "";
  std::string_view met = command_stream->failed_text();
  if (lookup(met) == Command::none) return "";
  std::string bytes;
  uint64_t from = 0;
  if (!bytes_before(f.stream_offset, bytes, from)) return "";
  size_t p = bytes.size();
  for (int distance = 1; distance <= kMaxOperands; ++distance) {
    while (p > 0 && space(bytes[p - 1])) --p;
    size_t stop = p;
    while (p > 0 && !space(bytes[p - 1])) --p;
    if (p == stop) return "";
    Command c = lookup(std::string_view(bytes).substr(p, stop - p));
    if (c == Command::none) continue;
    Reads reads = reads_of(c);
    if (reads.count < distance || !reads.at[distance - 1].integer) return "";
    const Operand& o = info(c).operands[reads.at[distance - 1].operand];
    return say(Text::taken_as_operand, {quoted(met), std::string(word_of(c)), at(from + p), noun_of(o)});
  }
  return "";
}

std::string loop_stopped(const Failure& f) {
  if (f.stream_failed == Stream::Failed::ended) return program_ended(f);
  std::string text = say(Text::stopped_in_loop, {counted(f.number, "pass", "passes"), at(f.offset)});
  return line(place_of(f.stream_offset), text) + stopped_note(f);
}

}  // namespace

std::string failure_report() {
  command_stream->changed();  // places as offsets, if the file changed
  const Failure& f = failure;
  std::string report;
  if (f.cause == Cause::program_ends_inside_loop) {
    report = loop_stopped(f);
  } else if (f.empty_word && f.stream_failed == Stream::Failed::ended) {
    report = program_ended(f);
  } else if (std::string taken = taken_as_operand(f); !taken.empty()) {
    report = line(place_of(f.stream_offset), taken + controlled_by(f));
  } else if (f.command == Command::none) {
    std::string text = f.empty_word ? say(Text::no_word, {}) : not_a_command(f);
    report = line(place_of(f.offset), text + controlled_by(f)) + stopped_note(f);
  } else {
    report = command_failed(f);
  }
  return report + console_note(f);
}

const Failure& last_failure() { return failure; }

void record_failure(Message m, Cause cause, uint64_t number) {
  failure = Failure{};
  failure.message = m;
  failure.cause = cause;
  failure.number = number;
  recorded = false;
}

bool command_recorded() { return recorded; }

void record_command(Command c, std::string_view word, uint64_t offset, const int32_t* integers,
                    const std::string* words, Controller controller) {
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
      !next.empty() && !space(next[0]))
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
  if (failure.pass == 0) failure.pass = pass;
}

// A warning that waits for the trace line of the command that caused it.
std::string console_warning;
bool console_warning_later = false;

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
  if (console.why == Stream::Failed::ended || at_the_prompt()) return;
  console_warning = line(
      "", say(Text::console_warning,
              {say(Text::console_met,
                   {console_at(console.offset), quoted_cut(console.text), what_it_is(console.why, type)})}));
  console_warning_later = later;
  if (!later) console_warning_now();
}

void set_warning_sink(WarningSink sink) { warning_sink = sink; }

void give_warning(const std::string& line) {
  if (warning_sink)
    warning_sink(line);
  else
    warn_on_stderr(line);
}

void forget_failures() {
  failure = Failure{};
  recorded = false;
  console = ConsoleFailure{};
  console_warning.clear();
  console_values = 0;
  last_control_end = ControlEnd{};
}

std::string read_note(const TraceEvent& e) {
  std::string note;
  if (e.console_failed && console.recorded && console.get_offset == e.offset) {
    if (console.why == Stream::Failed::ended)
      note +=
          say(Text::trace_console, {say(Text::console_ended, {counted(console.values, "value", "values")})});
    else
      note += say(Text::trace_console,
                  {say(Text::console_met, {console_at(console.offset), quoted_cut(console.text),
                                           what_it_is(console.why, console.type)})});
  }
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

void append_comparison_shown(std::string& out, int type, int a, std::string_view cmp, int b) {
  char cell_a[32], value_a[32], cell_b[32], value_b[32];
  std::string shown = visible(cmp);
  say_to<std::string_view>(out, Text::compared,
                           {cell_of_bank(type, a, cell_a), value_of(type, a, value_a), shown,
                            cell_of_bank(type, b, cell_b), value_of(type, b, value_b)});
}

std::string comparison_shown(int type, int a, std::string_view cmp, int b) {
  std::string out;
  append_comparison_shown(out, type, a, cmp, b);
  return out;
}

void append_visible(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto plain = [](unsigned char c) { return c >= 0x20 && c < 0x7f && c != '\\' && c != '"'; };
  // Runs of bytes shown as they are go in whole.
  while (!text.empty()) {
    size_t run = 0;
    while (run < text.size() && plain(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text.substr(0, run));
    text.remove_prefix(run);
    if (text.empty()) break;
    unsigned char c = static_cast<unsigned char>(text[0]);
    text.remove_prefix(1);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      char hex[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
      out.append(hex, 4);
    }
  }
}

std::string visible(std::string_view text) {
  std::string out;
  append_visible(out, text);
  return out;
}

std::string quoted_name(std::string_view name) {
  std::string shown = "\"";
  append_visible(shown, name);
  bool plain = !name.empty() && shown.size() == name.size() + 1 && name.front() != ' ' && name.back() != ' ';
  if (plain) return shown.substr(1);
  shown += '"';
  return shown;
}
