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
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#ifdef QRVM_IOSTREAMS
#include <istream>
#endif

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
#ifndef QRVM_IOSTREAMS
  // Reads what `source` gives (the line editor): it fills at most `size`
  // bytes of `buffer` and returns how many, 0 at the end of the input.
  // Pending output is not flushed first: the source takes it (take_output).
  // A source may instead abandon the read it serves by throwing Cancelled
  // (qrasm's Ctrl-C): the stream stays good, with nothing left to read
  // in its block, and whoever runs the command catches it.
  using Source = size_t (*)(char* buffer, size_t size);
  void attach(Source source);
#endif
  struct Cancelled {};

  // Word read: skips whitespace, takes bytes up to the next whitespace.
  // A word longer than kWordKeep bytes is consumed whole but kept only in
  // part: it names no command either way. The view lasts until the next
  // read.
#ifdef QRVM_IOSTREAMS
  std::string_view word();
#else
  [[gnu::always_inline]] std::string_view word();
#endif
  // The last word read as stream_detail::short_word_key gives it (the
  // command lookup's key), taken from the word read's own load.
#ifdef QRVM_IOSTREAMS
  uint64_t word_key() const { return stream_detail::short_word_key(word_); }
#else
  uint64_t word_key() const { return word_key_; }
#endif
  // Integer read: optional sign and decimal digits. Inlined: it is the
  // interpreter's inner loop.
#ifdef QRVM_IOSTREAMS
  int32_t integer();
#else
  [[gnu::always_inline]] int32_t integer();
#endif
  // N integer reads in turn, into out[0..N-1]: the same values and state
  // as N calls of integer(), the place kept in a register between them.
  template <size_t N>
#ifdef QRVM_IOSTREAMS
  void integers(int32_t* out) {
    for (size_t i = 0; i < N; ++i) out[i] = integer();
  }
#else
  [[gnu::always_inline]] void integers(int32_t* out);
#endif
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
#ifdef QRVM_IOSTREAMS
  bool line_in_block(std::string_view&) { return false; }
#else
  bool line_in_block(std::string_view& text);
#endif
  // A line read whose text is discarded.
  void skip_line();

#ifdef QRVM_IOSTREAMS
  bool eof() const { return in_->eof(); }
  bool failed() const { return in_->fail(); }
#else
  bool eof() const { return eof_; }
  bool failed() const { return fail_; }
#endif

  // A first line that begins with "#!" is a comment (executable scripts).
  void skip_shebang();

  // Places, for reports: byte offsets from the start of the stream. Where
  // the last word read began (for an empty word: where the read ended).
#ifdef QRVM_IOSTREAMS
  uint64_t word_offset() const { return 0; }
#else
  uint64_t word_offset() const { return word_at_; }
#endif
  // Where the next read begins (0 where the reader cannot tell): with
  // word_offset, the span of text a command's reads took.
#ifdef QRVM_IOSTREAMS
  uint64_t position() const { return 0; }
#else
  uint64_t position() const { return offset_of(pos_); }
#endif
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
#ifdef QRVM_IOSTREAMS
  std::unique_ptr<std::istream> owned_;
  std::istream* in_ = nullptr;
  std::string word_;
#else
  int32_t integer_slow();
  [[gnu::noinline]] void integers_slow(int32_t* out, size_t count);
  [[gnu::always_inline]] static const char* usual_integer(const char* p, int32_t& value);
  [[gnu::noinline]] const char* spaced_integer(const char* p, int32_t& value) const;
  std::string_view word_slow();
  std::string_view gather_word();
  bool sentry();
  bool refill();
  void allocate();
  void fail_here(Failed why);
  void fail_from(uint64_t start, Failed why);
  bool refill_within(uint64_t start);
  int peek_within(uint64_t start);
  uint64_t offset_of(const char* p) const { return bias_ + reinterpret_cast<uintptr_t>(p); }
  int peek();
  size_t take_line(std::string* text, size_t limit, bool* fits);

  int fd_ = -1;
  Source source_ = nullptr;
  size_t block_ = kBlock;
  const char* name_ = "";  // for the message when a read fails
  bool owns_fd_ = false;
  bool exhausted_ = false;  // the source has nothing more to give
  bool eof_ = false;
  bool fail_ = false;
  char* buffer_ = nullptr;
  const char* pos_ = nullptr;
  const char* end_ = nullptr;

  // Places: the offset of a byte p of the block is bias_ + p (unsigned).
  const char* block_start_ = nullptr;  // the current block's first byte
  // While the stream is good, kMargin bytes before the block's end: a read
  // that starts before it can skip a blank and take a number without a
  // bounds check. Null once the stream has failed or ended, so that one
  // comparison sends every read to the general path.
  static constexpr ptrdiff_t kMargin = 16;
  const char* fast_end_ = nullptr;
  bool fast(const char* p) const {
    return reinterpret_cast<uintptr_t>(p) < reinterpret_cast<uintptr_t>(fast_end_);
  }
  void set_fast_end() { fast_end_ = end_ - block_start_ > kMargin ? end_ - kMargin : nullptr; }
  void at_end() {
    eof_ = true;
    fast_end_ = nullptr;
  }
  uint64_t block_offset_ = 0;
  uint64_t bias_ = 0;
  uint64_t word_at_ = 0;
  uint64_t word_key_ = 0;
  uint64_t failed_at_ = 0;
  uint64_t failed_reads_ = 0;
  uint64_t ended_after_ = 0;
  Failed failed_by_ = Failed::no;
  std::string failed_text_;
  bool failed_text_open_ = false;  // it reached the end of the block
  // The start of an item that a number read took across blocks, kept when
  // its first block is dropped, for the report of a failure.
  uint64_t head_at_ = UINT64_MAX, head_end_ = 0;
  std::string head_;
  std::string word_;       // a word read across blocks
  std::string_view text_;  // assign's bytes, read again to count lines in
  // Places: the line starts are indexed once, in reading order (see
  // index_to), so that no place is ever counted from the start. The last
  // kLineStarts line starts are kept: the line after line feed L starts at
  // start_of_line_after(L).
  static constexpr uint64_t kLineStarts = 4096;
  std::unique_ptr<uint64_t[]> line_starts_;
  uint64_t start_of_line_after(uint64_t feed) const { return line_starts_[(feed - 1) % kLineStarts]; }
  // The last kHistory bytes before the current block, for reports about
  // a command whose bytes began in a block already dropped.
  static constexpr size_t kHistory = 4096;
  std::unique_ptr<char[]> history_;
  size_t history_size_ = 0;
  uint64_t history_end_ = 0;  // the offset after its last byte
  void keep_history();
  uint64_t record_lines(const char* p, size_t n, uint64_t offset, uint64_t lines);
  uint64_t feeds_ = 0;    // line feeds indexed
  uint64_t indexed_ = 0;  // every byte before this offset is indexed
  void index_to(uint64_t offset);
  // Bytes that can be read again (assigned, or a file) also keep, every
  // kCheckpoint bytes, the line feeds before and the line's start: a
  // place older than the kept line starts is counted from there.
  bool rereadable_ = false;
  off_t file_base_ = 0;  // where in the file offset 0 lies
  static constexpr uint64_t kCheckpoint = 64 * 1024;
  struct Checkpoint {
    uint64_t feeds, line_start;
  };
  std::vector<Checkpoint> checkpoints_;
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char, Free> reread_;  // kCheckpoint bytes of a file read again
  Position locate_again(uint64_t offset);
  // The last places located again, since a loop asks for its own often.
  struct Located {
    uint64_t offset;
    Position position;
  };
  Located located_[4] = {};
  unsigned located_next_ = 0;
  // The file as opened, to tell when it changed.
  bool file_changed_ = false;
  int64_t file_size_ = 0, file_mtime_ns_ = 0;
  uint64_t file_device_ = 0, file_inode_ = 0;
  void init_index(bool rereadable);
