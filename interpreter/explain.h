// The texts reports are made of, and the explanations of a failure from
// its record: the sentences, the words and numbers they name (taken from
// the command table and the banks), and what each message or cause says
// of the operands. Above the failure record and the places; the hints,
// the console input's notes, the report and the tracer are made of these.
//
// The reports' functions are [[gnu::cold]]: they run once a run has
// failed, and marked so they take nothing of the optimizer's room for the
// commands (unmarked, splitting these files moved the instruction counts
// of bench/'s rows by up to 1.7 %). Those the tracer calls for its lines
// (the comparison, the visible text, the place) are not, and write into
// the line's Writer (writer.h): the report's strings are made by the same
// functions.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "commands.h"
#include "failure.h"
#include "stream.h"
#include "writer.h"

// Every sentence a report is made of, but a cause's and a hint's (those
// are in their rows: QRVM_CAUSES in failure.h, QRVM_HINTS in hints.h);
// {1}, {2}... stand for what the report fills in.
#define QRVM_TEXTS(X)                                                                                       \
  X(cell_outside, "{1} {2} is outside {3}")                                                                 \
  X(is_a_string_cell, " ({1} is a string cell)")                                                            \
  X(is_a_numeric_cell, " ({1} is a numeric cell)")                                                          \
  X(the_string_cells, ", the string cells")                                                                 \
  X(no_such_type, "{1} {2} is not {3}")                                                                     \
  X(not_a_comparison, "{1} is not a comparison ({2})")                                                      \
  X(zero_divisor, "the {1}, {2}, holds 0")                                                                  \
  X(one_bank_only, "it works on the {1} bank: ")                                                            \
  X(other_bank_holds, " ({1} holds {2})")                                                                   \
  X(too_deep, "more than {1} control commands inside one another")                                          \
  X(stack_limit, " (the stack limit leaves room for no more; raise it with ulimit -s)")                     \
  X(no_word, "no command word can be read here")                                                            \
  X(taken_as_operand,                                                                                       \
    "{1} is a command word, but the \"{2}\" at {3} took it as its {4}, which reads as 0: no command word "  \
    "can be read after that")                                                                               \
  X(not_a_command, "{1} is not a command")                                                                  \
  X(did_you_mean, " (did you mean {1}?)")                                                                   \
  X(number_for_command,                                                                                     \
    "{1} is a number where a command word should be: the commands before it took fewer operands than were " \
    "written")                                                                                              \
  X(number_after_while,                                                                                     \
    "{1} is a number where a command word should be: the \"while\" at {2} ran {3}{4}; this is where pass "  \
    "{5}'s operands would have begun")                                                                      \
  X(number_after_if,                                                                                        \
    "{1} is a number where a command word should be: the \"if\" at {2} did not hold{3}, so its {4} was "    \
    "skipped with its {5} only")                                                                            \
  X(comparison_false, ": {1} is false")                                                                     \
  X(comparison_false_aside, " ({1} is false)")                                                              \
  X(compared, "{1} ({2}) {3} {4} ({5})")                                                                    \
  X(not_a_program, "{1} is not a command: this does not look like a program")                               \
  X(is_empty, "{1} is empty")                                                                               \
  X(ends_without_end, "{1} ends without \"end\"")                                                           \
  X(ends_in_control, "{1} ends without \"end\": the \"{2}\" at {3} has no {4}")                             \
  X(ends_in_loop, "{1} ends without \"end\" after {2} of the \"while\" at {3}")                             \
  X(missing, "its {1} is missing: {2} ends after {3}")                                                      \
  X(missing_in_pass, "its {1} is missing: {2} ends in pass {3} of the \"while\" at {4}")                    \
  X(unreadable, "its {1}, {2}, is {3} (it reads as {4})")                                                   \
  X(and_after_it, ", and every operand after it reads as 0")                                                \
  X(no_more_numbers, "pass {1} of the \"while\" at {2} found no more numbers: {3} is not a number")         \
  X(met_in_pass, "pass {1} of the \"while\" at {2} met {3} where its {4} should be (it reads as {5})")      \
  X(read_at, ", read at {1}")                                                                               \
  X(read_on_the_next_line, ", read at {1}: it is the first number of the next line")                        \
  X(in_if, ", the command of the \"if\" at {1}")                                                            \
  X(in_while, ", the body of the \"while\" at {1}")                                                         \
  X(in_pass, ", pass {1} of the \"while\" at {2}")                                                          \
  X(note_stopped, "note: reading stopped at {1}, which is {2}: every operand after it reads as 0")          \
  X(note_get_stopped,                                                                                       \
    "note: the \"get\" at {1} met {2}, which is {3}: it stored {4}, and reading stopped there")             \
  X(console_met, "{1}: {2} is {3}")                                                                         \
  X(console_ended, "standard input ended after {1}")                                                        \
  X(console_note, "note: {1}: the \"{2}\" at {3} stored {4}, and every \"get\" after it stores 0")          \
  X(console_warning, "warning: {1}; every later \"get\" stores 0")                                          \
  X(trace_console, " ({1})")                                                                                \
  X(trace_stopped, " (reading stopped at {1}: {2} is {3})")                                                 \
  X(trace_ended, " ({1} ends at {2})")                                                                      \
  X(still_waiting, "; the \"{1}\" at {2} was still waiting for it")

