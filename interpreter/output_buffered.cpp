// Output is gathered in a buffer and written with write(2) at each flush.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "output.h"

namespace {

constexpr size_t kBuffer = 64 * 1024;

OutputSink sink = nullptr;
std::string pending;

void write_all(const char* data, size_t size) {
  if (sink) {
    sink(data, size);
    return;
  }
  while (size > 0) {
    ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      write_failed(errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

void flush_output() {
  if (pending.empty()) return;
  write_all(pending.data(), pending.size());
  pending.clear();
}

std::string take_output() {
  std::string text;
  text.swap(pending);
  return text;
}

void print(std::string_view text) {
  if (output_capture) output_capture->append(text);
  if (pending.size() + text.size() > kBuffer) flush_output();
  if (text.size() > kBuffer) {
    write_all(text.data(), text.size());
    return;
  }
  pending.append(text);
}

void print_line(std::string_view text) {
  print(text);
  pending += '\n';
  flush_output();
}

void set_output_sink(OutputSink new_sink) {
  flush_output();
  sink = new_sink;
}