#endif
};

#ifndef QRVM_IOSTREAMS
// The common case of the word read: the word begins before fast_end_, has
// at most eight bytes (every command word does) and whitespace follows it,
// so that all of it lies in the block.
inline std::string_view Stream::word() {
  using stream_detail::is_space;
  const char* p = pos_;
  if (fast(p)) {
    while (is_space(*p)) {
      if (++p == fast_end_) return word_slow();
    }
    // p + 8 is still in the block.
    size_t n = stream_detail::first_blank_or_control(p);
    if (is_space(p[n])) {
      uint64_t x;
      std::memcpy(&x, p, sizeof x);  // the same load as the scan's
      word_key_ = stream_detail::short_word_key(p, n, x);
      word_at_ = offset_of(p);
      pos_ = p + n;
      return {p, n};
    }
  }
  return word_slow();
}

inline bool Stream::line_in_block(std::string_view& text) {
  if (eof_ || fail_ || pos_ == end_) return false;  // no block yet, or none left
  const char* feed = static_cast<const char*>(std::memchr(pos_, '\n', end_ - pos_));
  if (!feed) return false;
  const char* start = pos_;
  pos_ = feed + 1;
  if (feed != start && feed[-1] == '\r') --feed;
  text = {start, static_cast<size_t>(feed - start)};
  return true;
}

// The integer read is the interpreter's inner loop. Its common case, a
// number of at most eight digits with whatever ends it in the block,
// cannot overflow and is read here; everything else takes the general
// path. The usual form, a blank and a digit, is tested for first. The
// blank is taken by a branch rather than added from the table: a predicted
// branch lets the reads that follow start before this byte is loaded.
// Returns where the number ends, its value in `value`; null, reading
// nothing, for any other form. Reads at most the nine bytes after p.
inline const char* Stream::usual_integer(const char* p, int32_t& value) {
  using stream_detail::is_space;
  if (is_space(*p)) [[likely]]
    ++p;
  unsigned digit = static_cast<unsigned char>(*p) - '0';
  if (digit > 9) return nullptr;
  uint32_t magnitude = digit;
  for (const char* stop = p + 9; ++p < stop;) {
    digit = static_cast<unsigned char>(*p) - '0';
    if (digit > 9) {
      value = static_cast<int32_t>(magnitude);
      return p;
    }
    magnitude = magnitude * 10 + digit;
  }
  return nullptr;  // nine digits or more
}

inline int32_t Stream::integer() {
  const char* p = pos_;
  int32_t value;
  if (fast(p)) {
    const char* end = usual_integer(p, value);
    if (!end) end = spaced_integer(p, value);
    if (end) {
      pos_ = end;
      return value;
    }
  }
  return integer_slow();
}

// Numbers of the usual form take at most nine bytes each: one bounds check
// covers them all, and the place stays in a register from one to the next
// instead of going through pos_. Any other form, and what follows it, is
// read by integer().
template <size_t N>
inline void Stream::integers(int32_t* out) {
  const char* p = pos_;
  size_t i = 0;
  if (reinterpret_cast<uintptr_t>(p) + 9 * (N - 1) < reinterpret_cast<uintptr_t>(fast_end_)) {
#pragma GCC unroll 8
    for (; i < N; ++i) {
      const char* next = usual_integer(p, out[i]);
      if (!next) break;
      p = next;
    }
    pos_ = p;
    if (i == N) return;
  }
  integers_slow(out + i, N - i);
}
#endif
