// Why a command failed, in plain words, from the command table: which
// operand, its value and what it must be.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commands.h"
#include "messages.h"

// `integers` and `words` are the operands the command read, as
// commands.h lists them (nullptr for a word that names no command). The
// caller puts the command's word before it.
[[gnu::cold]] std::string explain(Command c, std::string_view word, Message m, const int32_t* integers,
                                  const std::string* words);

// The command word nearest to `word`, within two edits (a swap of two
// neighbouring letters counting as one); empty when there is none.
[[gnu::cold]] std::string_view nearest_command(std::string_view word);

// Every byte from outside (program text, input, file names) reaches
// standard error through these: printable ASCII as it is, a quote and a
// backslash after a backslash, every other byte as \xHH. No control byte
// reaches the terminal.
std::string visible(std::string_view text);
void append_visible(std::string& out, std::string_view text);
// A name (of a file) as reports show it: visible, and in quotes when it is
// empty, had bytes to escape or begins or ends with a blank.
std::string quoted_name(std::string_view name);
