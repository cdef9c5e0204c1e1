// Runs a program as a child process on pipes: feeds its standard input,
// collects its standard output and standard error, and reports how it
// ended. Shared by the end-to-end runner and the limit tests.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal number
  long max_rss_kib = 0;
  bool timed_out = false;
};

struct Launch {
  std::vector<std::string> argv;
  std::string input;  // standard input, unless `produce` is set
  // Fills a buffer with more standard input; returns 0 at its end.
  std::function<size_t(char*, size_t)> produce;
  std::string stdout_path;        // a file for standard output instead of a pipe
  size_t close_stdout_after = 0;  // close the pipe after this many bytes (0: never)
  long stack_kib = 0;             // a smaller stack for the child (0: inherit)
  int timeout_seconds = 60;
};

Outcome launch(const Launch& how);

// Bytes shown readably: escapes for control bytes.
std::string visible(const std::string& bytes);

// What both programs print first: the banner's three lines.
std::string banner_output();
