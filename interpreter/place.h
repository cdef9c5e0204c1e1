// Where a byte of the command stream is, as reports name it:
// "FILE:LINE:COLUMN:" for a source file and "line N:" at the prompt. The
// stream finds the line and column (Stream::locate, from its index of line
// starts); this turns them into text. Above it only the visible text of
// outside bytes (visible.h) and the machine's streams.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

#include "writer.h"

// Appends n in decimal, as places are written (the language server's
// tokens); one digit pushed as it is.
inline void append_number(std::string& s, uint64_t n) {
  if (n < 10) return s.push_back(static_cast<char>('0' + n));
  char digits[24];
  s.append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits));
}

// The source file's name; nullptr (the default) for the prompt.
[[gnu::cold]] void set_source_name(const char* name);

// The place of an offset of the command stream, with its colon.
[[gnu::cold]] std::string place_of(uint64_t offset);
// Writes the place without its colon ("FILE:3:5", "line 3:5"); nothing
// when it is not known.
void write_place(Writer& out, uint64_t offset);

// The place of an offset after a first one: "3:5" (the line and column
// alone), "line 3:5" at the prompt, "?" when it cannot be told.
[[gnu::cold]] std::string short_place_of(uint64_t offset);
// short_place_of(), written (the tracer's, for each pass of a loop).
void write_short_place(Writer& out, uint64_t offset);
// "FILE:LINE" or "line N" at the prompt, without the column or a colon.
[[gnu::cold]] std::string line_place_of(uint64_t offset);
// The source file's name as reports show it; "" at the prompt.
[[gnu::cold]] std::string source_shown();
