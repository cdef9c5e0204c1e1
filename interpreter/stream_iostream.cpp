// The reader on plain iostreams: the standard extraction operators
// themselves. Kept as the baseline that bench/ measures the buffered reader
// against, and as its reference.
#include "stream.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <sstream>

Stream::Stream() = default;
Stream::~Stream() = default;

int Stream::open(const char* path) {
  struct stat st;
  bool directory = ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
  errno = 0;
  owned_ = std::make_unique<std::ifstream>(directory ? "" : path);
  in_ = owned_.get();
  if (*in_) return 0;
  return directory ? EISDIR : errno ? errno : ENOENT;
}

void Stream::attach(int fd, size_t) {
  if (fd == 0) {
    in_ = &std::cin;
  } else {
    owned_ = std::make_unique<std::ifstream>("/dev/fd/" + std::to_string(fd));
    in_ = owned_.get();
  }
}

void Stream::assign(std::string_view text) {
  owned_ = std::make_unique<std::istringstream>(std::string(text));
  in_ = owned_.get();
}

std::string_view Stream::word() {
  word_.clear();
  *in_ >> word_;
  if (word_.size() > kWordKeep) word_.resize(kWordKeep);
  return word_;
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

void Stream::skip_shebang() {
  int first = in_->peek();
  // Looking ahead into an empty file must not count as having read its end.
  if (first == std::char_traits<char>::eof() && !in_->fail()) in_->clear();
  if (first != '#') return;
  in_->get();
  if (in_->peek() == '!')
    skip_line();
  else
    in_->unget();
}

// This reader keeps no places: reports name no line.
Stream::Failed Stream::failed_by() const {
  if (!in_->fail()) return Failed::no;
  return in_->eof() ? Failed::ended : Failed::not_a_number;
}
uint64_t Stream::failed_offset() const { return 0; }
const std::string& Stream::failed_text() {
  static const std::string none;
  return none;
}
uint64_t Stream::failed_reads() const { return 0; }
uint64_t Stream::oldest_kept() const { return UINT64_MAX; }
uint64_t Stream::ended_after() const { return 0; }
bool Stream::bytes(uint64_t, size_t, std::string& out) const {
  out.clear();
  return false;
}
Stream::Position Stream::locate(uint64_t) { return {}; }
bool Stream::changed() { return false; }
