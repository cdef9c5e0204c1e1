#include "lint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <unordered_set>

#include "banks.h"
#include "commands.h"
#include "console.h"
#include "lint_watch.h"
#include "machine.h"
#include "output.h"
#include "place.h"
#include "run.h"
#include "tracer.h"
#include "values.h"
#include "visible.h"

namespace {

// The checks, one for each rule that watches the run; each looks at the
// events of the commands its row names and warns through warn().

void check_unwritten(const TraceEvent& e);
void check_nan_or_inf(const TraceEvent& e);
void check_character_wraps(const TraceEvent& e);
void check_digit_code(const TraceEvent& e);
void check_unprintable(const TraceEvent& e);
void check_exponent_form(const TraceEvent& e);
void check_rest_blanks(const TraceEvent& e);
void check_rest_quotes(const TraceEvent& e);
void check_rest_comment(const TraceEvent& e);
void check_sget_after_get(const TraceEvent& e);
void check_sget_past_the_end(const TraceEvent& e);
void check_get_past_the_end(const TraceEvent& e);
void check_ssize_bytes(const TraceEvent& e);
void check_if_line(const TraceEvent& e);
void check_exec_state(const TraceEvent& e);

using Check = void (*)(const TraceEvent&);

// The commands a rule watches, as a mask of Command values.
template <typename... C>
constexpr uint32_t on(C... commands) {
  return ((uint32_t{1} << static_cast<int>(commands)) | ... | 0u);
}
constexpr uint32_t kEveryCommand = ~0u;
using enum Command;

// How a rule's finding is told, as the reports tell it ("warning: "): every
// rule so far finds a likely mistake.
enum class Severity : uint8_t { warning };
constexpr std::string_view severity_name(Severity) { return "warning"; }

// The table of rules: X(id, "name", severity, commands watched, check,
// "guide section", "text"). {1}, {2}... in the text stand for what the check fills in.
// Rules without a check are given by the programs themselves (always on).
#define QRVM_LINT_RULES(X)                                                                                   \
  X(unwritten_cell, "unwritten-cell", warning,                                                               \
    on(copy, convert, plus, minus, times, divide, mod, put, scopy, splus, sput, ssize, if_, while_, exec),   \
    check_unwritten, "2. The machine", "{1} reads {2}, which nothing wrote{3}")                              \
  X(nan_or_inf, "nan-or-inf", warning, on(plus, minus, times, divide), check_nan_or_inf,                     \
    "4. Numeric commands", "{1} reads {2}, which nothing wrote{3}: {4} made {5} in float cell {6}")          \
  X(character_wraps, "character-wraps", warning, on(set, plus, minus, times, divide), check_character_wraps, \
    "4. Numeric commands",                                                                                   \
    "{1} leaves {2} in character cell {3}, the byte {4}: {5} does not fit -128..127 and wraps; keep such "   \
    "numbers in the integer bank (type code 1)")                                                             \
  X(digit_code, "digit-code", warning, on(convert), check_digit_code, "4. Numeric commands",                 \
    "convert turns {1} into {2}, not {3}; {4} first")                                                        \
  X(unprintable_byte, "unprintable-byte", warning, on(put), check_unprintable, "5. Console commands",        \
    "put prints character cell {1} as the byte {2}, which is no printable character{3}")                     \
  X(exponent_form, "exponent-form", warning, on(put), check_exponent_form, "5. Console commands",            \
    "put prints float cell {1} as {2}: a float is printed with six significant digits, in exponent form "    \
    "from 1e+06 on; to print the whole number, convert it to an integer cell (convert {1} 3 {3} 1) and put " \
    "that")                                                                                                  \
  X(rest_blanks, "rest-blanks", warning, on(sset, sget), check_rest_blanks, "6. Strings and exec",           \
    "{1} stores {2}, {3} before the text included: the text begins right after the cell, and every blank "   \
    "and tab after it stays in the text (write one blank)")                                                  \
  X(rest_quotes, "rest-quotes", warning, on(sset, sget), check_rest_quotes, "6. Strings and exec",           \
    "{1} stores the quotes too: the text is {2}, {3} bytes; the rest of the line is taken as it stands, so " \
    "write the text without quotes ({4})")                                                                   \
  X(rest_comment, "rest-comment", warning, on(sset, sget), check_rest_comment, "6. Strings and exec",        \
    "{1} stores {2}, the comment included: the text runs to the end of the line; write the comment with "    \
    "\"nop\" on a line of its own")                                                                          \
  X(sget_after_get, "sget-after-get", warning, on(get, sget, scopy, splus, sput, ssize, exec),               \
    check_sget_after_get, "6. Strings and exec",                                                             \
    "sget takes the rest of the line of the value the \"get\" at {1} read: it stored {2}; spend one "        \
    "\"sget\" on the rest of that line first, or read the text before the numbers")                          \
  X(sget_past_the_end, "sget-past-the-end", warning, on(sget), check_sget_past_the_end,                      \
    "6. Strings and exec",                                                                                   \
    "sget found standard input at its end ({1}): it stored the empty line in string cell {2}; give the "     \
    "program its input ({3})")                                                                               \
  X(get_past_the_end, "get-past-the-end", warning, on(get, plus, minus, times, divide),                      \
    check_get_past_the_end, "5. Console commands",                                                           \
    "{1} made {2} of {3}: standard input had ended ({4}), and every \"get\" after its end stores 0; give "   \
    "the program its input ({5})")                                                                           \
  X(ssize_bytes, "ssize-bytes", warning, on(ssize), check_ssize_bytes, "6. Strings and exec",                \
    "ssize counts bytes, not characters: {1} has {2} bytes and {3} characters, so integer cell {4} holds "   \
    "{2}")                                                                                                   \
  X(if_line, "if-line", warning, kEveryCommand, check_if_line, "7. Conditions, if and while",                \
    "{1} ran although the \"if\" at {2} did not hold: an \"if\" guards only the one command after it "       \
    "({3}); give {1} an \"if\" of its own")                                                                  \
  X(exec_state, "exec-state", warning, on(exec), check_exec_state, "6. Strings and exec",                    \
    "exec runs {1} in a shell of its own, which ends with it: {2} is gone before the next \"exec\"; join "   \
    "the commands in one text ({3})")                                                                        \
  X(lone_cr, "lone-cr", warning, 0, nullptr, "3. How a program is read",                                     \
    "this line ends in a carriage return alone, which ends no line: \"nop\", \"sset\" and \"sget\" read up " \
    "to a line feed, so the first of them takes the rest of the file; save the file with line feeds")        \
  X(file_argument, "file-argument", warning, 0, nullptr, "9. Running programs",                              \
    "{1} names a file, but qrvm runs only {2} and reads console input from standard input: to give it as "   \
    "input, write qrvm {2} < {1}")                                                                           \
  X(quiet_end, "quiet-end", warning, 0, nullptr, "9. Running programs",                                      \
    "the program ends here without \"end\": qrvm stops with status 0 and no status line; end the program "   \
    "with \"end\"")

enum class Rule : uint8_t {
#define QRVM_RULE_ID(id, ...) id,
  QRVM_LINT_RULES(QRVM_RULE_ID)
#undef QRVM_RULE_ID
};

// Constant: built by the compiler, not at every start.
constinit const LintRule kRules[] = {
#define QRVM_RULE(id, name, severity, commands, check, section, text) \
  {name, severity_name(Severity::severity), text, section, check == nullptr},
    QRVM_LINT_RULES(QRVM_RULE)
#undef QRVM_RULE
};
constexpr int kRuleCount = static_cast<int>(std::size(kRules));
// What each rule watches.
struct Watch {
  uint32_t commands;
  Check check;
};
constexpr Watch kWatches[] = {
#define QRVM_WATCH(id, name, severity, commands, check, ...) {commands, check},
    QRVM_LINT_RULES(QRVM_WATCH)
#undef QRVM_WATCH
};

// The text with {N} replaced by the N-th argument.
std::string say(Rule r, std::initializer_list<std::string> args) {
  std::string_view text = kRules[static_cast<int>(r)].text;
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    size_t n = i + 2 < text.size() && text[i] == '{' && text[i + 2] == '}' ? text[i + 1] - '1' : args.size();
    if (n < args.size()) {
      out += args.begin()[n];
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// --- What the lint knows of the run ------------------------------------------------

bool on_now = false;
Tracer next_tracer = nullptr;

// The checks of each command, built from the table once.
struct Watchers {
  Check checks[kCommandCount + 1][kRuleCount];
  int count[kCommandCount + 1] = {};
};
Watchers watchers;

// Which cells a command has written, and the numeric cells' values as the
// last command left them: a command that writes one of its own sources
// (plus 0 1 0 2) is judged by the values it read.
// Which cells were written and read, and the sources of the arithmetic
// command just run, are kept in lint_watch (lint_watch.h).
LintWatch& w = lint_watch;

std::unordered_set<uint64_t> given;  // rule and place of each warning given
int warnings = 0;
constexpr int kMostWarnings = 100;

// A false "if": where it was and what it skipped, until the next command.
struct FalseIf {
  bool pending = false;
  bool skipped = false;
  uint64_t offset = 0;
  int depth = 0;
  std::string skipped_word;
  uint64_t skipped_offset = 0;
};
FalseIf false_if;

int bank_index(Bank b) { return static_cast<int>(b) - 1; }
bool was_written(Bank b, int address) {
  return w.written[bank_index(b)][b == Bank::mems ? address - kCells : address];
}
bool was_read(Bank b, int address) {
  return w.used[bank_index(b)][b == Bank::mems ? address - kCells : address];
}
bool at_the_prompt() { return command_stream == console_input; }
// How the program gets its input where it runs (set_input_advice); a view,
// so that nothing is made at start-up.
std::string_view input_advice = "qrvm FILE < INPUT";

std::string quoted(std::string_view text) {
  std::string q(1, '"');
  append_visible(q, text);
  q += '"';
  return q;
}
// The text of a string cell as warnings show it: at most 40 bytes.
std::string quoted_text(std::string_view text) {
  constexpr size_t kShown = 40;
  std::string q = quoted(text.substr(0, kShown));
  return text.size() > kShown ? q + "..." : q;
}

std::string cell_name(Bank b, int address) {
  return std::string(bank_info(b).name) + " cell " + std::to_string(address);
}

std::string float_text(float f) {
  char buffer[32];
  return std::string(format_float(f, buffer));
}
std::string value_text(Bank b, int address) {
  switch (b) {
    case Bank::memi: return std::to_string(memi[address]);
    case Bank::memc: return character_shown(memc[address]);
    case Bank::memf: return float_text(memf[address]);
    case Bank::mems: return quoted_text(mems[address - kCells]);
    case Bank::none: break;
  }
  return "";
}

// Gives the warning once for its rule and place.
// Whether a warning of the rule at the place may still be given: checks
// ask before they make its text.
bool fresh(Rule r, uint64_t offset) {
  return warnings <= kMostWarnings && !given.contains(offset * kRuleCount + static_cast<uint64_t>(r));
}

void warn_at(Rule r, uint64_t offset, const std::string& text) {
  if (!given.insert(offset * kRuleCount + static_cast<uint64_t>(r)).second) return;
  ++warnings;
  std::string line = std::string(get_program_name()) + ": ";
  if (warnings > kMostWarnings) {
    if (warnings == kMostWarnings + 1)
      give_warning(line + "warning: more warnings are not shown (the first " + std::to_string(kMostWarnings) +
                   " were)\n");
    return;
  }
  std::string place = place_of(offset);
  if (!place.empty()) line += place + " ";
  if (next_tracer) flush_diagnostics();  // after the trace line of the command
  give_warning(line + std::string(kRules[static_cast<int>(r)].severity) + ": " + text + "\n");
}
void warn(Rule r, uint64_t offset, std::initializer_list<std::string> args) {
  warn_at(r, offset, say(r, args));
}

// A warning held on a cell (lint_watch.h): given when a command reads the
// cell, unless that command shows it was meant; dropped when a command
// writes the cell first. Made with the first one held: a run without the
// lint neither builds nor destroys 512 strings.
struct Held {
  Rule rule;
  uint64_t offset;
  std::string text;
};
std::unique_ptr<Held[][kCells]> held;
int held_index(Bank b, int address) { return b == Bank::mems ? address - kCells : address; }
void hold(Bank b, int address, Rule r, uint64_t offset, std::initializer_list<std::string> args) {
  if (!fresh(r, offset)) return;
  if (!held) held = std::make_unique<Held[][kCells]>(4);
  bool& on = w.held[bank_index(b)][held_index(b, address)];
  w.holding += !on;
  on = true;
  held[bank_index(b)][held_index(b, address)] = {r, offset, say(r, args)};
}
// Whether a "get" stored the numeric cell's 0 after standard input ended.
bool stored_at_the_end(Bank b, int address) {
  return w.held[bank_index(b)][address] && held[bank_index(b)][address].rule == Rule::get_past_the_end;
}
void let_go(Bank b, int address) {
  bool& on = w.held[bank_index(b)][held_index(b, address)];
  w.holding -= on;
  on = false;
}

// "; integer cell 0 holds 7": the other numeric banks' cells at the
// address that a command wrote.
std::string others_written(Bank b, int address) {
  std::string s;
  if (b == Bank::mems) return s;
  for (int i = 0; i < kNumericBanks; ++i)
    if (kBanks[i].bank != b && was_written(kBanks[i].bank, address))
      s += "; " + cell_name(kBanks[i].bank, address) + " holds " + value_text(kBanks[i].bank, address);
  return s;
}

// The operands of a command in order, as its usage: "plus FIRST SECOND ...".
std::string usage_of(Command c) {
  const CommandInfo& shape = info(c);
  std::string s(shape.word);
  for (int i = 0; i < shape.count; ++i) {
    s += ' ';
    for (const char* p = shape.operands[i].name; *p; ++p)
      s += *p == ' ' ? '-' : static_cast<char>(*p >= 'a' && *p <= 'z' ? *p - 'a' + 'A' : *p);
  }
  return s;
}

// --- The checks ---------------------------------------------------------------------

// The event of a command that ran and went on.
bool ran(const TraceEvent& e) {
  return e.what == TraceEvent::What::executed && e.result == kContinue && e.command != Command::none;
}

struct CellRead {
  Bank bank;
  int address;
};

// The cells a command or a test read, in the table's order.
// The cells each command reads: the operand and its integer's index.
struct CellOperands {
  struct At {
    int operand, integer;
  } at[kMaxOperands];
  int count = 0;
};
constexpr auto kCellsRead = [] {
  std::array<CellOperands, kCommandCount> table{};
  for (int c = 0; c < kCommandCount; ++c) {
    const CommandInfo& shape = kCommands[c];
    for (int i = 0, k = 0; i < shape.count; ++i) {
      const Operand& o = shape.operands[i];
      if ((o.kind == Kind::numeric_cell || o.kind == Kind::string_cell) && !o.written)
        table[c].at[table[c].count++] = {i, k};
      k += is_integer(o.kind);
    }
  }
  return table;
}();

int cells_read(const TraceEvent& e, CellRead* out) {
  if (e.command == Command::none) return 0;
  const CellOperands& cells = kCellsRead[static_cast<int>(e.command)];
  const CommandInfo& shape = info(e.command);
  int n = 0;
  for (int i = 0; i < cells.count; ++i) {
    if (cells.at[i].integer >= e.integer_count) continue;
    out[n++] = {bank_of_cell(shape.operands[cells.at[i].operand], e.integers),
                e.integers[cells.at[i].integer]};
  }
  return n;
}

const char* operator_of(Command c) {
  switch (c) {
    case Command::plus: return "+";
    case Command::minus: return "-";
    case Command::times: return "*";
    default: return "/";
  }
}

// The arithmetic's operands: sources a and b, destination c, type code t.
struct Arithmetic {
  int a, b, c, t;
};
Arithmetic arithmetic_of(const TraceEvent& e) {
  return {e.integers[0], e.integers[1], e.integers[2], e.integers[3]};
}

// A float arithmetic command that made a NaN or an infinity of finite
// values.
bool makes_nan_or_inf(const TraceEvent& e) {
  bool arithmetic = e.command == Command::plus || e.command == Command::minus ||
                    e.command == Command::times || e.command == Command::divide;
  if (!arithmetic || !ran(e)) return false;
  Arithmetic x = arithmetic_of(e);
  if (x.t != type_code_of(Bank::memf)) return false;
  return std::isfinite(w.old_floats[0]) && std::isfinite(w.old_floats[1]) && !std::isfinite(memf[x.c]);
}

// The cells a command or a test read that nothing wrote, each once, and
// what the other banks hold at their addresses.
struct Unwritten {
  std::string names, others;
  int count = 0, read = 0;
  bool elsewhere = false, strings = false, untouched = false;
};
Unwritten unwritten_of(const TraceEvent& e) {
  Unwritten u;
  CellRead cells[kMaxOperands];
  int n = cells_read(e, cells);
  for (int i = 0; i < n; ++i) {
    const CellRead& c = cells[i];
    bool repeated = false;
    for (int j = 0; j < i; ++j) repeated |= cells[j].bank == c.bank && cells[j].address == c.address;
    if (repeated) continue;
    ++u.read;
    if (was_written(c.bank, c.address)) continue;
    ++u.count;
    u.names += (u.names.empty() ? "" : " and ") + cell_name(c.bank, c.address);
    std::string other = others_written(c.bank, c.address);
    u.elsewhere |= !other.empty();
    u.others += other;
    u.strings |= c.bank == Bank::mems;
    u.untouched |= !was_read(c.bank, c.address);
  }
  return u;
}

bool is_arithmetic(Command c) {
  return c == Command::plus || c == Command::minus || c == Command::times || c == Command::divide ||
         c == Command::mod;
}

// An arithmetic command with a source nothing wrote, other than its
// destination, which was written before: "plus 2 0 1 1" for "plus 0 1 2 1".
bool destination_first(const TraceEvent& e) {
  const CommandInfo& shape = info(e.command);
  Bank bank = bank_of_cell(shape.operands[2], e.integers);
  int a = e.integers[0], b = e.integers[1], c = e.integers[2];
  if (!was_written(bank, c)) return false;
  return (!was_written(bank, a) && a != c) || (!was_written(bank, b) && b != c);
}

// An arithmetic command that read one source nothing wrote, as a value
// where a cell goes (plus 0 5 0 1 to add 5: its destination is the other
// source), or with the destination written first (plus 2 0 1 1: it writes
// over a cell whose value nothing read). The rest of its warning, or "".
std::string misplaced_operands(const TraceEvent& e, const Unwritten& u) {
  if (!is_arithmetic(e.command) || u.count != 1 || u.read != 2) return "";
  bool mod = e.command == Command::mod;
  int a = e.integers[0], b = e.integers[1], c = e.integers[2];
  Bank bank = mod ? Bank::memi : bank_of(e.integers[3]);
  int unwritten = was_written(bank, a) ? b : a, other = unwritten == a ? b : a;
  std::string word(word_of(e.command));
  if (c == other && !was_read(bank, unwritten) && e.command != Command::divide && !mod)
    return " (it reads as 0, and " + cell_name(bank, c) + " holds " + value_text(bank, c) +
           " now: a cell's address goes where the " + std::to_string(unwritten) +
           " stands, not a value; set the value into a cell first)";
  if (c != a && c != b && was_written(bank, c) && !was_read(bank, c))
    return ", and writes over " + cell_name(bank, c) + ", whose value nothing read (the destination comes " +
           "third: " + usage_of(e.command) + "; perhaps " + word + " " + std::to_string(b) + " " +
           std::to_string(c) + " " + std::to_string(a) + (mod ? "" : " " + std::to_string(e.integers[3])) +
           ")";
  return "";
}

// A condition that compares a cell with one nothing wrote whose address
// is the first cell's value (if 1 0 equ 5, cell 0 holding 5): the number
// was meant. The rest of its warning, or "".
std::string compared_with_number(const TraceEvent& e, const Unwritten& u) {
  if (e.what != TraceEvent::What::test || e.result < 0 || u.count != 1 || u.read != 2) return "";
  Bank bank = bank_of(e.integers[0]);
  int a = e.integers[1], b = e.integers[2];
  int unwritten = was_written(bank, a) ? b : a, other = unwritten == a ? b : a;
  if (was_read(bank, unwritten)) return "";
  double value = bank == Bank::memi ? memi[other] : bank == Bank::memc ? memc[other] : memf[other];
  // 0 and 1 are a flag's values too, compared with another flag's cell.
  if (value != unwritten || unwritten < 2) return "";
  std::string n = std::to_string(unwritten);
  return " (it reads as 0, and " + cell_name(bank, other) + " holds " + value_text(bank, other) +
         ": a condition compares two cells, so the " + n + " names a cell; to compare with the number " + n +
         ", set it into a cell first)";
}

// Cells start at 0 and the empty text, and programs count on it: a cell
// nothing wrote is a mistake when the cell at its address in another bank
// was written (the wrong type code), when it is a string cell, when "put"
// prints a cell nothing has used (a value where the address goes), and
// when every source of an arithmetic command is one, or one is beside a
// destination written before (the destination written first).
void check_unwritten(const TraceEvent& e) {
  if (!fresh(Rule::unwritten_cell, e.offset)) return;
  bool test = e.what == TraceEvent::What::test;
  if (!test && !ran(e)) return;
  if (makes_nan_or_inf(e)) return;  // that warning tells more
  Unwritten u = unwritten_of(e);
  if (u.count == 0) return;
  bool put = e.command == Command::put && u.untouched;
  bool sources = is_arithmetic(e.command) && (u.count == u.read || destination_first(e));
  std::string misplaced = test ? compared_with_number(e, u) : misplaced_operands(e, u);
  if (!u.elsewhere && !u.strings && !put && !sources && misplaced.empty()) return;
  std::string fix;
  if (u.elsewhere)
    fix = " (the type code chooses the bank: 1 integer, 2 character, 3 float; " + usage_of(e.command) + ")";
  else if (!misplaced.empty() && u.count != u.read)
    fix = misplaced;
  else if (put)
    fix = " (it reads as 0; put takes a cell's address, not a value: set the value into a cell first)";
  else
    fix = std::string(u.count > 1 ? " (they read as " : " (it reads as ") +
          (u.strings ? "the empty text" : "0") + (u.count > 1 ? "; write them first" : "; write it first") +
          ", or check the operands' order: " + usage_of(e.command) + ")";
  warn(Rule::unwritten_cell, e.offset, {std::string(word_of(e.command)), u.names, u.others + fix});
}

void check_nan_or_inf(const TraceEvent& e) {
  if (!fresh(Rule::nan_or_inf, e.offset)) return;
  if (!makes_nan_or_inf(e)) return;
  Unwritten u = unwritten_of(e);
  if (u.count == 0) return;  // computed from values written: meant
  Arithmetic x = arithmetic_of(e);
  std::string sum =
      float_text(w.old_floats[0]) + " " + operator_of(e.command) + " " + float_text(w.old_floats[1]);
  warn(Rule::nan_or_inf, e.offset,
       {std::string(word_of(e.command)), u.names, u.others, sum, float_text(memf[x.c]), std::to_string(x.c)});
}

std::string byte_of(signed char c) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
  return hex;
}

void check_character_wraps(const TraceEvent& e) {
  if (!fresh(Rule::character_wraps, e.offset)) return;
  if (!ran(e)) return;
  int character = type_code_of(Bank::memc);
  int cell = 0;
  std::string what;
  if (e.command == Command::set) {
    int v = e.integers[1];
    if (e.integers[2] != character || (v >= -128 && v <= 255)) return;  // a byte 128..255 is meant
    cell = e.integers[0];
    what = std::to_string(v);
  } else {
    Arithmetic x = arithmetic_of(e);
    if (x.t != character) return;
    int p = w.old[0], q = w.old[1], exact = 0;
    switch (e.command) {
      case Command::plus: exact = p + q; break;
      case Command::minus: exact = p - q; break;
      case Command::times: exact = p * q; break;
      default: exact = q == 0 ? 0 : p / q; break;
    }
    if (exact >= -128 && exact <= 127) return;
    cell = x.c;
    what = std::to_string(p) + " " + operator_of(e.command) + " " + std::to_string(q) + " = " +
           std::to_string(exact);
  }
  warn(Rule::character_wraps, e.offset,
       {std::string(word_of(e.command)), std::to_string(memc[cell]), std::to_string(cell),
        byte_of(memc[cell]), what});
}

void check_digit_code(const TraceEvent& e) {
  if (!fresh(Rule::digit_code, e.offset)) return;
  if (!ran(e)) return;
  int a = e.integers[0];
  Bank source = bank_of(e.integers[1]), destination = bank_of(e.integers[3]);
  if (source == destination) return;
  std::string add = "add 48, the code of '0',", subtract = "subtract 48, the code of '0',";
  // Held on the destination: taking 48 off (or adding it) next is the fix.
  Bank held_in = destination;
  int c = e.integers[2];
  if (source == Bank::memc && memc[a] >= '0' && memc[a] <= '9') {
    int code = memc[a];
    std::string digit(1, static_cast<char>(code));
    hold(held_in, c, Rule::digit_code, e.offset,
         {"the character '" + digit + "'", "its code, " + std::to_string(code), "the number " + digit,
          subtract});
  } else if (source == Bank::memi && destination == Bank::memc && memi[a] >= 0 && memi[a] <= 9) {
    std::string n = std::to_string(memi[a]);
    hold(held_in, c, Rule::digit_code, e.offset,
         {n, "the character of code " + n + ", a control character",
          "the digit '" + n + "' (" + std::to_string(memi[a] + '0') + ")", add});
  }
}

void check_unprintable(const TraceEvent& e) {
  if (!fresh(Rule::unprintable_byte, e.offset)) return;
  if (!ran(e) || e.integers[1] != type_code_of(Bank::memc)) return;
  int a = e.integers[0];
  if (!was_written(Bank::memc, a)) return;  // the unwritten cell is the mistake
  unsigned byte = static_cast<unsigned char>(memc[a]);
  if ((byte >= 0x20 && byte < 0x7f) || byte == '\n' || byte == '\t') return;
  std::string hex = byte_of(memc[a]), why;
  if (byte == 0 && stored_at_the_end(Bank::memc, a))
    why = "; the \"get\" at " + short_place_of(held[bank_index(Bank::memc)][a].offset) +
          " stored it after standard input had ended: give the program its input (" +
          std::string(input_advice) + ")";
  else if (byte <= 9)
    why = "; the digit " + std::to_string(byte) + " is the character '" + std::to_string(byte) + "' (" +
          std::to_string(byte + '0') + "): add 48 to a number 0..9 to print its digit";
  else if (byte >= 0x80)
    why = " (" + std::to_string(memc[a]) +
          " in the cell): a byte from 128 up is at best a piece of a character";
  warn(Rule::unprintable_byte, e.offset, {std::to_string(a), hex, why});
}

void check_exponent_form(const TraceEvent& e) {
  if (!fresh(Rule::exponent_form, e.offset)) return;
  if (!ran(e) || e.integers[1] != type_code_of(Bank::memf)) return;
  int a = e.integers[0];
  float f = memf[a];
  // A whole number the integer bank holds, printed cut: a large float
  // meant as one (1e+20) is printed as it should be.
  if (!(std::fabs(f) >= 1e6f && std::fabs(f) < 2147483648.0f) || f != std::trunc(f)) return;
  warn(Rule::exponent_form, e.offset, {std::to_string(a), float_text(f), std::to_string(a)});
}

// The text an "sset" stored, or an "sget" at the prompt, which takes the
// rest of the typed line: false for any other event.
bool rest_of_line(const TraceEvent& e, std::string_view& text) {
  if (!ran(e)) return false;
  if (e.command == Command::sget && !at_the_prompt()) return false;
  text = mems[e.integers[0] - kCells];
  return true;
}
bool blank(char c) { return c == ' ' || c == '\t'; }

void check_rest_blanks(const TraceEvent& e) {
  if (!fresh(Rule::rest_blanks, e.offset)) return;
  std::string_view text;
  if (!rest_of_line(e, text)) return;
  size_t lead = 0;
  while (lead < text.size() && blank(text[lead])) ++lead;
  if (lead == text.size()) return;  // only blanks: meant, or nothing to see
  bool tab = text.substr(0, lead).find('\t') != std::string_view::npos;
  if (lead < 2 && !tab) return;
  warn(
      Rule::rest_blanks, e.offset,
      {std::string(word_of(e.command)), quoted_text(text), tab ? "a tab" : std::to_string(lead) + " blanks"});
}

void check_rest_quotes(const TraceEvent& e) {
  if (!fresh(Rule::rest_quotes, e.offset)) return;
  std::string_view text;
  if (!rest_of_line(e, text)) return;
  std::string_view t = text;
  if (!t.empty() && t[0] == ' ') t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  if (t.size() < 2 || (t[0] != '"' && t[0] != '\'') || t.back() != t[0]) return;
  // "Yes" or "no": quotes inside, kept on purpose.
  if (t.substr(1, t.size() - 2).find(t[0]) != std::string_view::npos) return;
  std::string inner(t.substr(1, t.size() - 2));
  std::string example = std::string(word_of(e.command)) + " " + std::to_string(e.integers[0]) + " " + inner;
  warn(Rule::rest_quotes, e.offset,
       {std::string(word_of(e.command)), quoted_text(text), std::to_string(text.size()), quoted(example)});
}

void check_rest_comment(const TraceEvent& e) {
  if (!fresh(Rule::rest_comment, e.offset)) return;
  std::string_view text;
  if (!rest_of_line(e, text)) return;
  for (size_t i = 1; i < text.size(); ++i) {
    if (!blank(text[i - 1])) continue;
    std::string_view rest = text.substr(i);
    // A mark is a word of its own ("# note", "// note"): "#1" is text.
    auto word_at = [&](size_t n) { return rest.size() == n || blank(rest[n]) || rest[n] == rest[0]; };
    bool mark = (rest.starts_with("#") && word_at(1)) || (rest.starts_with("//") && word_at(2)) ||
                rest.starts_with(";") || (rest.starts_with("nop") && (rest.size() == 3 || blank(rest[3])));
    bool first_word = text.find_first_not_of(" \t") >= i;
    if (mark && !first_word) {
      std::initializer_list<std::string> args = {std::string(word_of(e.command)), quoted_text(text)};
      // '#' and ';' are the shell's too: held until the text is used
      // elsewhere than by "exec".
      if (rest[0] == '#' || rest[0] == ';')
        hold(Bank::mems, e.integers[0], Rule::rest_comment, e.offset, args);
      else
        warn(Rule::rest_comment, e.offset, args);
      return;
    }
  }
}

// The line an "sget" stored right after a "get" is the rest of the get's
// line: a mistake when the program then reads it (an "sget" spent on that
// rest, as the guide advises, is never read). Said at the "sget".
struct BlankLine {
  uint64_t sget = 0, get = 0;
  std::string stored;
};
BlankLine blank_line;

void check_sget_after_get(const TraceEvent& e) {
  if (!ran(e) || at_the_prompt()) return;
  if (e.command == Command::get) {  // told when somebody traces
    w.after_get = true;
    w.get_offset = e.offset;
    return;
  }
  if (e.command != Command::sget) {
    CellRead cells[kMaxOperands];
    int n = cells_read(e, cells);
    for (int i = 0; i < n; ++i) {
      if (w.blank_cell == 0 || cells[i].bank != Bank::mems || cells[i].address != w.blank_cell) continue;
      w.blank_cell = 0;
      warn(Rule::sget_after_get, blank_line.sget, {short_place_of(blank_line.get), blank_line.stored});
    }
    return;
  }
  bool after_get = w.after_get;
  w.after_get = false;
  if (!after_get || console_input->failed()) return;
  std::string_view text = mems[e.integers[0] - kCells];
  if (text.find_first_not_of(" \t") != std::string_view::npos) return;
  w.blank_cell = e.integers[0];
  blank_line = {e.offset, w.get_offset, text.empty() ? "the empty line" : quoted(text)};
}

void check_sget_past_the_end(const TraceEvent& e) {
  if (!fresh(Rule::sget_past_the_end, e.offset)) return;
  if (!ran(e) || at_the_prompt()) return;
  if (!console_input->failed() || console_input->failed_by() != Stream::Failed::ended) return;
  std::string values =
      "after " + std::to_string(console_values - 1) + (console_values == 2 ? " value" : " values");
  warn(Rule::sget_past_the_end, e.offset, {values, std::to_string(e.integers[0]), std::string(input_advice)});
}

// A float NaN or infinity made of a 0 that a "get" stored when standard
// input had ended (cells nothing wrote are nan-or-inf's). Such a "get"
// marks its cell with a held warning, which a write drops.
void check_get_past_the_end(const TraceEvent& e) {
  if (!ran(e) || at_the_prompt()) return;
  bool ended = console_input->failed() && console_input->failed_by() == Stream::Failed::ended;
  if (e.command == Command::get) {
    Bank bank = bank_of(e.integers[1]);
    if (ended && (bank == Bank::memf || bank == Bank::memc))  // a 0 that shows
      hold(bank, e.integers[0], Rule::get_past_the_end, e.offset, {});
    return;
  }
  if (!fresh(Rule::get_past_the_end, e.offset) || !makes_nan_or_inf(e)) return;
  Arithmetic a = arithmetic_of(e);
  if (!(w.old_floats[0] == 0.0f && stored_at_the_end(Bank::memf, a.a)) &&
      !(w.old_floats[1] == 0.0f && stored_at_the_end(Bank::memf, a.b)))
    return;
  Arithmetic x = arithmetic_of(e);
  std::string sum =
      float_text(w.old_floats[0]) + " " + operator_of(e.command) + " " + float_text(w.old_floats[1]);
  uint64_t before = console_values_before_failure();
  std::string values = "after " + std::to_string(before) + (before == 1 ? " value" : " values");
  warn(Rule::get_past_the_end, e.offset,
       {std::string(word_of(e.command)), float_text(memf[x.c]) + " in float cell " + std::to_string(x.c), sum,
        values, std::string(input_advice)});
}

void check_ssize_bytes(const TraceEvent& e) {
  if (!fresh(Rule::ssize_bytes, e.offset)) return;
  if (!ran(e)) return;
  std::string_view text = mems[e.integers[0] - kCells];
  size_t characters = 0;
  bool multibyte = false;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return;  // not UTF-8: bytes are all it has
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return;
    multibyte |= n > 1;
    ++characters;
    i += n;
  }
  if (!multibyte) return;
  warn(Rule::ssize_bytes, e.offset,
       {quoted_text(text), std::to_string(text.size()), std::to_string(characters),
        std::to_string(e.integers[1])});
}

// Whether two places of the command stream lie on one line.
bool one_line(uint64_t from, uint64_t to) {
  std::string between;
  if (to - from <= 4096 && command_stream->bytes(from, to - from, between))
    return between.find('\n') == std::string::npos;
  uint64_t line = command_stream->locate(from).line;
  return line != 0 && command_stream->locate(to).line == line;
}

void check_if_line(const TraceEvent& e) {
  using What = TraceEvent::What;
  if (e.what == What::test && e.command == Command::if_ && e.result == kDoesNotHold) {
    false_if = {true, false, e.offset, e.depth, "", 0};
    w.pending = true;
    return;
  }
  if (!false_if.pending) return;
  if (e.what == What::skipped) {
    if (!false_if.skipped) {
      false_if.skipped = true;
      false_if.skipped_word = e.word;
      false_if.skipped_offset = e.offset;
    }
    return;
  }
  FalseIf f = false_if;
  false_if.pending = w.pending = false;
  // "if ... end" followed by a command is how a program goes on when the
  // condition fails.
  if (f.skipped_word == "end") return;
  // A comment after the "if", or the program's "end", is not what it guards.
  if (e.command == Command::nop || e.command == Command::end) return;
  if (!f.skipped || e.command == Command::none || e.depth > f.depth || e.offset <= f.skipped_offset) return;
  // A second "if" or a "while" on the line has a condition of its own.
  if (e.command == Command::if_ || e.command == Command::while_) return;
  if (e.what == What::executed && e.result == kFailure) return;  // its report tells
  if (!fresh(Rule::if_line, e.offset)) return;
  if (!one_line(f.offset, e.offset)) return;
  warn(Rule::if_line, e.offset,
       {quoted(e.word), short_place_of(f.offset),
        quoted(f.skipped_word) + " at " + short_place_of(f.skipped_offset)});
}

void check_exec_state(const TraceEvent& e) {
  if (!fresh(Rule::exec_state, e.offset)) return;
  if (!ran(e)) return;
  std::string_view text = mems[e.integers[0] - kCells];
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return;
  std::string_view line = text.substr(start);
  if (line.find_first_of(";&|\n`") != std::string_view::npos) return;  // more than the one command
  size_t end = line.find_first_of(" \t");
  std::string_view first = line.substr(0, end);
  std::string what;
  if (first == "cd" || first == "pushd" || first == "popd") {
    what = "the directory it changes to";
  } else if (first == "export" || first == "unset" || first == "alias") {
    what = "what it sets";
  } else {
    size_t equals = first.find('=');
    if (equals == std::string_view::npos || equals == 0) return;
    for (size_t i = 0; i < equals; ++i) {
      char c = first[i];
      bool name =
          c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (i > 0 && c >= '0' && c <= '9');
      if (!name) return;
    }
    if (end != std::string_view::npos) return;  // "X=1 command" sets it for that command
    what = "the variable " + std::string(first.substr(0, equals));
  }
  std::string example =
      first == "cd" ? quoted(std::string(line) + " && ls") : quoted(std::string(line) + "; echo ...");
  warn(Rule::exec_state, e.offset, {quoted_text(text), what, example});
}

// --- The observer ---------------------------------------------------------------------

// Keeps what the command wrote: which cells, and their values.
// Keeps which cells the command wrote.
void note_written(const TraceEvent& e) {
  for (int i = 0; i < e.written_count; ++i) {
    const CellRef& c = e.written[i];
    // Replaced by another command than the "sget" that stored it: never read.
    if (c.bank == Bank::mems && c.address == w.blank_cell && e.offset != blank_line.sget) w.blank_cell = 0;
    if (c.bank != Bank::none)
      w.written[bank_index(c.bank)][c.bank == Bank::mems ? c.address - kCells : c.address] = true;
  }
}

void note_read(const TraceEvent& e) {
  CellRead cells[kMaxOperands];
  int n = cells_read(e, cells);
  for (int i = 0; i < n; ++i)
    w.used[bank_index(cells[i].bank)]
          [cells[i].bank == Bank::mems ? cells[i].address - kCells : cells[i].address] = true;
}

// Whether the command that read a cell with a digit's code held on it
// takes 48 off it or adds 48 (the fix the warning gives).
bool shifts_by_48(const TraceEvent& e, const CellRead& c) {
  if (e.command != Command::plus && e.command != Command::minus) return false;
  int a = e.integers[0], b = e.integers[1];
  if (bank_of(e.integers[3]) != c.bank || (e.command == Command::minus && a != c.address)) return false;
  int other = a == c.address ? b : a;
  if (other == e.integers[2] && other != c.address) return false;  // its value is gone
  int v = c.bank == Bank::memi ? memi[other] : memc[other];
  return v == 48 || v == -48;
}

// Gives or drops the warnings held on the cells the command read, and
// drops those on the cells it wrote.
void release_held(const TraceEvent& e) {
  CellRead cells[kMaxOperands];
  int n = cells_read(e, cells);
  for (int i = 0; i < n; ++i) {
    const CellRead& c = cells[i];
    if (!w.held[bank_index(c.bank)][held_index(c.bank, c.address)]) continue;
    const Held& h = held[bank_index(c.bank)][held_index(c.bank, c.address)];
    if (h.rule == Rule::get_past_the_end) continue;  // a mark, kept until written
    bool meant = (h.rule == Rule::digit_code && shifts_by_48(e, c)) ||
                 (h.rule == Rule::rest_comment && e.command == Command::exec);
    if (!meant) warn_at(h.rule, h.offset, h.text);
    let_go(c.bank, c.address);
  }
  if (ran(e))
    for (int i = 0; i < e.written_count; ++i)
      if (e.written[i].bank != Bank::none) let_go(e.written[i].bank, e.written[i].address);
}

void build_watchers() {
  watchers = Watchers{};
  for (const Watch& w : kWatches) {
    if (!w.check) continue;
    for (int c = 0; c <= kCommandCount; ++c)
      if (w.commands & (uint32_t{1} << c)) watchers.checks[c][watchers.count[c]++] = w.check;
  }
}

// "warning: TEXT\n", with the rule's severity.
std::string said(Rule r, std::initializer_list<std::string> args) {
  return std::string(kRules[static_cast<int>(r)].severity) + ": " + say(r, args) + "\n";
}

// The program's name for the warnings the programs give.
std::string prefix() { return std::string(get_program_name()) + ": "; }

}  // namespace

