#include "machine.h"

#include <cstdlib>

#include "output.h"

int32_t memi[kCells];
signed char memc[kCells];
float memf[kCells];
std::string mems[kCells];

int nesting_limit = kMaxNesting;

Stream* command_stream = nullptr;
Stream* console_input = nullptr;

int (*host_system)(const char*) = [](const char* line) { return std::system(line); };

void bind_streams(Stream& commands, Stream& console) {
  command_stream = &commands;
  console_input = &console;
}

Stream& standard_input() {
  struct StandardInput : Stream {
    StandardInput() { attach(0); }
  };
  static StandardInput in;
  return in;
}

void reset_machine() {
  for (int i = 0; i < kCells; ++i) {
    memi[i] = 0;
    memc[i] = 0;
    memf[i] = 0.0f;
    mems[i].clear();
    mems[i].shrink_to_fit();
  }
}

void print_banner() {
  for (const char* line : kBanner) print_line(line);
}
