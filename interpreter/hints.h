// Hints and spelling: what a report adds for the usual first mistakes,
// and the command word nearest a mistyped one. Above the explanations.
#pragma once

#include <string>
#include <string_view>

#include "failure.h"

// The hints, one row each: X(name, text, for, check). `for` is word (a
// word that names no command; the hint replaces "did you mean") or
// command (a failing command); check(f, args) says whether the hint
// applies and fills in its text's {1}, {2}... The first row that applies
// wins. The guide's table "Written | Hint" follows these rows.
#define QRVM_HINTS(X)                                                                                        \
  X(comment, " (comments are written with \"nop\")", word, comment_mark)                                     \
  X(comparison, " ({1} is a comparison: it stands between two cells in an \"if\" or a \"while\")", word,     \
    comparison_word)                                                                                         \
  X(other_case, " (did you mean {1}? command words are lower case)", word, other_case)                       \
  X(leave, " ({1} ends with \"end\"{2})", word, leave_word)                                                  \
  X(help, " (the commands are {1}; the language guide tells more)", word, help_word)                         \
  X(other_language, " (did you mean {1}? {2})", word, other_language_word)                                   \
  X(blocks, " (there are no blocks: an \"if\" or a \"while\" runs the one command after its condition)",     \
    word, block_word)                                                                                        \
  X(jumps,                                                                                                   \
    " (there are no jumps or labels: the program runs from its first word to its last, and a \"while\" "     \
    "repeats one command)",                                                                                  \
    word, jump_word)                                                                                         \
  X(byte_order_mark,                                                                                         \
    " (it begins with a byte order mark, three bytes editors do not show: save the file as UTF-8 without "   \
    "BOM)",                                                                                                  \
    word, byte_order_mark)                                                                                   \
  X(sget_line,                                                                                               \
    " (the \"sget\" at {1} took the rest of its own line, which was empty: type the text on "                \
    "its line, \"sget {2} {3}\")",                                                                           \
    word, after_empty_sget)                                                                                  \
  X(sset_line,                                                                                               \
    " (the \"sset\" at {1} took the rest of its own line, which was empty: write the text on "               \
    "its line, \"sset {2} {3}\")",                                                                           \
    word, after_empty_sset)                                                                                  \
  X(comment_line,                                                                                            \
    " (the \"nop\" at {1} makes a comment of the rest of its own line only: begin every line "               \
    "of a comment with \"nop\")",                                                                            \
    word, after_comment_line)                                                                                \
  X(blank, " (a blank separates the cell from the text, and stays in it: \"sset {1} {2}\" stores \" {2}\")", \
    command, no_blank_after_cell)                                                                            \
  X(swapped, " (its cells look swapped: {1})", command, swapped_cells)                                       \
  X(character, " (a character is set by its code: \"set {1} {2} 2\" stores {3})", command,                   \
    character_literal)                                                                                       \
  X(text, " (text goes into a string cell first: \"sset 130 {1}\", then \"sput 130\" prints it)", command,   \
    text_for_number)                                                                                         \
  X(hexadecimal, " (numbers are written in decimal: 0{1} is {2})", command, hexadecimal_number)              \
  X(fraction, " (\"set\" takes whole numbers only: a fraction comes from \"divide\", or from \"get\")",      \
    command, fraction_in_set)                                                                                \
  X(groups,                                                                                                  \
    " (each pass reads a group of operands of its own: write a group for every pass the loop makes)",        \
    command, groups_ran_out)

// The first hint that applies to the failure, or "".
[[gnu::cold]] std::string hint_for(const Failure& f);

// The command word nearest to `word`, within two edits (a swap of two
// neighbouring letters counting as one); empty when there is none.
[[gnu::cold]] std::string_view nearest_command(std::string_view word);
