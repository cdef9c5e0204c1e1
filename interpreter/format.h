// The formatter: lays a program out one command a line with its operands,
// each pass group of a "while" on a line of its own under it, indented, and
// the "nop" comments that follow a command aligned.
//
// It changes only the whitespace between words, so that a formatted
// program runs exactly as the original:
// - every read but the line read skips whitespace, so between two words
//   any whitespace serves as well as any other;
// - from a word that ends in "nop", or the word after one that ends in
//   "sset" or "sget", to the end of its line, nothing is touched, nor is
//   that line joined with the next: a line read may take that text, in
//   whatever way a run reads the words before it;
// - a "#!" first line stays first, and the text ends in whitespace exactly
//   when the original does (a run reads one more word there).
// Where the words go is a matter of layout only, and is told by the scan
// (scan.h), which a run need not agree with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan.h"

// Replace the `length` bytes at `offset` with `text`.
struct TextEdit {
  uint64_t offset = 0;
  uint64_t length = 0;
  std::string text;
};

// The edits that format the text, in the order of the text, none
// overlapping; each replaces whitespace only. `words` is scan(text).
std::vector<TextEdit> format_edits(std::string_view text, const std::vector<ScannedWord>& words);
std::vector<TextEdit> format_edits(std::string_view text);

// The text with the edits made.
std::string apply_edits(std::string_view text, const std::vector<TextEdit>& edits);

// The formatted program.
std::string format_program(std::string_view text);