const LintRule* lint_rules(int& count) {
  count = kRuleCount;
  return kRules;
}

void start_lint(Tracer next) {
  build_watchers();
  w = LintWatch{};
  w.fast = next == nullptr;
  given.clear();
  warnings = 0;
  false_if = FalseIf{};
  next_tracer = next;
  on_now = true;
  set_tracer(lint_observe);
}

LintWatch lint_watch;

void lint_observe(const TraceEvent& e) {
  if (next_tracer) next_tracer(e);
  // Unless somebody traces, the commands that ran are told by lint_wants.
  if (!w.fast || e.what != TraceEvent::What::executed || e.command == Command::none) lint_event(e);
}

void lint_pass_on(Tracer next) {
  next_tracer = next;
  w.fast = next == nullptr;
  set_tracer(lint_observe);
}

void lint_event(const TraceEvent& e) {
  if (w.holding && (e.what == TraceEvent::What::test || ran(e))) release_held(e);
  int c = static_cast<int>(e.command);
  for (int i = 0; i < watchers.count[c]; ++i) watchers.checks[c][i](e);
  if (e.command == Command::none) return;
  if (e.what == TraceEvent::What::test || ran(e)) note_read(e);
  if (ran(e)) note_written(e);
}

bool lint_on() { return on_now; }
void set_input_advice(std::string_view advice) {
  static std::string kept;
  kept = advice;
  input_advice = kept;
}

