// What both output implementations share: the program's name, the
// capture of printed text, standard error's buffer, what is done when an
// output cannot be written, and the end of a program whose input cannot be
// read.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messages.h"
#include "output.h"
#include "visible.h"

namespace {

const char* program_name = "qrvm";

// Lines for standard error, not yet written. Static: a report or a trace
// line never needs memory to reach standard error.
char diagnostics[64 * 1024];
size_t diagnostics_used = 0;
OutputSink diagnostics_sink = nullptr;

}  // namespace

int write_fully(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
      pollfd ready{fd, POLLOUT, 0};
      ::poll(&ready, 1, -1);
      continue;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

namespace {

// Standard error written with SIGPIPE ignored: a reader that has gone
// away is an EPIPE, so that the program still ends as it must (its output
// written, its status its own) instead of being killed mid-report.
uint64_t stderr_write_count = 0;

int write_stderr_fully(const char* data, size_t size) {
  ++stderr_write_count;
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &saved);
  int error = write_fully(STDERR_FILENO, data, size);
  sigaction(SIGPIPE, &saved, nullptr);
  return error;
}

// Standard error cannot be written: what was printed is still written to
// standard output, then the program ends as a failure. The message is
// tried all the same (standard error may have failed for one write only).
[[noreturn]] void diagnostics_failed(int error) {
  flush_output();
  if (error != EPIPE) {
    char line[256];
    int n = std::snprintf(line, sizeof line, "%s: write error on standard error: %s\n", program_name,
                          std::strerror(error));
    if (n > 0) write_stderr_fully(line, std::min(static_cast<size_t>(n), sizeof line - 1));
  }
  std::_Exit(255);
}

// One line for standard error, written at once.
void say(const char* text, size_t size) {
  diagnose({text, size});
  flush_diagnostics();
}

}  // namespace

int write_to_stderr(const char* data, size_t size) { return write_stderr_fully(data, size); }
uint64_t stderr_writes() { return stderr_write_count; }

namespace {
WarningSink warning_sink = nullptr;
}  // namespace

void set_warning_sink(WarningSink sink) { warning_sink = sink; }

void give_warning(const std::string& line) {
  if (warning_sink)
    warning_sink(line);
  else
    write_to_stderr(line.data(), line.size());
}

void set_program_name(const char* name) { program_name = name; }
const char* get_program_name() { return program_name; }

Captured* output_capture = nullptr;
void capture_output(Captured* into) { output_capture = into; }

void set_diagnostics_sink(OutputSink sink) {
  flush_diagnostics();
  diagnostics_sink = sink;
}

void diagnose(std::string_view text) {
  flush_pending_output();  // the prompt before it
  if (text.size() > sizeof diagnostics - diagnostics_used) flush_diagnostics();
  if (text.size() > sizeof diagnostics && diagnostics_sink) return diagnostics_sink(text.data(), text.size());
  if (text.size() > sizeof diagnostics) {
    if (int error = write_stderr_fully(text.data(), text.size())) diagnostics_failed(error);
    return;
  }
  std::memcpy(diagnostics + diagnostics_used, text.data(), text.size());
  diagnostics_used += text.size();
}

void flush_diagnostics() {
  if (diagnostics_used == 0) return;
  size_t size = diagnostics_used;
  diagnostics_used = 0;
  if (diagnostics_sink) return diagnostics_sink(diagnostics, size);
  if (int error = write_stderr_fully(diagnostics, size)) diagnostics_failed(error);
}

void write_failed(int error) {
  // A reader that has gone away is no error worth a message.
  if (error != EPIPE) {
    char line[256];
    int n = std::snprintf(line, sizeof line, "%s: write error: %s\n", program_name, std::strerror(error));
    if (n > 0) say(line, std::min(static_cast<size_t>(n), sizeof line - 1));
  }
  flush_diagnostics();
  std::_Exit(255);
}

void read_failed(const char* source, int error) {
  print_line(text_of(Message::invalid));
  print_line(text_of(Message::terminated));
  std::string line =
      std::string(program_name) + ": cannot read " + quoted_name(source) + ": " + std::strerror(error) + "\n";
  say(line.data(), line.size());
  std::_Exit(255);
}

void input_cut_short(const char* source, uint64_t offset, uint64_t size) {
  print_line(text_of(Message::invalid));
  print_line(text_of(Message::terminated));
  std::string line = std::string(program_name) + ": " + quoted_name(source) + ": at offset " +
                     std::to_string(offset) +
                     " (the file changed while it ran): it ends here now, cut short from " +
                     std::to_string(size) + " bytes; the rest was not run\n";
  say(line.data(), line.size());
  std::_Exit(255);
}

void memory_failed() {
  flush_output();
  char line[64];
  int n = std::snprintf(line, sizeof line, "%s: out of memory\n", program_name);
  if (n > 0) say(line, std::min(static_cast<size_t>(n), sizeof line - 1));
  std::_Exit(255);
}
