// Standard output. Every line the machine prints is flushed as it ends;
// anything else (the prompt) waits until the program is about to wait for
// input, or is flushed explicitly.
//
// A write that fails ends the program: one line on standard error naming
// the cause, exit status -1. A closed pipe ends it quietly.
#pragma once

#include <cstddef>
#include <string_view>

void print(std::string_view text);
// Prints the text and a line break, then flushes.
void print_line(std::string_view text);
void flush_output();

// The name in write-error messages ("qrvm", "qrasm").
void set_program_name(const char* name);
// Reports a failed write of standard output and ends the program.
[[noreturn]] void write_failed(int error);

// Where flushed output goes instead of standard output (tests, fuzzing);
// nullptr restores standard output.
using OutputSink = void (*)(const char* data, size_t size);
void set_output_sink(OutputSink sink);
