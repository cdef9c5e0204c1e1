// The reads of the buffered reader defined inline, included by stream.h
// after the class: the include path of this build chooses this file.
#pragma once

inline uint64_t Stream::word_key() const { return word_key_; }
inline bool Stream::eof() const { return eof_; }
inline bool Stream::failed() const { return fail_; }
inline uint64_t Stream::word_offset() const { return word_at_; }
inline uint64_t Stream::position() const { return offset_of(pos_); }

// The common case of the word read: the word begins before fast_end_, has
// at most eight bytes (every command word does) and whitespace follows it,
// so that all of it lies in the block.
[[gnu::always_inline]] inline Stream::KeyedWord Stream::keyed_word() {
  using stream_detail::is_space;
  const char* p = pos_;
  if (fast(p)) {
    while (is_space(*p)) {
      if (++p == fast_end_) return {word_slow(), word_key_, word_key_};
    }
    // p + 8 is still in the block.
    size_t n = stream_detail::first_blank_or_control(p);
    if (is_space(p[n])) {
      uint64_t x;
      std::memcpy(&x, p, sizeof x);  // the same load as the scan's
      uint64_t key = stream_detail::short_word_key(p, n, x);
      word_key_ = key;
      word_at_ = offset_of(p);
      pos_ = p + n;
      return {{p, n}, key, x};
    }
  }
  return {word_slow(), word_key_, word_key_};
}

[[gnu::always_inline]] inline std::string_view Stream::word() { return keyed_word().word; }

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

[[gnu::always_inline]] inline int32_t Stream::integer() {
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
[[gnu::always_inline]] inline void Stream::integers(int32_t* out) {
  const char* p = pos_;
  size_t i = 0;
  if (reinterpret_cast<uintptr_t>(p) + 9 * (N - 1) < reinterpret_cast<uintptr_t>(fast_end_)) {
#pragma GCC unroll 8
    for (; i < N; ++i) {
      const char* next = usual_integer(p, out[i]);
      if (!next) [[unlikely]] {
        // This one by the other fast path; the rest, which the bounds
        // check no longer covers, one by one.
        if ((next = spaced_integer(p, out[i]))) p = next, ++i;
        break;
      }
      p = next;
    }
    pos_ = p;
    if (i == N) return;
  }
  integers_slow(out + i, N - i);
}
