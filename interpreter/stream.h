// The command stream and console input: the five reads of the language.
//
// Every read behaves exactly like the standard extraction operators at their
// default settings: the same value, the same bytes consumed, the same failed
// and end-of-input states. A read on a stream that has failed reads nothing,
// and nothing ever clears the failed state. A number read that finds no
// digits yields 0; one beyond the range of its type yields the nearest limit;
// both fail the stream. A read that stores nothing yields 0 or the empty text.
#pragma once

#include <sys/types.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace stream_detail {
// Whitespace of the "C" locale: blank, \t, \n, \v, \f, \r.
struct SpaceTable {
  bool space[256] = {};
  constexpr SpaceTable() {
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) space[c] = true;
  }
};
inline constexpr SpaceTable kSpaces;
inline bool is_space(char c) { return kSpaces.space[static_cast<unsigned char>(c)]; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Where the first of the eight bytes at p that is at most a blank lies (8
// when there is none): every whitespace byte is one of them. Eight bytes
// are looked at in one step: a byte below 0x21 borrows in the subtraction
// and had its top bit clear. Borrows reach only the bytes after such a
// byte, so the first one flagged is exact.
inline size_t first_blank_or_control(const char* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t x;
    std::memcpy(&x, p, sizeof x);
    uint64_t below = (x - 0x2121212121212121u) & ~x & 0x8080808080808080u;
    return below ? static_cast<size_t>(std::countr_zero(below)) / 8 : 8;
  } else {
    size_t i = 0;
    while (i < 8 && static_cast<unsigned char>(p[i]) > ' ') ++i;
    return i;
  }
}

// A short word as one integer: its bytes, the first lowest, and its length
// in the top byte, for a word of one to seven bytes; 0 for any other.
constexpr uint64_t short_word_key(std::string_view w) {
  if (w.empty() || w.size() > 7) return 0;
  uint64_t k = uint64_t{w.size()} << 56;
  for (size_t i = 0; i < w.size(); ++i) k |= uint64_t{static_cast<unsigned char>(w[i])} << (8 * i);
  return k;
}

// short_word_key() of the first n (1 to 8) bytes of p, from their load x.
inline uint64_t short_word_key(const char* p, size_t n, uint64_t x) {
  if constexpr (std::endian::native == std::endian::little) {
    return n < 8 ? (x & ((uint64_t{1} << (8 * n)) - 1)) | uint64_t{n} << 56 : 0;
  } else {
    return short_word_key(std::string_view(p, n));
  }
}
}  // namespace stream_detail

class Stream {
 public:
  Stream();
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Opens a file for reading. A file that cannot be opened (a directory
  // included) leaves the stream failed; returns the reason (an errno
  // value), 0 when it opened. The path names the file in the message of a
  // read that fails, and must outlive the stream.
  int open(const char* path);
  // Reads an open file descriptor (standard input: 0), fetching at most
  // `block` bytes at a time.
  void attach(int fd, size_t block = kBlock);
  // Reads the given bytes, which must outlive the stream (tests, fuzzing).
  void assign(std::string_view text);
  struct Cancelled {};

  // Word read: skips whitespace, takes bytes up to the next whitespace.
  // A word longer than kWordKeep bytes is consumed whole but kept only in
  // part: it names no command either way. The view lasts until the next
  // read.
  std::string_view word();
  // The last word read as stream_detail::short_word_key gives it (the
  // command lookup's key), taken from the word read's own load.
  uint64_t word_key() const;
  // A word read that also gives its key (word_key), in registers: the
  // read-execute loop's, which dispatches on them at once. `text` is the
  // eight bytes the word begins, as loaded (after a shorter word, the
  // whitespace and what follows), or the key where no such load was made.
  struct KeyedWord {
    std::string_view word;
    uint64_t key;
    uint64_t text;
  };
  KeyedWord keyed_word();
  // Integer read: optional sign and decimal digits. Inlined: it is the
  // interpreter's inner loop.
  int32_t integer();
  // N integer reads in turn, into out[0..N-1]: the same values and state
  // as N calls of integer(), the place kept in a register between them.
  template <size_t N>
  void integers(int32_t* out);
  // Float read: optional sign, digits, fraction and exponent.
  float real();
  // Character read: skips whitespace, takes one byte.
  char character();
  // Line read: every byte up to the next line feed, which is consumed but
  // not stored; one carriage return right before it (or last in the input)
  // is dropped. Returns false, with `text` unspecified, when the line is
  // longer than `limit` bytes; the whole line is consumed all the same.
  bool line(std::string& text, size_t limit);
  // The line read's common case, without a copy: when the stream is good
  // and the line's feed lies in the block, consumes the line and gives its
  // text as line() would, as a view that lasts until the next read.
  // Returns false, reading nothing, otherwise.
  bool line_in_block(std::string_view& text);
  // A line read whose text is discarded.
  void skip_line();

  bool eof() const;
  bool failed() const;

  // A first line that begins with "#!" is a comment (executable scripts).
  void skip_shebang();

  // Places, for reports: byte offsets from the start of the stream. Where
  // the last word read began (for an empty word: where the read ended).
  uint64_t word_offset() const;
  // Where the next read begins (0 where the reader cannot tell): with
  // word_offset, the span of text a command's reads took.
  uint64_t position() const;
  // Why the stream entered the failed state.
  enum class Failed : uint8_t {
    no,            // it has not
    not_a_number,  // a number read found no digits
    out_of_range,  // a number read found digits beyond its type's range
    ended,         // a read found nothing before the end of the input
  };
  Failed failed_by() const;
  // Where the stream entered the failed state: the start of the item that
  // could not be read (its sign included), or the end of the input.
  uint64_t failed_offset() const;
  // The whole item found there, up to the next whitespace: at most
  // kFailedText bytes, one more when it is longer. Bytes not read yet are
  // fetched, once: nothing reads a failed stream after that.
  [[gnu::cold]] const std::string& failed_text();
  static constexpr size_t kFailedText = 64;
  static constexpr int kFailedTextWait = 1000;  // milliseconds, for each piece of a pipe
  // The reads that failed or were refused, from the one that failed the
  // stream on: the last ones of the command being run read nothing.
  uint64_t failed_reads() const;
  // The n bytes at an offset, when the reader still has them or can read
  // them again (reports only).
  [[gnu::cold]] bool bytes(uint64_t offset, size_t n, std::string& out) const;
  // The first offset that bytes() can give.
  uint64_t oldest_kept() const;
  // Once a read has met the end of the input: where the whitespace before
  // the end began, that is the end of the last item read (0 when there was
  // none).
  uint64_t ended_after() const;
  // The line and column (from 1) of an offset already read; {0, 0} when
  // the reader cannot tell. `changed` when the file changed since it was
  // opened (its size, time or identity): its lines are no longer the ones
  // read, and only the offset tells the place.
  struct Position {
    uint64_t line = 0, column = 0;
    bool changed = false;
  };
  Position locate(uint64_t offset);
  // Looks at the file again: whether it changed since it was opened
  // (always false for what is not a file). Reports ask before they tell.
  bool changed();

  static constexpr size_t kWordKeep = 64;
  static constexpr size_t kBlock = 128 * 1024;

 private:
  // What only this build's reader holds.
#include "stream_members.h"
};

// The reads this build's reader defines inline.
#include "stream_inline.h"
