// A document as the editor holds it: its text, its lines, and the
// conversion between byte offsets (the core's places) and the protocol's
// positions (a line, and a character counted in UTF-16 code units or in
// bytes, as the client and the server agreed).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class Encoding { utf16, utf8 };

// Memory that a child process does not get (MADV_DONTFORK), for a long
// document's line starts: they are the server's alone, so a run's fork
// neither copies their page tables nor leaves their pages to be copied
// on the next edit. Small blocks come from the heap.
void* unforked_allocate(size_t bytes);
void unforked_free(void* p, size_t bytes);
template <class T>
struct UnforkedAllocator {
  using value_type = T;
  UnforkedAllocator() = default;
  template <class U>
  UnforkedAllocator(const UnforkedAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(unforked_allocate(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { unforked_free(p, n * sizeof(T)); }
  bool operator==(const UnforkedAllocator&) const { return true; }
};
using Offsets = std::vector<uint64_t, UnforkedAllocator<uint64_t>>;

struct Position {
  uint64_t line = 0;
  uint64_t character = 0;
};

class Document {
 public:
  explicit Document(std::string text = "");

  const std::string& text() const { return text_; }
  // Replaces the text from `start` to `end` (positions, as the client sent
  // them; clamped to the text) with `replacement`. Only the lines of the
  // edit are indexed again; those after it move.
  void edit(Position start, Position end, const std::string& replacement, Encoding encoding);
  // The same with byte offsets (from <= to <= text().size()).
  void edit(uint64_t from, uint64_t to, std::string_view replacement);
  void replace(std::string text);
  // Makes the text ready to be edited: room to grow (an edit that
  // lengthens it moves the bytes after it, not all of them to a new place),
  // and a long text in pages of 2 MiB where the system makes them (a run's
  // fork copies a few entries of the page tables, not thousands, and the
  // next edit takes a fault for each 2 MiB it writes, not for each 4 KiB).
  void make_editable();
  // No byte from 0x80 up: a character is a byte in either encoding.
  bool ascii() const { return multibyte_ == 0; }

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
  friend class PositionWalk;
  void index();
  // The starts of lines after line ends from byte `from` (at least 1) to
  // `to`, appended to `starts` and, for line feeds, to `feeds`.
  void find_starts(uint64_t from, uint64_t to, Offsets& starts, Offsets& feeds) const;
  std::string text_;
  bool editable_ = false;
  uint64_t multibyte_ = 0;  // bytes from 0x80 up
  Offsets starts_;          // the offset of each line's first byte
  Offsets feed_starts_;     // the same for the core's lines
};

// The positions of offsets in ascending order, each found from the one
// before: a walk through a document's tokens, as position_of() finds each
// (an offset before the one before is found from the start).
class PositionWalk {
 public:
  PositionWalk(const Document& d, Encoding encoding) : d_(d), encoding_(encoding) {}
  Position at(uint64_t offset);
  // Document::width().
  uint64_t width(uint64_t offset, uint64_t length) const;

 private:
  const Document& d_;
  Encoding encoding_;
  uint64_t line_ = 0;
  uint64_t offset_ = 0, character_ = 0;  // the last position found on that line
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

// The bytes the reader splits words at: space, tab, line feed, vertical
// tab, form feed, carriage return (a bit each of one word, as a run's
// tokens test every byte of a long program).
inline bool is_blank(char c) {
  auto u = static_cast<unsigned char>(c);
  return u <= ' ' && ((uint64_t{0x100003E00} >> u) & 1) != 0;
}

// The bytes of a whitespace-separated word that begins at `offset` (0 when
// there is only whitespace there), as the reader splits words.
inline uint64_t word_length(const std::string& text, uint64_t offset) {
  const char* s = text.data();
  uint64_t size = text.size(), end = offset;
  while (end < size && !is_blank(s[end])) ++end;
  return end - std::min(offset, end);
}
