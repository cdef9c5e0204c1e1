#include "fixes.h"

#include <algorithm>

#include "scan.h"

namespace {

// The text between `before` and the next `after` in a message, if both
// are there.
std::optional<std::string> between(std::string_view message, std::string_view before,
                                   std::string_view after) {
  size_t at = message.find(before);
  if (at == std::string_view::npos) return std::nullopt;
  at += before.size();
  size_t stop = message.find(after, at);
  if (stop == std::string_view::npos) return std::nullopt;
  return std::string(message.substr(at, stop - at));
}

bool has(std::string_view message, std::string_view part) {
  return message.find(part) != std::string_view::npos;
}

bool spaces(char c) { return c == ' ' || c == '\t'; }

// Where the word at `at` ends and the blanks of its line after it.
uint64_t after_word(std::string_view t, uint64_t at) {
  auto blank = [](char c) { return spaces(c) || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  while (at < t.size() && !blank(t[at])) ++at;
  while (at < t.size() && spaces(t[at])) ++at;
  return at;
}

// "end" after the last byte, on a line of its own, in the program's line
// breaks.
Fix add_end(std::string_view t) {
  bool ends_line = !t.empty() && (t.back() == '\n' || t.back() == '\r');
  std::string eol = t.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  return {"Add \"end\"", t.size(), 0, (ends_line || t.empty() ? "" : eol) + "end" + eol};
}

// Where the n words from `at` on end (they may span lines).
uint64_t after_words(std::string_view t, uint64_t at, size_t n) {
  auto blank = [](char c) { return spaces(c) || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  for (size_t i = 0; i < n; ++i) {
    while (at < t.size() && blank(t[at])) ++at;
    while (at < t.size() && !blank(t[at])) ++at;
  }
  return at;
}

size_t words_in(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] != ' ' && (i == 0 || s[i - 1] == ' ')) ++n;
  return n;
}

// The word at `at` joined to the end of the line before it, one blank
// between, where that line's last word took the rest of its line as text.
std::optional<Fix> join_to_line_before(std::string_view t, uint64_t at) {
  uint64_t from = at;
  while (from > 0 && spaces(t[from - 1])) --from;
  if (from == 0 || t[from - 1] != '\n') return std::nullopt;
  --from;
  if (from > 0 && t[from - 1] == '\r') --from;
  while (from > 0 && spaces(t[from - 1])) --from;
  return Fix{"Join the text to the line before", from, at - from, " "};
}

}  // namespace

std::optional<Fix> fix_for(std::string_view message, std::string_view t, uint64_t start, uint64_t end) {
  start = std::min<uint64_t>(start, t.size());
  end = std::clamp<uint64_t>(end, start, t.size());
  if (auto word = between(message, "(did you mean \"", "\"?"))
    return Fix{"Change to \"" + *word + "\"", start, end - start, *word};
  if (has(message, "(comments are written with \"nop\")"))
    return Fix{"Make the rest of the line a comment (\"nop\")", start, 0, "nop "};
  if (has(message, "begin every line of a comment with \"nop\")"))
    return Fix{"Make this line a comment too (\"nop\")", start, 0, "nop "};
  if (has(message, "took the rest of its own line, which was empty: write the text on its line"))
    return join_to_line_before(t, start);
  if (auto command = between(message, "(its cells look swapped: \"", "\")")) {
    // The command and its operands as written, from its word on.
    uint64_t stop = after_words(t, start, words_in(*command));
    return Fix{"Swap the cells (\"" + *command + "\")", start, stop - start, *command};
  }
  if (has(message, " ends with \"end\"")) return Fix{"Change to \"end\"", start, end - start, "end"};
  if (has(message, "the program ends without \"end\"") ||
      has(message, "the program ends here without \"end\""))
    return add_end(t);
  if (auto cell =
          between(message, "(a blank separates the cell from the text, and stays in it: \"sset ", " ")) {
    // After the "sset" the report stands at: its cell's first digits.
    uint64_t q = after_word(t, start);
    if (t.substr(q, cell->size()) != *cell) return std::nullopt;
    return Fix{"Insert a blank after cell " + *cell, q + cell->size(), 0, " "};
  }
  if (has(message, "(write one blank)")) {
    // The blanks between the cell of the "sset" or "sget" there and its text.
    uint64_t q = after_word(t, start);
    q += integer_length(t, q);
    uint64_t blanks = q;
    while (blanks < t.size() && spaces(t[blanks])) ++blanks;
    if (blanks - q < 2) return std::nullopt;
    return Fix{"Keep one blank before the text", q, blanks - q, " "};
  }
  if (auto line = between(message, "write the text without quotes (\"", "\")")) {
    // The command as it should read, escaped as reports escape bytes: only
    // a plain one is written back.
    if (line->find('\\') != std::string::npos) return std::nullopt;
    uint64_t stop = std::min<uint64_t>(t.find('\n', start), t.size());
    if (stop > start && t[stop - 1] == '\r') --stop;
    return Fix{"Write the text without quotes", start, stop - start, *line};
  }
  return std::nullopt;
}
