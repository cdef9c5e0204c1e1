#include "hints.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include "explain.h"
#include "machine.h"
#include "visible.h"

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

}  // namespace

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

namespace {

using Args = std::vector<std::string>;

// --- The checks of the hints ---------------------------------------------------------

bool starts_with(std::string_view w, std::string_view prefix) { return w.substr(0, prefix.size()) == prefix; }
std::string lower_case(std::string_view word) {
  std::string lower(word);
  for (char& ch : lower) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  return lower;
}

bool comment_mark(const Failure& f, Args&) {
  return starts_with(f.word, "#") || starts_with(f.word, "//") || starts_with(f.word, ";");
}
bool comparison_word(const Failure& f, Args& arg) {
  for (std::string_view w : kComparisonWords)
    if (f.word == w) arg = {quoted(w)};
  return !arg.empty();
}
bool other_case(const Failure& f, Args& arg) {
  std::string lower = lower_case(f.word);
  if (lower == f.word || lookup(lower) == Command::none) return false;
  arg = {quoted(lower)};
  return true;
}
bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), lower_case(word)) != words.end();
}
// "quit", ":q", "Exit": words that leave other programs, or stop them.
bool leave_word(const Failure& f, Args& arg) {
  if (one_of(f.word, {"quit", "exit", "q", "bye", ":q", "logout", "stop", "halt", "hlt"}))
    arg = at_the_prompt() ? Args{"a session", ", or Ctrl-D"} : Args{"a program", ""};
  return !arg.empty();
}
// "help", "?": the command words, and where to read about them.
bool help_word(const Failure& f, Args& arg) {
  if (!one_of(f.word, {"help", "?", "h", "commands", "man"})) return false;
  std::string words;
  for (const CommandInfo& c : kCommands)
    words += std::string(words.empty() ? "" : ", ") + std::string(c.word);
  arg = {words};
  return true;
}
// "add", "print", "read": what other languages call a command of this one,
// which is often no typo of it ("add" is two edits from "end").
bool other_language_word(const Failure& f, Args& arg) {
  struct Group {
    std::initializer_list<std::string_view> words;
    std::string_view command, why;
  };
  static const std::string_view arithmetic = "arithmetic is written plus, minus, times, divide and mod";
  static const std::string_view prints = "\"put\" prints a numeric cell, \"sput\" a string cell";
  static const std::string_view reads = "\"get\" reads a number or a character, \"sget\" a line";
  static const std::string_view stores = "\"set\" stores a number in a cell, \"copy\" copies a cell";
  static const Group groups[] = {
      {{"add", "sum", "inc"}, "plus", arithmetic},
      {{"sub", "subtract", "dec"}, "minus", arithmetic},
      {{"mul", "mult", "multiply"}, "times", arithmetic},
      {{"div"}, "divide", arithmetic},
      {{"rem", "modulo"}, "mod", arithmetic},
      {{"print", "println", "printf", "echo", "write", "writeln", "output", "puts", "display", "say"},
       "put",
       prints},
      {{"read", "readln", "input", "scan", "scanf"}, "get", reads},
      {{"let", "var", "store", "load", "assign"}, "set", stores},
      {{"mov", "move"}, "copy", stores},
  };
  for (const Group& g : groups)
    if (one_of(f.word, g.words)) arg = {quoted(g.command), std::string(g.why)};
  return !arg.empty();
}
bool block_word(const Failure& f, Args&) {
  return one_of(f.word, {"then", "else", "elif", "elsif", "endif", "fi", "do", "done", "od", "wend",
                         "endwhile", "loop", "begin", "{", "}"});
}
// "goto", "call", and labels: "loop:".
bool jump_word(const Failure& f, Args&) {
  bool label = f.word.size() > 1 && f.word.back() == ':' && f.word.front() != ':';
  return label || one_of(f.word, {"goto", "jmp", "jump", "call", "gosub", "ret", "return", "label"});
}
bool byte_order_mark(const Failure& f, Args&) { return starts_with(f.word, "\xef\xbb\xbf"); }
// "sset 130" (or "sget 130" at the prompt) and a line break: the command
// took the empty rest of its line, and the text on the next line is read
// as a command word. The command's place, its cell and the word.
bool after_empty_line_read(const Failure& f, std::string_view command, Args& arg) {
  std::string bytes;
  uint64_t from = 0;
  if (!bytes_before(f.offset, bytes, from)) return false;
  size_t p = bytes.size();
  while (p > 0 && space(bytes[p - 1])) --p;
  size_t cell_end = p;
  while (p > 0 && stream_detail::is_digit(bytes[p - 1])) --p;
  size_t cell = p;
  while (p > 0 && (bytes[p - 1] == ' ' || bytes[p - 1] == '\t')) --p;
  size_t word = p - std::min(p, command.size());
  // The line break right after the cell: the text was empty.
  size_t eol = cell_end + (bytes.compare(cell_end, 2, "\r\n") == 0 ? 1 : 0);
  if (cell == cell_end || eol >= bytes.size() || bytes[eol] != '\n' || p == cell ||
      bytes.compare(word, p - word, command) != 0 || (word > 0 && !space(bytes[word - 1])))
    return false;
  std::string typed = visible(std::string_view(f.word).substr(0, 20)) + (f.word.size() > 20 ? "..." : "");
  arg = {at(from + word), bytes.substr(cell, cell_end - cell), typed};
  return true;
}
bool after_empty_sget(const Failure& f, Args& arg) {
  return at_the_prompt() && after_empty_line_read(f, word_of(Command::sget), arg);
}
bool after_empty_sset(const Failure& f, Args& arg) {
  return after_empty_line_read(f, word_of(Command::sset), arg);
}
// Whether another word follows the word on its line, and is no number:
// "and cell 1 the words" reads as prose, "plsu 0 1 2 1" and "foo" do not.
bool prose_follows(const Failure& f) {
  std::string after;
  size_t n = 64;  // fewer near the end of the program
  while (n > 0 && !command_stream->bytes(f.offset + f.word.size(), n, after)) n /= 2;
  size_t p = 0;
  while (p < after.size() && (after[p] == ' ' || after[p] == '\t')) ++p;
  size_t q = p;
  while (q < after.size() && !space(after[q])) ++q;
  return q > p && !is_number(std::string_view(after).substr(p, q - p));
}
// "nop my program" and, on the next line, "adds two numbers": a comment
// of two lines with one "nop". The word begins its line, prose follows
// it, and the line before holds a "nop" before any "sset".
bool after_comment_line(const Failure& f, Args& arg) {
  std::string bytes;
  uint64_t from = 0;
  if (!prose_follows(f) || !bytes_before(f.offset, bytes, from)) return false;
  size_t end = bytes.size();
  while (end > 0 && (bytes[end - 1] == ' ' || bytes[end - 1] == '\t')) --end;
  if (end == 0 || bytes[end - 1] != '\n') return false;
  size_t line_break = --end;  // that ends the line before
  size_t start = line_break == 0 ? std::string::npos : bytes.rfind('\n', line_break - 1);
  start = start == std::string::npos ? 0 : start + 1;
  if (start == 0 && from != 0) return false;  // its start is gone
  for (size_t p = start; p < end;) {
    while (p < end && space(bytes[p])) ++p;
    size_t q = p;
    while (q < end && !space(bytes[q])) ++q;
    Command c = lookup(std::string_view(bytes).substr(p, q - p));
    if (c == Command::sset) return false;
    if (c == Command::nop) {
      arg = {at(from + p)};
      return true;
    }
    p = q;
  }
  return false;
}
// "ssize 0 130": a string cell where a numeric one goes, and the numeric
// one where the string cell goes.
bool swapped_cells(const Failure& f, Args& arg) {
  const CommandInfo& c = info(f.command);
  if (f.message != Message::memory || c.integers != c.count) return false;
  for (int s = 0; s < c.count; ++s) {
    for (int n = 0; n < c.count; ++n) {
      if (c.operands[s].kind != Kind::string_cell || c.operands[n].kind != Kind::numeric_cell ||
          !admits(Kind::numeric_cell, f.integers[s]) || !admits(Kind::string_cell, f.integers[n]))
        continue;
      std::string fixed(c.word);
      for (int i = 0; i < c.count; ++i)
        fixed += " " + std::to_string(f.integers[i == s ? n : i == n ? s : i]);
      arg = {quoted(fixed)};
      return true;
    }
  }
  return false;
}
// "set 0 'A' 2": a character as other languages write it, or a letter
// alone, where "set" reads a number.
bool character_literal(const Failure& f, Args& arg) {
  // The value's read failed, and the type code's after it.
  if (f.command != Command::set || f.stream_failed != Stream::Failed::not_a_number || f.failed_reads != 2)
    return false;
  const std::string& met = command_stream->failed_text();
  bool quoted_one = met.size() == 3 && (met[0] == '\'' || met[0] == '"') && met[2] == met[0];
  char c = quoted_one ? met[1] : met.size() == 1 ? met[0] : 0;
  // A digit in quotes is more likely a number than its character.
  if (!std::isalpha(static_cast<unsigned char>(c)) &&
      (!quoted_one || std::isdigit(static_cast<unsigned char>(c)) || c <= ' ' || c > '~'))
    return false;
  arg = {std::to_string(f.integers[0]), std::to_string(c), std::string("'") + c + "'"};
  return true;
}
// put "Hello", sput Hello, sset "Hello": text where the cell (or set's
// value) goes. In quotes, or any word for the string commands: "put x 1"
// may mean a variable as well.
bool text_for_number(const Failure& f, Args& arg) {
  bool string_command = f.command == Command::sput || f.command == Command::sset;
  int first = f.command == Command::set ? 1 : 0;  // the read that failed
  if (!string_command && f.command != Command::put && f.command != Command::set) return false;
  if (f.stream_failed != Stream::Failed::not_a_number ||
      f.failed_reads < static_cast<uint64_t>(info(f.command).integers - first))
    return false;
  std::string met = command_stream->failed_text();
  bool quoted = met.size() > 2 && (met[0] == '"' || met[0] == '\'');
  if (!quoted && (!string_command || !std::isalpha(static_cast<unsigned char>(met[0])))) return false;
  if (quoted) met = met.substr(1, met.back() == met[0] ? met.size() - 2 : std::string::npos);
  if (met.empty() || met.size() > 20) return false;
  arg = {visible(met)};  // bytes of the program, shown on a terminal
  return true;
}
// "0x10": the 0 is read, and "x10" is no number.
bool hexadecimal_number(const Failure& f, Args& arg) {
  if (f.stream_failed != Stream::Failed::not_a_number) return false;
  const std::string& met = command_stream->failed_text();
  if (met.size() < 2 || met.size() > 9 || (met[0] != 'x' && met[0] != 'X')) return false;
  int64_t value = 0;
  for (char c : met.substr(1)) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return false;
    value = value * 16 + digit;
  }
  if (value > INT32_MAX) return false;
  arg = {met, std::to_string(value)};
  return true;
}
// "set 0 2.5 3": the value's digits end at the point, and ".5" is read as
// the type code.
bool fraction_in_set(const Failure& f, Args&) {
  if (f.command != Command::set || f.stream_failed != Stream::Failed::not_a_number) return false;
  const std::string& met = command_stream->failed_text();
  return met.size() > 1 && met[0] == '.' && stream_detail::is_digit(met[1]);
}
// "sset 1320": the cell's digits ran into the text's.
bool no_blank_after_cell(const Failure& f, Args& arg) {
  if (f.command != Command::sset || f.message != Message::memory) return false;
  std::string digits = std::to_string(f.integers[0]);
  for (size_t n = 3; n < digits.size(); ++n) {
    int cell = std::stoi(digits.substr(0, n));
    if (admits(Kind::string_cell, cell) && digits[n] != '-') {
      arg = {digits.substr(0, n), digits.substr(n)};
      return true;
    }
  }
  return false;
}
// A pass after the first found the next command word where its operands
// should be: the loop was written with fewer groups than it makes passes.
bool groups_ran_out(const Failure& f, Args&) {
  return f.controller == Command::while_ && f.pass > 1 && f.stream_failed == Stream::Failed::not_a_number &&
         lookup(command_stream->failed_text()) != Command::none;
}

enum class For : uint8_t { word, command };
struct Hint {
  std::string_view text;
  For applies_to;
  bool (*applies)(const Failure&, Args& args);
};
constexpr Hint kHints[] = {
#define QRVM_HINT_ROW(name, text, applies_to, check) {text, For::applies_to, check},
    QRVM_HINTS(QRVM_HINT_ROW)
#undef QRVM_HINT_ROW
};

// say() for the arguments a check filled in.
std::string filled(std::string_view text, const Args& args) {
  switch (args.size()) {
    case 0: return say(text, {});
    case 1: return say(text, {args[0]});
    case 2: return say(text, {args[0], args[1]});
    default: return say(text, {args[0], args[1], args[2]});
  }
}

}  // namespace

std::string hint_for(const Failure& f) {
  For applies_to = f.command == Command::none ? For::word : For::command;
  for (const Hint& h : kHints) {
    Args args;
    if (h.applies_to == applies_to && h.applies(f, args)) return filled(h.text, args);
  }
  return "";
}
