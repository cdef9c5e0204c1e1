#include "document.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>

namespace {

constexpr size_t kUnforkedFrom = size_t{1} << 20;  // smaller blocks: the heap's

size_t whole_pages(size_t bytes) {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

}  // namespace

void* unforked_allocate(size_t bytes) {
  if (bytes < kUnforkedFrom) return ::operator new(bytes);
  void* p = mmap(nullptr, whole_pages(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  madvise(p, whole_pages(bytes), MADV_DONTFORK);  // refused: the child has them, as other memory
  return p;
}

void unforked_free(void* p, size_t bytes) {
  if (bytes < kUnforkedFrom)
    ::operator delete(p);
  else
    munmap(p, whole_pages(bytes));
}

namespace {

// UTF-16 code units of the bytes: one for each byte that begins a
// character, two for one that begins a four-byte sequence. Malformed bytes
// count one each, as an editor shows them.
uint64_t utf16_units(const char* p, uint64_t n) {
  uint64_t units = 0;
  for (uint64_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace

Document::Document(std::string text) : text_(std::move(text)) { index(); }

void Document::index() {
  starts_.assign(1, 0);
  feed_starts_.assign(1, 0);
  find_starts(1, text_.size(), starts_, feed_starts_);
  multibyte_ = 0;
  for (char c : text_) multibyte_ += static_cast<unsigned char>(c) >= 0x80;
}

// A start for each line feed, and for each carriage return that no line
// feed follows, before `to`, the first at `from` at the earliest.
void Document::find_starts(uint64_t from, uint64_t to, Offsets& starts, Offsets& feeds) const {
  const char* p = text_.data();
  const char* end = p + text_.size();
  for (const char* q = p + from - 1; q < p + to; ++q) {
    if (*q == '\n') {
      starts.push_back(q + 1 - p);
      feeds.push_back(q + 1 - p);
    } else if (*q == '\r' && (q + 1 == end || q[1] != '\n')) {
      starts.push_back(q + 1 - p);
    }
  }
}

void Document::replace(std::string text) {
  text_ = std::move(text);
  index();
  if (editable_) make_editable();
}

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25  // Linux 6.1; older systems refuse it, and the pages stay as they are
#endif

void Document::make_editable() {
  editable_ = true;
  text_.reserve(text_.size() + text_.size() / 16 + 4096);
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (text_.capacity() < 2 * kHuge) return;
  auto start = reinterpret_cast<uintptr_t>(text_.data());
  uintptr_t from = (start + kHuge - 1) & ~(kHuge - 1), to = (start + text_.capacity()) & ~(kHuge - 1);
  // What cannot be made so (the last pages of the text, a system without
  // them) stays as it is.
  madvise(reinterpret_cast<void*>(from), to - from, MADV_COLLAPSE);
}

void Document::edit(Position start, Position end, const std::string& replacement, Encoding encoding) {
  uint64_t from = offset_of(start, encoding);
  edit(from, std::max(from, offset_of(end, encoding)), replacement);
}

namespace {

// Replaces the starts from `from` to `to` (both included) with `fresh`,
// and moves those after `to` by `moved` bytes.
void splice(Offsets& starts, uint64_t from, uint64_t to, const Offsets& fresh, uint64_t moved) {
  auto first = std::lower_bound(starts.begin(), starts.end(), from);
  auto last = std::upper_bound(first, starts.end(), to);
  size_t at = static_cast<size_t>(first - starts.begin());
  starts.insert(starts.erase(first, last), fresh.begin(), fresh.end());
  for (auto it = starts.begin() + static_cast<std::ptrdiff_t>(at + fresh.size()); it != starts.end(); ++it)
    *it += moved;  // wraps to subtract
}

uint64_t multibyte_in(std::string_view s) {
  uint64_t n = 0;
  for (char c : s) n += static_cast<unsigned char>(c) >= 0x80;
  return n;
}

}  // namespace

// A line starts after a line end: a line feed, or a carriage return that
// no line feed follows. The ends before the byte before the edit stay as
// they were, and those after it (the bytes beyond it) move: only the
// starts after the byte before it up to the end of the new bytes are found
// again.
void Document::edit(uint64_t from, uint64_t to, std::string_view replacement) {
  multibyte_ -= multibyte_in(std::string_view(text_).substr(from, to - from));
  multibyte_ += multibyte_in(replacement);
  const char* was = text_.data();
  text_.replace(from, to - from, replacement);
  if (editable_ && text_.data() != was) make_editable();  // grown into new memory
  uint64_t first = std::max<uint64_t>(from, 1), end = from + replacement.size();
  Offsets starts, feeds;
  find_starts(first, end, starts, feeds);
  uint64_t moved = replacement.size() - (to - from);
  splice(starts_, first, to, starts, moved);
  splice(feed_starts_, first, to, feeds, moved);
}

uint64_t Document::line_start(uint64_t line) const {
  return starts_[std::min<uint64_t>(line, starts_.size() - 1)];
}

uint64_t Document::line_length(uint64_t line) const {
  line = std::min<uint64_t>(line, starts_.size() - 1);
  if (line + 1 == starts_.size()) return text_.size() - starts_[line];
  uint64_t end = starts_[line + 1] - 1;  // its line feed or carriage return
  if (text_[end] == '\n' && end > starts_[line] && text_[end - 1] == '\r') --end;
  return end - starts_[line];
}

uint64_t Document::feed_line_start(uint64_t line) const {
  return feed_starts_[std::min<uint64_t>(line, feed_starts_.size() - 1)];
}

uint64_t Document::feed_line_length(uint64_t line) const {
  line = std::min<uint64_t>(line, feed_starts_.size() - 1);
  uint64_t end = line + 1 < feed_starts_.size() ? feed_starts_[line + 1] - 1 : text_.size();
  return end - feed_starts_[line];
}

Position Document::position_of(uint64_t offset, Encoding encoding) const {
  offset = std::min<uint64_t>(offset, text_.size());
  uint64_t line = std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin() - 1;
  return {line, width(starts_[line], offset - starts_[line], encoding)};
}

uint64_t Document::offset_of(Position position, Encoding encoding) const {
  if (position.line >= starts_.size()) return text_.size();
  uint64_t start = starts_[position.line];
  uint64_t length = line_length(position.line);
  if (encoding == Encoding::utf8) return start + std::min(position.character, length);
  uint64_t units = 0, i = 0;
  while (i < length && units < position.character) {
    unsigned char c = static_cast<unsigned char>(text_[start + i]);
    // A position between the two units of a four-byte character lands behind it: for character 1
    // the count jumps from 0 to 2.
    units += c >= 0xF0 ? 2 : 1;
    ++i;
    while (i < length && (static_cast<unsigned char>(text_[start + i]) & 0xC0) == 0x80) ++i;
  }
  return start + i;
}

uint64_t Document::width(uint64_t offset, uint64_t length, Encoding encoding) const {
  offset = std::min<uint64_t>(offset, text_.size());
  length = std::min<uint64_t>(length, text_.size() - offset);
  return encoding == Encoding::utf8 ? length : utf16_units(text_.data() + offset, length);
}

Position PositionWalk::at(uint64_t offset) {
  const Offsets& starts = d_.starts_;
  offset = std::min<uint64_t>(offset, d_.text_.size());
  if (offset < starts[line_]) {
    line_ =
        static_cast<uint64_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin() - 1);
    offset_ = starts[line_];
    character_ = 0;
  }
  uint64_t line = line_;
  while (line + 1 < starts.size() && starts[line + 1] <= offset) ++line;
  if (line != line_ || offset < offset_) {
    line_ = line;
    offset_ = starts[line];
    character_ = 0;
  }
  if (encoding_ == Encoding::utf8 || d_.ascii())
    character_ = offset - starts[line];
  else
    character_ += utf16_units(d_.text_.data() + offset_, offset - offset_);
  offset_ = offset;
  return {line, character_};
}

uint64_t PositionWalk::width(uint64_t offset, uint64_t length) const {
  if (encoding_ == Encoding::utf16 && d_.ascii()) return d_.width(offset, length, Encoding::utf8);
  return d_.width(offset, length, encoding_);
}

namespace {

// A text in pieces of a few KiB, each with its count of line feeds: an
// edit moves the bytes of one or two pieces, not of the whole text, and
// finds its line by the pieces' counts.
class Pieces {
 public:
  explicit Pieces(std::string_view text) { assign(text); }

  void assign(std::string_view text) {
    pieces_.clear();
    pieces_.emplace_back();
    pieces_[0].bytes.assign(text);
    recount(0);
    split(0);
  }

  // Document::offset_of, on the pieces.
  uint64_t offset_of(Position position, Encoding encoding) const {
    Cursor c{0, 0, 0};
    normalize(c);
    if (position.line > 0 && !after_feed(position.line, c)) return size();
    uint64_t units = 0;
    while (units < position.character && !at_line_end(c)) {
      unsigned char byte = this->byte(c);
      units += encoding == Encoding::utf8 || byte < 0xF0 ? 1 : 2;
      advance(c);
      if (encoding == Encoding::utf16)
        while (!at_line_end(c) && (this->byte(c) & 0xC0) == 0x80) advance(c);
    }
    return c.offset;
  }

  // Replaces the bytes from `from` to `to` (from <= to <= size()).
  void replace(uint64_t from, uint64_t to, std::string_view text) {
    Cursor a = locate(from), b = locate(to);
    Piece& first = pieces_[a.piece];
    if (a.piece == b.piece) {
      first.bytes.replace(a.index, b.index - a.index, text);
    } else {
      first.bytes.resize(a.index);
      first.bytes.append(text);
      pieces_[b.piece].bytes.erase(0, b.index);
      recount(b.piece);
      pieces_.erase(pieces_.begin() + static_cast<std::ptrdiff_t>(a.piece) + 1,
                    pieces_.begin() + static_cast<std::ptrdiff_t>(b.piece));
    }
    recount(a.piece);
    split(a.piece);
  }

  uint64_t size() const {
    uint64_t n = 0;
    for (const Piece& p : pieces_) n += p.bytes.size();
    return n;
  }

  std::string text() const {
    std::string all;
    all.reserve(size());
    for (const Piece& p : pieces_) all += p.bytes;
    return all;
  }

 private:
  static constexpr size_t kTarget = 8 * 1024, kMax = 2 * kTarget;
  struct Piece {
    std::string bytes;
    uint64_t feeds = 0;
  };
  struct Cursor {
    size_t piece, index;
    uint64_t offset;
  };

  void recount(size_t i) {
    const std::string& b = pieces_[i].bytes;
    pieces_[i].feeds = static_cast<uint64_t>(std::count(b.begin(), b.end(), '\n'));
  }

  // A piece grown past kMax becomes pieces of kTarget bytes.
  void split(size_t i) {
    const std::string& bytes = pieces_[i].bytes;
    if (bytes.size() <= kMax) return;
    std::vector<Piece> rest;
    for (size_t at = kTarget; at < bytes.size(); at += kTarget) {
      rest.emplace_back();
      rest.back().bytes = bytes.substr(at, kTarget);
      rest.back().feeds =
          static_cast<uint64_t>(std::count(rest.back().bytes.begin(), rest.back().bytes.end(), '\n'));
    }
    pieces_[i].bytes.resize(kTarget);
    recount(i);
    pieces_.insert(pieces_.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                   std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  }

  // The piece and index of an offset (at most size()).
  Cursor locate(uint64_t offset) const {
    uint64_t before = 0;
    for (size_t i = 0; i + 1 < pieces_.size(); ++i) {
      uint64_t n = pieces_[i].bytes.size();
      if (offset - before <= n) return {i, static_cast<size_t>(offset - before), offset};
      before += n;
    }
    return {pieces_.size() - 1, static_cast<size_t>(offset - before), offset};
  }

  // Moves `c` to just after the line-th line feed (from 1); false when the
  // text has fewer.
  bool after_feed(uint64_t line, Cursor& c) const {
    uint64_t feeds = 0, before = 0;
    for (size_t i = 0; i < pieces_.size(); ++i) {
      const Piece& p = pieces_[i];
      if (feeds + p.feeds >= line) {
        const char* s = p.bytes.data();
        const char* at = s;
        for (uint64_t k = feeds; k < line; ++k)
          at = static_cast<const char*>(std::memchr(at, '\n', p.bytes.size() - (at - s))) + 1;
        c = {i, static_cast<size_t>(at - s), before + static_cast<uint64_t>(at - s)};
        normalize(c);
        return true;
      }
      feeds += p.feeds;
      before += p.bytes.size();
    }
    return false;
  }

  // Off the end of a piece, onto the start of the next one that has bytes.
  void normalize(Cursor& c) const {
    while (c.index == pieces_[c.piece].bytes.size() && c.piece + 1 < pieces_.size()) {
      ++c.piece;
      c.index = 0;
    }
  }
  bool at_end(const Cursor& c) const { return c.index == pieces_[c.piece].bytes.size(); }
  bool at_line_end(const Cursor& c) const { return at_end(c) || byte(c) == '\n'; }
  unsigned char byte(const Cursor& c) const {
    return static_cast<unsigned char>(pieces_[c.piece].bytes[c.index]);
  }
  void advance(Cursor& c) const {
    ++c.index;
    ++c.offset;
    normalize(c);
  }

  std::vector<Piece> pieces_;
};

}  // namespace

std::string apply_changes(const std::string& text, const std::vector<Change>& changes, Encoding encoding) {
  // The pieces count lines by their line feeds. Where a carriage return
  // may end a line of its own, the changes are made one by one on a
  // document, which counts lines as the protocol does.
  bool returns = text.find('\r') != std::string::npos;
  for (const Change& c : changes) returns |= c.text.find('\r') != std::string::npos;
  if (returns) {
    Document d(text);
    for (const Change& c : changes) {
      if (c.ranged)
        d.edit(c.start, c.end, c.text, encoding);
      else
        d.replace(c.text);
    }
    return d.text();
  }
  Pieces pieces(text);
  for (const Change& c : changes) {
    if (!c.ranged) {
      pieces.assign(c.text);
      continue;
    }
    uint64_t from = pieces.offset_of(c.start, encoding);
    uint64_t to = std::max(from, pieces.offset_of(c.end, encoding));
    pieces.replace(from, to, c.text);
  }
  return pieces.text();
}
