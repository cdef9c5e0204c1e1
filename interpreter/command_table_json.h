// The command table as JSON, for the programs and pages that are not
// written in C++ (the playground, the web tests, the terminal test).
#pragma once

#include <string>

// Appends the members "commands" (each command's word, effect and
// operands with their kind, name and whether written) and "comparisons"
// (the comparison words), without the braces around them, so that a
// caller can put them in an object of its own.
void append_command_table_json(std::string& out);
