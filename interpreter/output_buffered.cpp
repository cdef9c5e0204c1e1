// Output is gathered in a buffer and written with write(2) at each flush.
// The buffer is static: printing never allocates.
#include <unistd.h>

#include <cstring>
#include <string>

#include "output.h"

namespace output_buffer {
char pending[kSize];
size_t used = 0;
}  // namespace output_buffer

using output_buffer::kSize;
using output_buffer::pending;
using output_buffer::used;

namespace {

OutputSink sink = nullptr;
uint64_t handed_on = 0;  // bytes written or taken, for output_length

// Writes everything, waiting for standard output when it is non-blocking
// and full. What is pending for standard error goes first.
void write_all(const char* data, size_t size) {
  handed_on += size;
  if (sink) {
    sink(data, size);
    return;
  }
  flush_diagnostics();
  if (int error = write_fully(STDOUT_FILENO, data, size)) write_failed(error);
}

}  // namespace

void flush_output() {
  if (used == 0) {
    if (!sink) flush_diagnostics();
    return;
  }
  size_t size = used;
  used = 0;
  write_all(pending, size);
}

uint64_t output_length() { return handed_on + used; }

void flush_pending_output() {
  if (used) flush_output();
}

std::string take_output() {
  handed_on += used;
  std::string text(pending, used);
  used = 0;
  return text;
}

void output_buffer::print_through(std::string_view text) {
  if (output_capture) output_capture->add(text);
  if (text.empty()) return;
  if (used + text.size() > kSize) flush_output();
  if (text.size() > kSize) {
    write_all(text.data(), text.size());
    return;
  }
  std::memcpy(pending + used, text.data(), text.size());
  used += text.size();
}

void print_line(std::string_view text) {
  print(text);
  if (used == kSize) flush_output();
  pending[used++] = '\n';
  flush_output();
}

void set_output_sink(OutputSink new_sink) {
  flush_output();
  sink = new_sink;
}
