// What both output implementations share: the program's name, the
// capture of printed text, what is done when standard output cannot be
// written, and the end of a program whose input cannot be read.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messages.h"
#include "output.h"

namespace {
const char* program_name = "qrvm";
}  // namespace

void set_program_name(const char* name) { program_name = name; }
const char* get_program_name() { return program_name; }

std::string* output_capture = nullptr;
void capture_output(std::string* into) { output_capture = into; }

void write_failed(int error) {
  // A reader that has gone away is no error worth a message.
  if (error != EPIPE) std::fprintf(stderr, "%s: write error: %s\n", program_name, std::strerror(error));
  std::_Exit(255);
}

void read_failed(const char* source, int error) {
  print_line(text_of(Message::invalid));
  print_line(text_of(Message::terminated));
  std::fprintf(stderr, "%s: cannot read %s: %s\n", program_name, source, std::strerror(error));
  std::_Exit(255);
}

void memory_failed() {
  flush_output();
  std::fprintf(stderr, "%s: out of memory\n", program_name);
  std::_Exit(255);
}
