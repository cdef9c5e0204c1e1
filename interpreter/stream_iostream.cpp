// The reader on plain iostreams: the standard extraction operators
// themselves. Kept as the baseline that bench/ measures the buffered reader
// against, and as its reference.
#include "stream.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

Stream::Stream() = default;
Stream::~Stream() = default;

void Stream::open(const char* path) {
  owned_ = std::make_unique<std::ifstream>(path);
  in_ = owned_.get();
}

void Stream::attach(int fd, size_t) {
  if (fd == 0) {
    in_ = &std::cin;
  } else {
    owned_ = std::make_unique<std::ifstream>("/dev/fd/" + std::to_string(fd));
    in_ = owned_.get();
  }
}

std::string Stream::rest() { return {std::istreambuf_iterator<char>(in_->rdbuf()), {}}; }

void Stream::assign(std::string_view text) {
  owned_ = std::make_unique<std::istringstream>(std::string(text));
  in_ = owned_.get();
}

std::string Stream::word() {
  std::string w;
  *in_ >> w;
  if (w.size() > kWordKeep) w.resize(kWordKeep);
  return w;
}

int32_t Stream::integer() {
  int32_t value = 0;
  *in_ >> value;
  return value;
}

float Stream::real() {
  float value = 0.0f;
  *in_ >> value;
  return value;
}

char Stream::character() {
  char value = 0;
  *in_ >> value;
  return value;
}

bool Stream::line(std::string& text, size_t limit) {
  text.clear();
  std::getline(*in_, text);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text.size() <= limit;
}

void Stream::skip_line() {
  std::string discarded;
  std::getline(*in_, discarded);
}
