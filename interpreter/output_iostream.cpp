// Output through std::cout, flushed at the end of every line.
#include <cerrno>
#include <iostream>

#include "output.h"

namespace {

OutputSink sink = nullptr;
uint64_t printed = 0;  // for output_length

void check() {
  if (!std::cout) write_failed(errno);
}

}  // namespace

uint64_t output_length() { return printed; }

void print(std::string_view text) {
  printed += text.size();
  if (output_capture) output_capture->add(text);
  if (sink) {
    sink(text.data(), text.size());
    return;
  }
  flush_diagnostics();
  std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
  check();
}

void print_line(std::string_view text) {
  print(text);
  ++printed;
  if (sink) {
    sink("\n", 1);
    return;
  }
  std::cout << '\n' << std::flush;
  check();
}

void flush_output() {
  if (sink) return;
  flush_diagnostics();
  std::cout.flush();
  check();
}

void flush_pending_output() {
  if (sink || !std::cout) return;  // a failed write has been reported
  std::cout.flush();
  check();
}

// std::cout keeps what it holds: nothing is left to take once it is flushed.
std::string take_output() {
  flush_output();
  return {};
}

void set_output_sink(OutputSink new_sink) { sink = new_sink; }
