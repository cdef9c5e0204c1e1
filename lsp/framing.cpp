/*
 * Cuts a stream of bytes into message bodies, whatever pieces the bytes arrive in. Arriving bytes
 * are appended to one buffer, and next() moves an offset through it, switching between waiting for
 * a header's end and waiting for the body it announced. Each dropped stretch ends a call with an
 * error and no body, so a caller has to call again until it gets neither.
 */
#include "framing.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

namespace {

// The value of Content-Length in a header (without its empty line), or
// nothing when it has none or a malformed one. Names are case-insensitive.
std::optional<size_t> content_length(std::string_view header) {
  // A repeated field overwrites the earlier value, so the last one counts; one line without a
  // colon voids the whole header.
  std::optional<size_t> length;
  while (!header.empty()) {
    size_t end = header.find("\r\n");
    std::string_view line = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string name(line.substr(0, colon));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name != "content-length") continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    size_t n = 0;
    // An unsigned from_chars takes no sign and reports overflow, and the end check refuses
    // trailing characters: "-5" and "12x" both make the header malformed.
    auto [end_of_number, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (error != std::errc() || end_of_number != value.data() + value.size() || value.empty())
      return std::nullopt;
    length = n;
  }
  return length;
}

}  // namespace

void FrameReader::feed(const char* data, size_t size) {
  // The rest of an oversized body never enters the buffer: with 100 bytes still to skip, a piece
  // of 130 adds only its last 30.
  if (skipping_) {
    size_t dropped = std::min(size, skipping_);
    skipping_ -= dropped;
    data += dropped;
    size -= dropped;
  }
  buffer_.append(data, size);
}

namespace {
constexpr std::string_view kLengthField = "content-length";
constexpr size_t kKeptRoom = size_t{1} << 20;
}  // namespace

size_t FrameReader::find_length_field(size_t from) const {
  // Only the buffer's side is lowered, so kLengthField must stay in lower case.
  auto same = [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; };
  if (from >= buffer_.size()) return std::string::npos;
  auto it = std::search(buffer_.begin() + static_cast<ptrdiff_t>(from), buffer_.end(), kLengthField.begin(),
                        kLengthField.end(), same);
  return it == buffer_.end() ? std::string::npos : static_cast<size_t>(it - buffer_.begin());
}

void FrameReader::skip_to_next_header() {
  // Starting one byte on guarantees progress; a search from start_ could find the same bad header
  // on each call.
  size_t next = find_length_field(start_ + 1);
  if (next == std::string::npos) {
    // The last bytes may begin a "Content-Length" that is still arriving.
    size_t keep = std::min(buffer_.size() - start_, kLengthField.size() - 1);
    // The field name has 14 bytes, so at most 13 can be an unfinished one: with start_ 0 and 9000
    // bytes buffered, reading goes on at 8987.
    next = std::max(start_ + 1, buffer_.size() - keep);
  }
  start_ = next;
}

std::optional<std::string> FrameReader::next(std::string& error) {
  error.clear();
  for (;;) {
    // Erasing waits until more than half the buffer is read, so fewer bytes are moved than
    // dropped, and many small messages don't each shift the rest.
    if (start_ > 0 && (start_ > buffer_.size() / 2 || start_ == buffer_.size())) {
      buffer_.erase(0, start_);
      start_ = 0;
      // The room a long message took is given back: a run's fork would
      // copy its page tables each time.
      if (buffer_.capacity() > kKeptRoom && buffer_.size() < buffer_.capacity() / 4) buffer_.shrink_to_fit();
    }
    if (in_body_) {
      if (buffer_.size() - start_ < body_) return std::nullopt;
      std::string body = buffer_.substr(start_, body_);
      start_ += body_;
      in_body_ = false;
      return body;
    }
    size_t end = buffer_.find("\r\n\r\n", start_);
    if (end == std::string::npos) {
      if (buffer_.size() - start_ <= kMaxHeader) return std::nullopt;
      error = "a header longer than 8192 bytes was dropped";
      skip_to_next_header();
      return std::nullopt;
    }
    std::string_view header(buffer_.data() + start_, end - start_);
    std::optional<size_t> length = content_length(header);
    if (!length) {
      // Bytes before a Content-Length are no header (what was left of a
      // body longer than it said): reading starts again there.
      size_t field = find_length_field(start_);
      // A field at start_ itself is the malformed header, not one after stray bytes, and moving
      // there would not advance. For "xyzContent-Length: 5", the field is at 3, so 3 bytes are
      // reported and the next call reads the header.
      if (field != std::string::npos && field < end && field > start_) {
        error = std::to_string(field - start_) + " bytes that were no header were dropped";
        start_ = field;
        return std::nullopt;
      }
      error = "a header without a valid Content-Length was dropped";
      skip_to_next_header();
      return std::nullopt;
    }
    start_ = end + 4;
    // What has arrived is passed over now and feed() drops the rest: of 70000000 bytes with 1000
    // here, 69999000 are left to skip.
    if (*length > kMaxBody) {
      size_t here = std::min(*length, buffer_.size() - start_);
      start_ += here;
      skipping_ = *length - here;
      error = "a message of " + std::to_string(*length) + " bytes, over the limit of " +
              std::to_string(kMaxBody) + ", was dropped";
      return std::nullopt;
    }
    body_ = *length;
    // The loop goes round to the body at once; a length of 0 gives an empty string, which is still
    // a message.
    in_body_ = true;
  }
}

std::string frame(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
