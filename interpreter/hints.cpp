#include "hints.h"

#include <algorithm>
#include <vector>

#include "explain.h"
#include "machine.h"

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

bool comment_mark(const Failure& f, Args&) {
  return starts_with(f.word, "#") || starts_with(f.word, "//") || starts_with(f.word, ";");
}
bool comparison_word(const Failure& f, Args& arg) {
  for (std::string_view w : kComparisonWords)
    if (f.word == w) arg = {quoted(w)};
  return !arg.empty();
}
bool other_case(const Failure& f, Args& arg) {
  std::string lower = f.word;
  for (char& ch : lower) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  if (lower == f.word || lookup(lower) == Command::none) return false;
  arg = {quoted(lower)};
  return true;
}
// "quit", ":q", "Exit": words that leave other programs.
bool leave_word(const Failure& f, Args& arg) {
  std::string lower = f.word;
  for (char& ch : lower) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  for (std::string_view w : {"quit", "exit", "q", "bye", ":q", "logout"})
    if (lower == w) arg = at_the_prompt() ? Args{"a session", ", or Ctrl-D"} : Args{"a program", ""};
  return !arg.empty();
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
    default: return say(text, {args[0], args[1]});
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
