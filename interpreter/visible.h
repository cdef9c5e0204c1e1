// The visible text of bytes from outside (program text, input, file
// names), as standard error shows them. The bottom of the reports, with
// the writer of their text (writer.h): it depends on nothing.
#pragma once

#include <string>
#include <string_view>

#include "writer.h"

// Printable ASCII as it is, a quote and a backslash after a backslash,
// every other byte as \xHH: no control byte reaches the terminal.
void write_visible(Writer& out, std::string_view text);
std::string visible(std::string_view text);
void append_visible(std::string& out, std::string_view text);
// A character as the trace and the warnings show it: its byte visible, its
// code after it ("'A' (65)", "'\\x07' (7)").
void write_character(Writer& out, int code);
[[gnu::cold]] std::string character_shown(int code);
// A name (of a file) as reports show it: visible, and in quotes when it is
// empty, had bytes to escape or begins or ends with a blank.
[[gnu::cold]] std::string quoted_name(std::string_view name);
