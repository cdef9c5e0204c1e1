// The words of a program as the command table reads them, without running
// it: what each word would be to a run that reached it. The formatter lays
// the text out by it; the language server colours and completes the text a
// run did not reach with it.
//
// Two things only a run can know are guessed: how many pass groups a
// "while" makes (the groups that follow it with the shape of its body's
// operands), and whether an "if" holds (its command is read either way, as
// a false "if" consumes it).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "commands.h"

struct ScannedWord {
  enum class Role : uint8_t {
    command,     // a command word
    number,      // an integer operand
    comparison,  // the comparison word of a condition
    comment,     // the text of a "nop", to the end of its line
    text,        // the text of an "sset", to the end of its line
    stray,       // a word where a command word should stand that names none
  };
  // Where the word stands in the program's layout.
  enum class Place : uint8_t {
    inside,     // within a command: an operand, or the command a control runs
    statement,  // the word of a command at the top
    group,      // the first word of a pass group of a "while"
  };
  uint64_t offset = 0;
  uint64_t length = 0;
  Role role = Role::command;
  Place place = Place::inside;
  Command command = Command::none;  // the command it belongs to
  int operand = -1;                 // its operand in the table; -1 for the command word
  int depth = 0;                    // the "while"s whose pass groups hold it
  bool fits = true;                 // what the operand must look like: digits for a number
};

// The words from `from` on, in the order of the text, read as commands at
// the top from there.
std::vector<ScannedWord> scan(std::string_view text, uint64_t from = 0);

// The bytes a run's integer read takes at `offset` (after its blanks): a
// sign and digits; 0 when no digit follows.
uint64_t integer_length(std::string_view text, uint64_t offset);
