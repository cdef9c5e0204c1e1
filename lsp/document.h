// A document as the editor holds it: its text, its lines, and the
// conversion between byte offsets (the core's places) and the protocol's
// positions (a line, and a character counted in UTF-16 code units or in
// bytes, as the client and the server agreed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class Encoding { utf16, utf8 };

struct Position {
  uint64_t line = 0;
  uint64_t character = 0;
};

class Document {
 public:
  explicit Document(std::string text = "");

  const std::string& text() const { return text_; }
  // Replaces the text from `start` to `end` (positions, as the client sent
  // them; clamped to the text) with `replacement`.
  void edit(Position start, Position end, const std::string& replacement, Encoding encoding);
  void replace(std::string text);

  Position position_of(uint64_t offset, Encoding encoding) const;
  uint64_t offset_of(Position position, Encoding encoding) const;
  // The protocol's length of the bytes from `offset` to `offset + length`.
  uint64_t width(uint64_t offset, uint64_t length, Encoding encoding) const;
  // The byte offset where line `line` (from 0) begins, and its number of
  // bytes without its line end. Lines end as the protocol ends them: at a
  // line feed, a carriage return and a line feed, or a carriage return
  // alone.
  uint64_t line_start(uint64_t line) const;
  uint64_t line_length(uint64_t line) const;
  uint64_t line_count() const { return starts_.size(); }
  // The same for the lines the core counts in the places it reports,
  // which only a line feed ends.
  uint64_t feed_line_start(uint64_t line) const;
  uint64_t feed_line_length(uint64_t line) const;
  uint64_t feed_line_count() const { return feed_starts_.size(); }

 private:
  void index();
  std::string text_;
  std::vector<uint64_t> starts_;       // the offset of each line's first byte
  std::vector<uint64_t> feed_starts_;  // the same for the core's lines
};

// One change of a "didChange": the text from `start` to `end` replaced,
// or, when it has no range, the whole text.
struct Change {
  bool ranged = false;
  Position start, end;
  std::string text;
};

// The text after the changes, each applied to what the one before it
// left, as Document::edit and Document::replace would apply them one by
// one; but in one pass, without indexing the whole text again for each.
std::string apply_changes(const std::string& text, const std::vector<Change>& changes, Encoding encoding);

// The bytes of a whitespace-separated word that begins at `offset` (0 when
// there is only whitespace there), as the reader splits words.
uint64_t word_length(const std::string& text, uint64_t offset);
bool is_blank(char c);