void stop_lint() {
  on_now = false;
  w.fast = w.pending = false;
  next_tracer = nullptr;
}

void watch_run(bool trace, bool lint) {
  if (lint || lint_asked_by_environment())
    start_lint(trace ? trace_to_stderr : nullptr);
  else if (trace)
    set_tracer(trace_to_stderr);
}

bool lint_asked_by_environment() { return switched_on("QRVM_LINT"); }

namespace {

// The first carriage return alone in a text looked at in pieces: where it
// is, found with memchr; its line and column are counted only once it is
// found, which is rare.
class LoneReturn {
 public:
  // Looks at the next piece; true once the return is found (at()).
  bool look(const char* bytes, size_t size) {
    const char* end = bytes + size;
    if (pending_ && size > 0) {
      pending_ = false;
      if (*bytes != '\n') {
        --at_;  // the return that ended the last piece
        return true;
      }
    }
    for (const char* p = bytes; (p = static_cast<const char*>(std::memchr(p, '\r', end - p)));) {
      if (++p == end) {
        pending_ = true;  // the next piece tells
        break;
      }
      if (*p == '\n') continue;
      at_ += static_cast<uint64_t>(p - 1 - bytes);
      return true;
    }
    at_ += size;
    return false;
  }
  uint64_t at() const { return at_; }

