// The files a program comes with, as the language server and the debug
// adapter read them: the program or its console input read whole up to a
// bound, and the input's name beside the program.
#pragma once

#include <cstddef>
#include <string>

// The file's bytes, at most `limit` of them (`cut` says there were more: a
// file in /proc may have no end); false, with `error` saying why, when it
// cannot be read as a regular file (a FIFO or a device named like the
// input would block the reader or never end).
bool read_bounded(const std::string& path, size_t limit, std::string& text, bool& cut,
                  std::string* error = nullptr);

// The console input's file beside a program: its name with ".in" for
// ".qa" ("" for no name).
std::string input_path_of(const std::string& path);
