// Text written into a buffer through a plain pointer: the tracer makes a
// line for every command, millions a second, where std::string's appends
// (out of line, each checking its room and its end) cost more than the
// bytes. Every piece first makes sure of its room (room()), from a bound
// known before it is written, so nothing is written past the end; the
// buffer, a std::string used as storage, grows when a piece would not fit.
// The bottom of the reports, beside the visible text: it depends on nothing.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

class Writer {
 public:
  // Writes after the first `from` bytes of `store`, which stay as they are;
  // the bytes of `store` after the text written are of no meaning (see
  // finish).
  explicit Writer(std::string& store, size_t from = 0)
      : store_(store), at_(store.data() + from), end_(store.data() + store.size()) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // At least n bytes of room after the text.
  void room(size_t n) {
    if (static_cast<size_t>(end_ - at_) < n) [[unlikely]]
      grow(n);
  }
  Writer& put(char c) {
    room(1);
    *at_++ = c;
    return *this;
  }
  [[gnu::always_inline]] Writer& put(std::string_view text) {
    room(text.size());
    if (!text.empty()) std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
    return *this;
  }
  // In decimal; one digit written as it is (most places, cells and values).
  Writer& number(uint64_t n) { return n < 10 ? put(static_cast<char>('0' + n)) : digits(n); }
  Writer& signed_number(int64_t n) { return n >= 0 && n < 10 ? put(static_cast<char>('0' + n)) : digits(n); }
  // Room for n bytes, to be written from the pointer returned; wrote() is
  // then told where they end (at most n bytes further).
  char* space(size_t n) {
    room(n);
    return at_;
  }
  void wrote(char* end) { at_ = end; }

  // The store's text from its start to here.
  std::string_view text() const { return {store_.data(), size()}; }
  size_t size() const { return static_cast<size_t>(at_ - store_.data()); }
  // Cuts the store to the text: it then holds what was written and no more.
  [[gnu::noinline]] void finish() { store_.resize(size()); }

 private:
  // Out of line: the conversions stay out of their callers. A number that
  // fits in 32 bits (almost every one) converts by 32-bit arithmetic.
  [[gnu::noinline]] Writer& digits(int64_t n) {
    room(24);
    if (std::in_range<int32_t>(n))
      at_ = std::to_chars(at_, at_ + 24, static_cast<int32_t>(n)).ptr;
    else
      at_ = std::to_chars(at_, at_ + 24, n).ptr;
    return *this;
  }
  [[gnu::noinline]] Writer& digits(uint64_t n) {
    room(24);
    if (n <= UINT32_MAX)
      at_ = std::to_chars(at_, at_ + 24, static_cast<uint32_t>(n)).ptr;
    else
      at_ = std::to_chars(at_, at_ + 24, n).ptr;
    return *this;
  }
  [[gnu::cold, gnu::noinline]] void grow(size_t n) {
    size_t used = size();
    store_.resize(std::max(2 * store_.size(), used + n));
    at_ = store_.data() + used;
    end_ = store_.data() + store_.size();
  }

  std::string& store_;
  char* at_;
  char* end_;
};

// What write(Writer&) writes, as a string of its own.
template <typename Write>
std::string written(Write write) {
  std::string s;
  Writer out(s);
  write(out);
  out.finish();
  return s;
}
