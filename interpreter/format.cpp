#include "format.h"

#include <algorithm>

#include "stream.h"

namespace {

using Role = ScannedWord::Role;
using Place = ScannedWord::Place;

// Comments after code longer than this are not aligned with the others:
// one long line would push them all to the right.
constexpr uint64_t kAlignedUpTo = 40;
constexpr uint64_t kIndent = 2;  // for each "while" a pass group is in

using stream_detail::is_space;  // the whitespace a run reads between words

bool ends_with(std::string_view word, std::string_view end) {
  return word.size() >= end.size() && word.substr(word.size() - end.size()) == end;
}

// A word, or a stretch of a line that is kept whole: from a word on which
// a line read may begin to the end of its line (without the line feed).
struct Unit {
  uint64_t start = 0, end = 0;
  bool kept = false;
};

std::vector<Unit> units_of(std::string_view text) {
  std::vector<Unit> units;
  uint64_t p = 0;
  auto word_end = [&](uint64_t q) {
    while (q < text.size() && !is_space(text[q])) ++q;
    return q;
  };
  auto line_end = [&](uint64_t q) { return std::min(text.find('\n', q), text.size()); };
  if (text.substr(0, 2) == "#!") {
    p = line_end(0);
    units.push_back({0, p, true});
  }
  bool next_kept = false;  // the word after one that ends in "sset" or "sget"
  for (;;) {
    while (p < text.size() && is_space(text[p])) ++p;
    if (p >= text.size()) break;
    uint64_t end = word_end(p);
    std::string_view word = text.substr(p, end - p);
    if (next_kept || ends_with(word, "nop")) {
      uint64_t stop = line_end(p);
      units.push_back({p, stop, true});
      // Only its last word can be followed by the operand of an "sset".
      uint64_t last = stop;
      while (last > p && is_space(text[last - 1])) --last;
      uint64_t first = last;
      while (first > p && !is_space(text[first - 1])) --first;
      word = text.substr(first, last - first);
      p = stop;
    } else {
      units.push_back({p, end, false});
      p = end;
    }
    next_kept = ends_with(word, "sset") || ends_with(word, "sget");
  }
  return units;
}

// Columns as an editor counts them: one for each character of UTF-8.
uint64_t width_of(std::string_view s) {
  uint64_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// One line of the formatted text.
struct Line {
  std::vector<size_t> units;  // in order; a comment after code last
  uint64_t indent = 0;
  bool blank_before = false;
  bool comment_after = false;  // its last unit is a "nop" after its code
  uint64_t code_width = 0;     // up to that comment
  uint64_t comment_column = 0;
};

class Layout {
 public:
  Layout(std::string_view text, const std::vector<ScannedWord>& words)
      : text_(text), words_(words), units_(units_of(text)) {
    // Lines end as the first that ends after a word, not in a kept line
    // (which may hold a carriage return of its own).
    for (size_t i = 0; i < units_.size(); ++i) {
      if (units_[i].kept) continue;
      uint64_t end = i + 1 < units_.size() ? units_[i + 1].start : text.size();
      std::string_view gap = text.substr(units_[i].end, end - units_[i].end);
      size_t feed = gap.find('\n');
      if (feed == std::string_view::npos) continue;
      crlf_ = feed > 0 && gap[feed - 1] == '\r';
      break;
    }
  }

  std::vector<TextEdit> edits() {
    std::vector<TextEdit> out;
    if (units_.empty()) return out;
    break_lines();
    align_comments();
    for (size_t i = 0; i <= units_.size(); ++i) {
      uint64_t from = i == 0 ? 0 : units_[i - 1].end;
      uint64_t to = i == units_.size() ? text_.size() : units_[i].start;
      std::string gap = i == 0 ? leading_gap() : i == units_.size() ? trailing_gap() : gaps_[i];
      if (text_.substr(from, to - from) != gap) out.push_back({from, to - from, std::move(gap)});
    }
    return out;
  }

 private:
  std::string_view unit_text(size_t i) const {
    return text_.substr(units_[i].start, units_[i].end - units_[i].start);
  }
  std::string_view gap_before(size_t i) const {
    return text_.substr(units_[i - 1].end, units_[i].start - units_[i - 1].end);
  }
  // The scanned word that begins where unit i begins, or none.
  const ScannedWord* word_at(size_t i) {
    while (next_word_ < words_.size() && words_[next_word_].offset < units_[i].start) ++next_word_;
    if (next_word_ < words_.size() && words_[next_word_].offset == units_[i].start)
      return &words_[next_word_];
    return nullptr;
  }

  // Which units begin a line, and how far in.
  void break_lines() {
    gaps_.assign(units_.size(), "");
    lines_.push_back({{0}, 0, false, false, 0, 0});
    const ScannedWord* first = word_at(0);
    bool after_stray = first && first->role == Role::stray;
    for (size_t i = 1; i < units_.size(); ++i) {
      const ScannedWord* w = word_at(i);
      bool stray = w && w->place == Place::statement && w->role == Role::stray;
      std::string_view gap = gap_before(i);
      bool had_break = gap.find('\n') != std::string_view::npos;
      bool breaks = units_[i - 1].kept;
      uint64_t indent = lines_.back().indent;
      bool comment_after = false;
      if (w && w->place == Place::statement) {
        // Words no command reads stay together, as they were: the run
        // fails at the first of them.
        bool trailing = w->role == Role::command && w->command == Command::nop && !had_break;
        comment_after = trailing && !breaks;
        breaks = breaks || (stray ? had_break || !after_stray : !trailing);
        indent = 0;
      } else if (w && w->place == Place::group) {
        breaks = true;
        indent = kIndent * static_cast<uint64_t>(w->depth);
      }
      after_stray = stray;
      if (!breaks) {
        lines_.back().units.push_back(i);
        lines_.back().comment_after = comment_after;
        continue;
      }
      bool blank = std::count(gap.begin(), gap.end(), '\n') >= 2;
      lines_.push_back({{i}, indent, blank, false, 0, 0});
    }
  }

  // The comments after code in a paragraph (lines between blank lines)
  // share a column, two after the longest code short enough.
  void align_comments() {
    for (Line& line : lines_) {
      uint64_t width = line.indent;
      size_t code = line.units.size() - (line.comment_after ? 1 : 0);
      for (size_t k = 0; k < code; ++k) width += (k ? 1 : 0) + width_of(unit_text(line.units[k]));
      line.code_width = width;
    }
    for (size_t first = 0; first < lines_.size();) {
      size_t last = first + 1;
      while (last < lines_.size() && !lines_[last].blank_before) ++last;
      uint64_t column = 0;
      for (size_t k = first; k < last; ++k)
        if (lines_[k].comment_after && lines_[k].code_width <= kAlignedUpTo)
          column = std::max(column, lines_[k].code_width + 2);
      for (size_t k = first; k < last; ++k) {
        Line& line = lines_[k];
        line.comment_column = line.code_width <= kAlignedUpTo ? column : line.code_width + 2;
      }
      first = last;
    }
    for (const Line& line : lines_) {
      for (size_t k = 1; k < line.units.size(); ++k) {
        bool comment = line.comment_after && k + 1 == line.units.size();
        gaps_[line.units[k]] = comment ? std::string(line.comment_column - line.code_width, ' ') : " ";
      }
      size_t i = line.units[0];
      if (i == 0) continue;
      gaps_[i] = line_break(i - 1);
      if (line.blank_before) gaps_[i] += eol();
      gaps_[i] += std::string(line.indent, ' ');
    }
  }

  std::string eol() const { return crlf_ ? "\r\n" : "\n"; }
  // A line break after unit i. A kept line ends as it did: a carriage
  // return added there would be read with its text.
  std::string line_break(size_t i) const { return units_[i].kept ? "\n" : eol(); }
  // A "#!" anywhere but first is no "#!" line, and must not become one.
  std::string leading_gap() const {
    return units_[0].start > 0 && text_.substr(units_[0].start, 2) == "#!" ? eol() : "";
  }
  // Whitespace after the last word makes a run read once more.
  std::string trailing_gap() const {
    return units_.back().end < text_.size() ? line_break(units_.size() - 1) : "";
  }

  std::string_view text_;
  const std::vector<ScannedWord>& words_;
  std::vector<Unit> units_;
  std::vector<std::string> gaps_;  // the new whitespace before each unit
  std::vector<Line> lines_;
  size_t next_word_ = 0;
  bool crlf_ = false;
};

}  // namespace

std::vector<TextEdit> format_edits(std::string_view text, const std::vector<ScannedWord>& words) {
  return Layout(text, words).edits();
}

std::vector<TextEdit> format_edits(std::string_view text) { return format_edits(text, scan(text)); }

std::string apply_edits(std::string_view text, const std::vector<TextEdit>& edits) {
  std::string out;
  uint64_t at = 0;
  for (const TextEdit& e : edits) {
    out.append(text.substr(at, e.offset - at));
    out.append(e.text);
    at = e.offset + e.length;
  }
  out.append(text.substr(at));
  return out;
}

std::string format_program(std::string_view text) { return apply_edits(text, format_edits(text)); }
