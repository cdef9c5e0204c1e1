// The edits the hints of reports and warnings name: "did you mean", a
// comment written as in other languages, a leave word, the missing "end",
// the blank after an sset's cell, the second line of a comment, text on
// the line after an empty sset, swapped cells, the lint's blanks and quotes. One place
// for both the language server's quick fixes and the playground's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Replace `length` bytes of the program at `offset` by `text`.
struct Fix {
  std::string title;
  uint64_t offset = 0, length = 0;
  std::string text;
};

// The fix a report's or warning's text `message` names, if it names one,
// for the program `text`; the report stands at the bytes `start`..`end`
// (its word).
std::optional<Fix> fix_for(std::string_view message, std::string_view text, uint64_t start, uint64_t end);
