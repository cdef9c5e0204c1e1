// What both output implementations do when standard output cannot be
// written.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "output.h"

namespace {
const char* program_name = "qrvm";
}  // namespace

void set_program_name(const char* name) { program_name = name; }

void write_failed(int error) {
  // A reader that has gone away is no error worth a message.
  if (error != EPIPE) std::fprintf(stderr, "%s: write error: %s\n", program_name, std::strerror(error));
  std::_Exit(255);
}