enum class Text : uint8_t {
#define QRVM_TEXT_ID(id, text) id,
  QRVM_TEXTS(QRVM_TEXT_ID)
#undef QRVM_TEXT_ID
};

// The text with {N} replaced by the N-th argument.
std::string say(std::string_view text, std::initializer_list<std::string> args);
std::string say(Text t, std::initializer_list<std::string> args);

// "program: PLACE TEXT\n", a line of a report or a warning.
[[gnu::cold]] std::string report_line(const std::string& place, const std::string& text);
[[gnu::cold]] std::string program();

// Words and numbers as the reports quote them.
[[gnu::cold]] std::string quoted(std::string_view text);
[[gnu::cold]] std::string quoted_cut(
    std::string_view text);  // up to kFailedText bytes, "..." after a longer one
[[gnu::cold]] std::string counted(uint64_t n, const char* one, const char* many);
[[gnu::cold]] std::string type_codes();        // "1 (integer), 2 (character) or 3 (float)"
[[gnu::cold]] std::string comparison_words();  // "equ, grt, les, neq"
[[gnu::cold]] std::string range_of(Kind kind);
[[gnu::cold]] std::string noun_of(const Operand& o);  // "cell", "destination cell", "size cell"
std::string cell_of_bank(int type, int address);
std::string value_of(int type, int a);
// A comparison of two cells with their values now, for the tracer and
// the reports: "integer cell 0 (1) les integer cell 4 (0)". The type code
// and the cells must be valid.
std::string comparison_shown(int type, int a, std::string_view cmp, int b);
// comparison_shown(), written (the tracer's line for each pass).
void write_comparison_shown(Writer& out, int type, int a, std::string_view cmp, int b);

// Places, as the explanations name them.
[[gnu::cold]] bool at_the_prompt();
[[gnu::cold]] const char* what_runs();               // "the program", "the input"
[[gnu::cold]] std::string full_at(uint64_t offset);  // "FILE:3:5" (or "line 3:5")
[[gnu::cold]] std::string at(uint64_t offset);       // "3:5" (or "line 3:5")
[[gnu::cold]] uint64_t line_of(uint64_t offset);

// What a failed read met: "not an integer", "out of the float range"...,
// for a read of the bank of `type`, or of a number of the program text.
[[gnu::cold]] std::string what_it_is(Stream::Failed why, int type);
[[gnu::cold]] std::string what_it_is(Stream::Failed why);
[[gnu::cold]] bool is_number(std::string_view w);
[[gnu::cold]] bool is_text(std::string_view w);  // no control byte
inline bool space(char c) { return stream_detail::is_space(c); }
// The bytes of the command stream before `end`, as many as the reader
// still has (up to 4 KiB); `from` is the offset of the first.
[[gnu::cold]] bool bytes_before(uint64_t end, std::string& out, uint64_t& from);

// The operands a command reads with its integer and word reads, in
// reading order: the operand's index in the table, and its value's index.
struct Read {
  int operand;
  int value;  // in integers or words
  bool integer;
};
struct Reads {
  Read at[kMaxOperands];
  int count = 0;
};
[[gnu::cold]] Reads reads_of(Command c);

// What a failure says of its operands, or its cause of itself.
struct Explained {
  std::string text;
  int operand = -1;  // the operand it names, in the table; -1 for none
};
[[gnu::cold]] Explained explain(const Failure& f);
