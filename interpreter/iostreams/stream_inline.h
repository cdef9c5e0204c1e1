// The reads of the reader on plain iostreams defined inline, included by
// stream.h after the class: the include path of this build chooses this
// file.
#pragma once

#include <istream>

inline uint64_t Stream::word_key() const { return stream_detail::short_word_key(word_); }
inline Stream::KeyedWord Stream::keyed_word() {
  std::string_view w = word();
  return {w, word_key(), word_key()};
}
inline bool Stream::eof() const { return in_->eof(); }
inline bool Stream::failed() const { return in_->fail(); }
// This reader keeps no places.
inline uint64_t Stream::word_offset() const { return 0; }
inline uint64_t Stream::position() const { return 0; }
// Nothing is read in place: every line is copied.
inline bool Stream::line_in_block(std::string_view&) { return false; }

template <size_t N>
inline void Stream::integers(int32_t* out) {
  for (size_t i = 0; i < N; ++i) out[i] = integer();
}
