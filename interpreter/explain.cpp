/*
 * Turns a failed command into one sentence by setting the values it read against the operand list
 * of its table entry. explain() picks a helper by the message; the helpers for cells, type codes
 * and the divisor share first_integer, which stops at the first operand the helper has something
 * to say about. A word that names no command goes to not_a_command, which may ask nearest_command
 * for a suggestion. Words from the program pass through visible() before they enter a sentence,
 * and nothing is remembered between calls.
 */
#include "explain.h"

#include <algorithm>
#include <cstdio>

#include "machine.h"

namespace {

// No command word is longer; a word more than two edits longer has no
// command near it.
constexpr size_t kNear = command_lookup::kLongest + 2;

// Edit distance with swaps of neighbours (optimal string alignment), for
// words of at most kNear bytes.
size_t distance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i bytes of a and the first j of b. The table has a
  // fixed size, so both words must be checked against kNear first, as nearest_command does.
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

std::string quoted(std::string_view text) {
  std::string q = "\"";
  q.append(visible(text)).push_back('"');
  return q;
}

// The name of an operand with its value: "cell 300", "destination cell 300".
std::string cell_named(const Operand& o, int32_t value) {
  std::string name = o.name;
  // Names that already end in "cell", such as "size cell", stay as they are; the size test keeps
  // the subtraction from wrapping on shorter names.
  if (name.size() < 4 || name.compare(name.size() - 4, 4, "cell") != 0) name += " cell";
  return name + " " + std::to_string(value);
}

// The first explanation `why(operand, value)` gives for an integer
// operand, or `otherwise`.
template <typename Why>
std::string first_integer(const CommandInfo& shape, const int32_t* integers, Why why, const char* otherwise) {
  // i counts all operands, k only the integers. For "if" the right cell is operand 3 but
  // integers[2], because the comparison between them is a word.
  for (int i = 0, k = 0; i < shape.count; ++i) {
    const Operand& o = shape.operands[i];
    if (!is_integer(o.kind)) continue;
    std::string text = why(o, integers[k++]);
    if (!text.empty()) return text;
  }
  return otherwise;
}

std::string memory_error(const CommandInfo& shape, const int32_t* integers) {
  auto why = [](const Operand& o, int32_t v) -> std::string {
    if (o.kind == Kind::numeric_cell && !admits(o.kind, v)) {
      std::string text = cell_named(o, v) + " is outside 0..127";
      if (admits(Kind::string_cell, v)) text += " (" + std::to_string(v) + " is a string cell)";
      return text;
    }
    if (o.kind == Kind::string_cell && !admits(o.kind, v)) {
      std::string text = cell_named(o, v) + " is outside 128..255, the string cells";
      if (admits(Kind::numeric_cell, v)) text += " (" + std::to_string(v) + " is a numeric cell)";
      return text;
    }
    return "";
  };
  return first_integer(shape, integers, why, "a cell address is out of range");
}

std::string type_error(const CommandInfo& shape, const int32_t* integers) {
  auto why = [](const Operand& o, int32_t v) -> std::string {
    if (o.kind != Kind::type_code || admits(o.kind, v)) return "";
    std::string name = o.name == std::string_view("type") ? "type code" : o.name;
    return name + " " + std::to_string(v) + " is not 1 (integer), 2 (character) or 3 (float)";
  };
  return first_integer(shape, integers, why, "a type code is not 1, 2 or 3");
}

std::string division_by_zero(const CommandInfo& shape, const int32_t* integers) {
  auto why = [](const Operand& o, int32_t v) -> std::string {
    // The divisor is found by its name in the table, so another name there would bring the general
    // sentence instead.
    return o.name == std::string_view("divisor") ? "divisor cell " + std::to_string(v) + " holds 0" : "";
  };
  return first_integer(shape, integers, why, "the divisor is 0");
}

std::string operation_error(const CommandInfo& shape, const std::string* words) {
  for (int i = 0, k = 0; i < shape.count; ++i) {
    const Operand& o = shape.operands[i];
    if (!is_word(o.kind)) continue;
    const std::string& w = words[k++];
    if (o.kind == Kind::comparison) return quoted(w) + " is not a comparison (equ, grt, les, neq)";
  }
  return "the comparison word is not equ, grt, les or neq";
}

bool is_number(std::string_view w) {
  // A sign counts only when something follows it: "-5" is a number, "-" is not.
  size_t i = w.size() > 1 && (w[0] == '-' || w[0] == '+') ? 1 : 0;
  return i < w.size() && w.find_first_not_of("0123456789", i) == std::string_view::npos;
}

bool is_text(std::string_view w) {
  for (unsigned char c : w)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

std::string not_a_command(std::string_view word) {
  if (word.empty()) return "no command word can be read here";
  constexpr size_t kShown = 24;
  std::string why = quoted(word.substr(0, kShown));
  // why already ends in its closing quote, so the dots go in just before it.
  if (word.size() > kShown) why.insert(why.size() - 1, "...");
  if (is_number(word))
    return why +
           " is a number where a command word should be: the commands before it took fewer operands than "
           "were written";
  if (!is_text(word)) return why + " is not a command: this does not look like a program";
  why += " is not a command";
  std::string_view near = nearest_command(word);
  if (!near.empty()) why += " (did you mean " + quoted(near) + "?)";
  return why;
}

}  // namespace

void append_visible(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
      out += static_cast<char>(c);
    } else if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      // The array has no ending zero, so its length is passed on; an escape byte (27) comes out as
      // \x1b.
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
  // shown starts with one quote, so it is one byte longer than the name only when no byte was
  // escaped.
  bool plain = !name.empty() && shown.size() == name.size() + 1 && name.front() != ' ' && name.back() != ' ';
  if (plain) return shown.substr(1);
  shown += '"';
  return shown;
}

std::string_view nearest_command(std::string_view word) {
  std::string_view best;
  if (word.size() > kNear) return best;
  // Two edits, and fewer than the word has letters: "x" is no typo of "if".
  size_t best_distance = std::min<size_t>(3, word.size());
  for (const CommandInfo& c : kCommands) {
    size_t d = distance(word, c.word);
    // Strictly nearer, so among equally near words the first in the table stays. For "pur", "plus"
    // is taken at distance 2 and then gives way to "put" at 1.
    if (d < best_distance) {
      best = c.word;
      best_distance = d;
    }
  }
  return best;
}

std::string explain(Command c, std::string_view word, Message m, const int32_t* integers,
                    const std::string* words) {
  // none lies one past the last table entry, so it must be dealt with before info() indexes the
  // table; integers and words may be null for it.
  if (c == Command::none) return not_a_command(word);
  const CommandInfo& shape = info(c);
  std::string why;
  switch (m) {
    case Message::memory: why = memory_error(shape, integers); break;
    case Message::type: why = type_error(shape, integers); break;
    case Message::operation: why = operation_error(shape, words); break;
    case Message::division_by_zero: why = division_by_zero(shape, integers); break;
    case Message::nesting:
      why = "more than " + std::to_string(nesting_limit) + " control commands inside one another";
      if (nesting_limit < kMaxNesting)
        why += " (the stack limit leaves room for no more; raise it with ulimit -s)";
      break;
    default: why = std::string(text_of(m)); break;
  }
  return why;
}
