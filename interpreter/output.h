// Standard output. Every line the machine prints is flushed as it ends;
// anything else (the prompt) waits until the program is about to wait for
// input, or is flushed explicitly.
//
// A write that fails ends the program: one line on standard error naming
// the cause, exit status -1. A closed pipe ends it quietly.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// Prints the text; the line break of a finished line flushes it.
void print(std::string_view text);
// Prints the text and a line break, then flushes.
void print_line(std::string_view text);
void flush_output();
// How many bytes have been printed since the process began, written or
// still pending (a recorder of steps keeps it).
uint64_t output_length();
// Writes what print left without a line break (the prompt), if anything:
// a line for standard error made after it stands after it.
void flush_pending_output();
// Takes the output still pending instead of writing it: the line editor
// shows it as its prompt.
std::string take_output();

// The name in messages on standard error ("qrvm", "qrasm").
void set_program_name(const char* name);
const char* get_program_name();

// What a command printed, for the tracer: the first kFirstBytes bytes of it
// (without the line breaks print_line adds) and how many there were. It
// never allocates: a traced run needs no more memory than an untraced one.
struct Captured {
  static constexpr size_t kFirstBytes = 40;
  char kept[kFirstBytes];
  size_t size = 0;
  void add(std::string_view text) {
    if (size < kFirstBytes) std::memcpy(kept + size, text.data(), std::min(text.size(), kFirstBytes - size));
    size += text.size();
  }
  std::string_view shown() const { return {kept, std::min(size, kFirstBytes)}; }
};
// While set, the text of every print is also added to *into.
void capture_output(Captured* into);
extern Captured* output_capture;
// Standard error, for people: trace lines and reports are gathered and
// written in blocks. Whatever is pending is written before standard output
// is, before input is awaited and before the program ends, so that on a
// shared terminal each line stands where it was made. A write that fails
// ends the program as a failure, as for standard output.
void diagnose(std::string_view text);
void flush_diagnostics();
// Writes everything to a descriptor, waiting for it when it is
// non-blocking and full; returns 0 or the errno of the write that failed.
int write_fully(int fd, const char* data, size_t size);
// Writes straight to standard error, with SIGPIPE ignored for the write:
// 0, or the errno of the write that failed.
int write_to_stderr(const char* data, size_t size);
// How many writes to standard error were made: one who keeps it in a file
// (the language server) asks the file's size again only after one.
uint64_t stderr_writes();
// Where flushed diagnostics go instead of standard error (the fuzzers, a
// host that shows them itself); nullptr restores standard error.
using OutputSink = void (*)(const char* data, size_t size);
void set_diagnostics_sink(OutputSink sink);
// Where warnings go, a line at a time: standard error unless set (the
// playground keeps them for its page). A warning comes while the program
// runs: standard error that cannot be written (a pipe nobody reads) does
// not end it.
using WarningSink = void (*)(std::string_view line);
void set_warning_sink(WarningSink sink);
// Gives a whole warning line there.
void give_warning(const std::string& line);
// Reports a failed write of standard output and ends the program.
[[noreturn]] void write_failed(int error);
// Reports a failed read of the source or of console input (named by
// `source`) and ends the program as a failure.
[[noreturn]] void read_failed(const char* source, int error);
// Reports that the file being read (named by `source`) ended at `offset`,
// before the `size` bytes it had when it was opened: it was cut short
// while the program ran. Ends the program as a failure.
[[noreturn]] void input_cut_short(const char* source, uint64_t offset, uint64_t size);
// Reports that memory ran out and ends the program as a failure.
[[noreturn]] void memory_failed();

// Where flushed output goes instead of standard output (tests, fuzzing);
// nullptr restores standard output.
void set_output_sink(OutputSink sink);

// How this build prints: inline into a buffer, or out of line.
#include "output_inline.h"
