// qrvm: runs the Quorine Assembly program in the file named by its first
// argument, with standard input as console input.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "format.h"
#include "lint.h"
#include "loop.h"
#include "machine.h"
#include "messages.h"
#include "output.h"
#include "place.h"
#include "visible.h"

static Stream fin;

namespace {

// The whole file, or the reason it cannot be read (errno).
int read_whole(const char* path, std::string& text) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return EISDIR;
  }
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return error;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return 0;
}

// qrvm --format FILE: the program formatted on standard output; nothing
// runs and no banner is printed. Status 1 when the file cannot be read or
// the text cannot be written, 2 without a file.
int print_formatted(const char* path, bool stdout_open) {
  if (!stdout_open) {
    diagnose("qrvm: standard output is closed: the formatted program would be lost\n");
    flush_diagnostics();
    return 1;
  }
  if (!path) {
    diagnose("qrvm: --format needs a file (usage: qrvm --format FILE)\n");
    flush_diagnostics();
    return 2;
  }
  std::string text;
  if (int error = read_whole(path, text)) {
    diagnose("qrvm: cannot read " + quoted_name(path) + ": " + std::strerror(error) + "\n");
    flush_diagnostics();
    return 1;
  }
  std::string formatted = format_program(text);
  signal(SIGPIPE, SIG_IGN);  // a reader that went away is an error (EPIPE), not a signal
  if (int error = write_fully(STDOUT_FILENO, formatted.data(), formatted.size())) {
    diagnose(std::string("qrvm: cannot write the formatted program: ") + std::strerror(error) + "\n");
    flush_diagnostics();
    return 1;
  }
  return 0;
}

// Whether the file named is the pipe (or socket) standard input reads, as
// /dev/stdin is under "cat prog.qa | qrvm /dev/stdin": the program's
// reader then takes what "get" and "sget" would read. A regular file opened
// twice is read twice, each from its start, so it is left as it is.
bool is_standard_input(const char* path) {
  struct stat named, input;
  return ::stat(path, &named) == 0 && ::fstat(STDIN_FILENO, &input) == 0 && !S_ISREG(input.st_mode) &&
         !::isatty(STDIN_FILENO) && named.st_dev == input.st_dev && named.st_ino == input.st_ino;
}

// The console input of a program read from standard input: empty, so that
// no read of it takes the program's own bytes.
Stream& no_console_input() {
  struct Empty : Stream {
    Empty() { assign(""); }
  };
  static Empty none;
  return none;
}

bool console_was_read() { return no_console_input().eof() || no_console_input().failed(); }

}  // namespace

int main(int argc, char** argv) {
  bool stdout_open = fcntl(STDOUT_FILENO, F_GETFD) != -1;  // before a closed one is filled in
  prepare_process(argv);
  set_program_name("qrvm");
  CommandLine line = parse_command_line(argc, argv, Loop::file);
  if (int status = apply_command_line(line, Loop::file); status >= 0) return status;
  if (line.format) return print_formatted(line.file, stdout_open);
  print_banner();
  if (!line.file) {
    print_line(text_of(Message::argument));
    print_line(text_of(Message::usage));
    diagnose("qrvm: no source file named (usage: " + usage_text(Loop::file) + "; qrvm --help tells more)\n");
    flush_diagnostics();
    return -1;
  }
  bool piped = std::strcmp(line.file, "-") == 0;
  int error = piped ? 0 : fin.open(line.file);
  if (error) diagnose("qrvm: cannot open " + quoted_name(line.file) + ": " + std::strerror(error) + "\n");
  Stream& program = piped ? standard_input() : fin;
  program.skip_shebang();
  bool shared = piped || is_standard_input(line.file);
  bind_streams(program, shared ? no_console_input() : standard_input());
  set_source_name(line.file);
  if (!piped) check_source_file(line.file);
  warn_extra_arguments(argc, argv, line.file);
  int status = read_execute(Loop::file, error == 0);
  if (shared && console_was_read()) {
    diagnose(
        "qrvm: warning: the program is read from standard input, so \"get\" and \"sget\" had no "
        "console input (name the program's file: qrvm FILE < INPUT)\n");
    flush_diagnostics();
  }
  return status;
}
