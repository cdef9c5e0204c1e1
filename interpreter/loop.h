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
// process exit status (0 or -1), or kHalt (run.h) when an observer halted
// the run. A failure is explained on standard error unless `explain` is
// false.
int read_execute(Loop kind, bool explain = true, AfterCommand after = nullptr);

#include <string>
#include <vector>

struct CommandLine {
  bool help = false;
  bool version = false;
  bool trace = false;
  bool no_exec = false;
  bool format = false;  // qrvm: print the file formatted instead of running it
  bool lint = false;
  const char* file = nullptr;     // qrvm: the first argument that is no option
  const char* unknown = nullptr;  // qrvm: the first option that is none of these
  // What is not used: qrvm's options after the file, qrasm's operands and
  // the options it does not know.
  std::vector<const char*> ignored;
};
// Options come first; "--" ends them. For qrvm the first operand is the
// file, and what follows it is its own (ignored); qrasm takes no operand,
// and an argument it does not know changes nothing.
CommandLine parse_command_line(int argc, char** argv, Loop kind);

// What both programs do with their command line before they run: an
// unknown option of qrvm is refused with the usage text on standard error
// (status 2); --help and --version print what they ask for (status 0); otherwise
// what is ignored is named in a warning, the tracer is set and "exec" is
// turned off by --no-exec or by QRVM_NO_EXEC in the environment. Returns
// the exit status, or -1 when the program is to run.
int apply_command_line(const CommandLine& line, Loop kind);

// "qrvm [--trace] ... FILE": the programs' usage, naming every option that
// runs a program.
std::string usage_text(Loop kind);
