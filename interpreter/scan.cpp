#include "scan.h"

#include <algorithm>

#include "stream.h"

namespace {

using Role = ScannedWord::Role;
using Place = ScannedWord::Place;

// Deeper than this the scan reads a control's command as a word alone: a
// program nested so deep fails to run anyway, and the scan's own frames
// stay few (the playground's stack is small).
constexpr int kDeepest = 100;

using stream_detail::is_space;  // the whitespace a run reads between words

bool is_comparison(std::string_view w) {
  return std::find(std::begin(kComparisonWords), std::end(kComparisonWords), w) != std::end(kComparisonWords);
}

class Scanner {
 public:
  Scanner(std::string_view text, uint64_t from)
      : text_(text),
        p_(std::min<uint64_t>(from, text.size())),
        reads_left_(16 * word_count(text_, p_) + 1024) {}

  std::vector<ScannedWord> words() && {
    while (skip_blanks()) statement();
    return std::move(words_);
  }

 private:
  bool skip_blanks() {
    while (p_ < text_.size() && is_space(text_[p_])) ++p_;
    return p_ < text_.size();
  }
  uint64_t word_end(uint64_t p) const {
    while (p < text_.size() && !is_space(text_[p])) ++p;
    return p;
  }
  std::string_view word_at(uint64_t p) const { return text_.substr(p, word_end(p) - p); }

  ScannedWord& add(uint64_t length, Role role, Command command, int operand, int depth) {
    ScannedWord w;
    w.offset = p_;
    w.length = length;
    w.role = role;
    w.command = command;
    w.operand = operand;
    w.depth = depth;
    words_.push_back(w);
    p_ += length;
    return words_.back();
  }

  void statement() {
    Command c = lookup(word_at(p_));
    ScannedWord& w = add(word_end(p_) - p_, c == Command::none ? Role::stray : Role::command, c, -1, 0);
    w.place = Place::statement;
    if (c != Command::none) operands(c, 0, 1);
  }

  // The line a "nop" or "sset" reads: from where the last read stopped to
  // the line feed, which it consumes.
  void line(Command c, int operand, int depth) {
    uint64_t end = std::min(text_.find('\n', p_), text_.size());
    if (end > p_) add(end - p_, c == Command::sset ? Role::text : Role::comment, c, operand, depth);
    p_ = std::min<uint64_t>(end + 1, text_.size());
  }

  // Reads the operands of `c`, whose word was just read; false when one is
  // missing or does not have the shape its kind asks for.
  bool operands(Command c, int depth, int nesting) {
    const CommandInfo& shape = info(c);
    bool fits = true;
    Command body = Command::none;
    for (int i = 0; i < shape.count; ++i) {
      Kind kind = shape.operands[i].kind;
      if (kind == Kind::line) {
        line(c, i, depth);
        continue;
      }
      if (!skip_blanks()) return false;
      --reads_left_;
      std::string_view word = word_at(p_);
      if (is_integer(kind)) {
        uint64_t digits = integer_length(text_, p_);
        ScannedWord& w = add(digits ? digits : word.size(), Role::number, c, i, depth);
        w.fits = digits > 0;
        fits &= w.fits;
      } else if (kind == Kind::comparison) {
        ScannedWord& w = add(word.size(), Role::comparison, c, i, depth);
        w.fits = is_comparison(word);
        fits &= w.fits;
      } else {
        Command named = lookup(word);
        ScannedWord& w =
            add(word.size(), named == Command::none ? Role::stray : Role::command, named, -1, depth);
        w.fits = named != Command::none;
        fits &= w.fits;
        if (kind == Kind::body) body = named;
        if (kind == Kind::controlled && w.fits && nesting < kDeepest)
          fits &= operands(named, depth, nesting + 1);
      }
    }
    if (c == Command::while_ && body != Command::none && nesting < kDeepest)
      groups(body, depth + 1, nesting + 1);
    return fits;
  }

  // The pass groups of a "while" with this body: each following group of
  // words that has the shape of the body's operands and does not begin
  // with a command word. A body that reads a line ("nop", "sset") changes
  // no numeric cell, so its loop never ends by its condition: its groups
  // are not guessed.
  void groups(Command body, int depth, int nesting) {
    if (info(body).count == 0 || body == Command::nop || body == Command::sset) return;
    for (;;) {
      // A guess that fails is read again from its start, and loops inside
      // loops guess inside each other's guesses: past a few reads a word,
      // no more groups are guessed (a program as people write it needs
      // about one).
      if (reads_left_ <= 0) return;
      uint64_t start = p_;
      size_t kept = words_.size();
      if (!skip_blanks() || lookup(word_at(p_)) != Command::none) {
        p_ = start;
        return;
      }
      if (!operands(body, depth, nesting)) {
        p_ = start;
        words_.resize(kept);
        return;
      }
      words_[kept].place = Place::group;
    }
  }

  // The words from `from` on; whitespace alone does not change it, so a
  // program and its formatted text are guessed alike.
  static int64_t word_count(std::string_view text, uint64_t from) {
    int64_t count = 0;
    for (uint64_t i = from; i < text.size(); ++i)
      count += !is_space(text[i]) && (i == from || is_space(text[i - 1]));
    return count;
  }

  std::string_view text_;
  uint64_t p_;
  int64_t reads_left_;
  std::vector<ScannedWord> words_;
};

}  // namespace

uint64_t integer_length(std::string_view text, uint64_t offset) {
  uint64_t p = offset;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
  uint64_t digits = p;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  return digits > p ? digits - offset : 0;
}

std::vector<ScannedWord> scan(std::string_view text, uint64_t from) { return Scanner(text, from).words(); }
