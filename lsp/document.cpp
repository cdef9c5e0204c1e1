#include "document.h"

#include <algorithm>
#include <cstring>

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

uint64_t word_length(const std::string& text, uint64_t offset) {
  uint64_t end = offset;
  while (end < text.size() && !is_blank(text[end])) ++end;
  return end - std::min<uint64_t>(offset, end);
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
  const char* p = text_.data();
  const char* end = p + text_.size();
  for (const char* q = p; q < end; ++q) {
    if (*q == '\n') {
      starts_.push_back(q + 1 - p);
      feed_starts_.push_back(q + 1 - p);
    } else if (*q == '\r' && (q + 1 == end || q[1] != '\n')) {
      starts_.push_back(q + 1 - p);
    }
  }
}

void Document::replace(std::string text) {
  text_ = std::move(text);
  index();
}

void Document::edit(Position start, Position end, const std::string& replacement, Encoding encoding) {
  uint64_t from = offset_of(start, encoding);
  uint64_t to = std::max(from, offset_of(end, encoding));
  text_.replace(from, to - from, replacement);
  index();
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
