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
  static constexpr size_t kMaxBody = size_t{512} << 20;

  // Adds bytes as they arrive.
  void feed(const char* data, size_t size);
  // The next whole body, if one has arrived. A malformed header is
  // dropped up to its empty line (or, when it never ends, its first
  // kMaxHeader bytes) and reported in `error`; a body over kMaxBody is
  // skipped as it arrives.
  std::optional<std::string> next(std::string& error);

 private:
  std::string buffer_;
  size_t start_ = 0;  // where the unread bytes begin
  size_t body_ = 0;   // the size of the body being read, after its header
  bool in_body_ = false;
  size_t skipping_ = 0;  // bytes of an oversized body still to drop
};

// A body with its header, ready to write.
std::string frame(const std::string& body);
