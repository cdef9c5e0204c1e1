// The read-execute loop and the command line both programs share.
#pragma once

enum class Loop {
  file,    // qrvm: ends quietly when the source is at its end between commands
  prompt,  // qrasm: prints ">>>" before each command word
};

#include <cstddef>
#include <cstdint>

#include "commands.h"

// Called after each top-level command that lets the run go on: where its
// word began, the word's length and the command (the playground pauses
// there).
using AfterCommand = void (*)(uint64_t offset, size_t length, Command command);

// Reads command words from the command stream and runs them until one
// stops the machine or fails; prints the status line and returns the
// process exit status (0 or -1). A failure is explained on standard error
// unless `explain` is false.
int read_execute(Loop kind, bool explain = true, AfterCommand after = nullptr);

struct CommandLine {
  bool help = false;
  bool version = false;
  bool trace = false;
  const char* file = nullptr;  // the first argument that is no option
};
// Options come before the file; "--" ends them. Everything after the file
// is ignored.
CommandLine parse_command_line(int argc, char** argv);

// Prints what --help or --version asks for on standard output; false
// when neither was given.
bool print_information(const CommandLine& line, Loop kind);
