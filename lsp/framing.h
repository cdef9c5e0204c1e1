// The protocol's framing on a byte stream: a header of "Name: value" lines
// ended by an empty line, with Content-Length giving the size of the JSON
// body that follows.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

class FrameReader {
 public:
  static constexpr size_t kMaxHeader = 8192;
  static constexpr size_t kMaxBody = size_t{64} << 20;

  // Adds bytes as they arrive.
  void feed(const char* data, size_t size);
  // The next whole body, if one has arrived; `error` says what was
  // dropped on the way to it (or to the end of what has arrived). Reading
  // goes on at the next "Content-Length" after a malformed header, after
  // bytes that are no header (the rest of a body longer than its
  // Content-Length said) and after a header that never ends within
  // kMaxHeader bytes. A body over kMaxBody is skipped as it arrives.
  std::optional<std::string> next(std::string& error);
  // Gives each whole body that has arrived to `handle` and says each
  // thing dropped on the way through `dropped`, until nothing whole is
  // left or `done()` holds after one of them.
  template <class Handle, class Dropped, class Done>
  void drain(Handle handle, Dropped dropped, Done done) {
    for (;;) {
      std::string error;
      std::optional<std::string> body = next(error);
      if (body) {
        handle(*body);
      } else if (!error.empty()) {
        dropped(error);
      } else {
        return;
      }
      if (done()) return;
    }
  }

 private:
  // Where the next "Content-Length" (in any case) at or after `from`
  // begins, or npos.
  size_t find_length_field(size_t from) const;
  // Drops everything before the next "Content-Length" after `start_`
  // (keeping what may be the first bytes of one still arriving).
  void skip_to_next_header();

  std::string buffer_;
  size_t start_ = 0;  // where the unread bytes begin
  size_t body_ = 0;   // the size of the body being read, after its header
  bool in_body_ = false;
  size_t skipping_ = 0;  // bytes of an oversized body still to drop
};

// A body with its header, ready to write.
std::string frame(const std::string& body);
