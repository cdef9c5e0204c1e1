// The machine: its four banks (banks.h), the streams commands read from,
// and the host's command processor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "banks.h"
#include "commands.h"
#include "stream.h"
#include "version.h"

// Whether an integer operand's value is one its kind admits: an address
// of its bank, a type code. Any value is a value.
constexpr bool admits(Kind kind, int32_t v) {
  switch (kind) {
    case Kind::numeric_cell: return v >= 0 && v < kCells;
    case Kind::string_cell: return v >= kCells && v < 2 * kCells;
    case Kind::type_code: return is_type_code(v);
    default: return true;
  }
}

// No string cell ever holds more than this many bytes.
#ifndef QRVM_MAX_STRING
#define QRVM_MAX_STRING 2147483647
#endif
constexpr size_t kMaxString = QRVM_MAX_STRING;

// At most this many control commands, each the controlled command of the
// one before, are active or being skipped at once.
constexpr int kMaxNesting = 1000;
// The limit in force: kMaxNesting, or lower where the stack cannot hold
// that many levels (prepare_process).
extern int nesting_limit;

// The command stream (command words and operands) and console input (the
// values of "get" and "sget"); in qrasm they are one stream.
extern Stream* command_stream;
extern Stream* console_input;
void bind_streams(Stream& commands, Stream& console);

// What a read from the command stream is for, at qrasm's prompt: its loop
// and the commands that read console input say so, and the line editor
// shows its prompts and offers its completions accordingly.
enum class Awaiting : uint8_t { command_word, operands, console_input };
extern Awaiting awaiting;

// Standard input, as a stream.
Stream& standard_input();

// Runs a command line on the host. Defined apart from the interpreter:
// the programs link host_system.cpp (std::system itself), the tests and
// the fuzzer their own.
int host_system(const char* command_line);
// Whether "exec" runs its command: when it is off (programs one did not
// write: --no-exec, the playground, a language server), "exec" runs
// nothing, stores -1 in its status cell and says so once on standard error.
void set_exec_allowed(bool allowed);
bool exec_allowed();

// The environment variables that stand for options (QRVM_LINT, QRVM_NO_EXEC)
// are switched on by any value but these; the help and the manual pages
// say it in these words.
inline constexpr const char* kSwitchedOn = "set to anything but the empty string or 0";
bool switched_on(const char* variable);

// What both programs do first, before they print or open anything: make
// sure descriptors 0, 1 and 2 are open (on /dev/null where one is closed),
// so that the source can never become console input or output; turn an
// out-of-memory exception that escapes into a message and status -1;
// fit the nesting limit to the stack (argv: main's, where the arguments lie).
void prepare_process(char** argv);
// Fits the nesting limit again, to the stack left below the caller: for a
// run that begins deeper than main (the language server's child).
void fit_nesting_here();
// prepare_process keeps some memory aside for the report of a failure:
// memory may have run out when one is made. Given back here, when a
// command fails.
void release_memory_reserve();

// Every numeric cell zero, every string cell empty, as at start-up
// (reset_machine, in run.h, forgets the failures too).
void reset_banks();

constexpr const char* kVersion = QRVM_VERSION;
// The three lines both programs print at start-up.
constexpr const char* kBanner[3] = {
    "Quorine Assembly on QrVM v" QRVM_VERSION " Release 2",
    "Written by the QrVM developers",
    "Copyright (c) 2026 the QrVM developers, under the MIT License",
};
void print_banner();
