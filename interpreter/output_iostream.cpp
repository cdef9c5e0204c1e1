// Output through std::cout, flushed at the end of every line.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "output.h"

namespace {

const char* program_name = "qrvm";
OutputSink sink = nullptr;

void check() {
  if (std::cout) return;
  if (errno != EPIPE) std::fprintf(stderr, "%s: write error: %s\n", program_name, std::strerror(errno));
  std::_Exit(255);
}

}  // namespace

void print(std::string_view text) {
  if (sink) {
    sink(text.data(), text.size());
    return;
  }
  std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
  check();
}

void print_line(std::string_view text) {
  print(text);
  if (sink) {
    sink("\n", 1);
    return;
  }
  std::cout << '\n' << std::flush;
  check();
}

void flush_output() {
  if (sink) return;
  std::cout.flush();
  check();
}

void set_program_name(const char* name) { program_name = name; }
void set_output_sink(OutputSink new_sink) { sink = new_sink; }