 private:
  uint64_t at_ = 0;       // the offset of the next piece, then of the return
  bool pending_ = false;  // the last piece ended in a return
};

// Line and column of the byte after the bytes counted, from 1.
struct LineCount {
  uint64_t line = 1, column = 1;
  void count(const char* from, const char* to) {
    for (const char* p = from; p < to; ++p) {
      column = *p == '\n' ? 1 : column + 1;
      line += *p == '\n';
    }
  }
};

void warn_lone_return(const LineCount& place) {
  give_warning(prefix() + source_shown() + ":" + std::to_string(place.line) + ":" +
               std::to_string(place.column) + ": " + said(Rule::lone_cr, {}));
}

}  // namespace

void check_source_file(const char* path) {
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  // Read in pieces: a large program keeps 8 KiB of its start, not 64.
  static char piece[8 * 1024];  // not on the stack, which may be small
  auto read_piece = [&](uint64_t at, uint64_t end) {
    return ::pread(fd, piece, std::min<uint64_t>(sizeof piece, end - at), static_cast<off_t>(at));
  };
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    LoneReturn lone;
    bool found = false;
    for (uint64_t at = 0; at < kSourceChecked && !found;) {
      ssize_t n = read_piece(at, kSourceChecked);
      if (n <= 0) break;
      found = lone.look(piece, static_cast<size_t>(n));
      at += static_cast<uint64_t>(n);
    }
    // The bytes before it read again to count its line and column.
    LineCount place;
    for (uint64_t at = 0; found && at < lone.at();) {
      ssize_t n = read_piece(at, lone.at());
      if (n <= 0) {
        found = false;  // the file was cut meanwhile
        break;
      }
      place.count(piece, piece + n);
      at += static_cast<uint64_t>(n);
    }
    if (found) warn_lone_return(place);
  }
  ::close(fd);
}

void check_source_text(std::string_view text) {
  LoneReturn lone;
  if (!lone.look(text.data(), std::min(text.size(), kSourceChecked))) return;
  LineCount place;
  place.count(text.data(), text.data() + lone.at());
  warn_lone_return(place);
}

void warn_extra_arguments(int argc, char** argv, const char* file) {
  int i = 1;
  while (i < argc && argv[i] != file) ++i;
  for (++i; i < argc; ++i) {
    const char* a = argv[i];
    struct stat st;
    if ((a[0] == '-' && a[1] != '\0') || ::stat(a, &st) != 0 || S_ISDIR(st.st_mode)) continue;
    give_warning(prefix() + said(Rule::file_argument, {quoted(a), quoted(file)}));
  }
}

void warn_quiet_end() {
  // The end of the last item read: the read that met the end of the file
  // knows it, and a last item that ends the file ends where reading did.
  uint64_t after = command_stream->ended_after();
  if (after == 0) after = command_stream->position();
  std::string place = after ? place_of(after - 1) : "";
  give_warning(prefix() + (place.empty() ? "" : place + " ") + said(Rule::quiet_end, {}));
}
