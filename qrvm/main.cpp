// qrvm: runs the Quorine Assembly program in the file named by its first
// argument, with standard input as console input.
#include <cstring>
#include <string>

#include "failure.h"
#include "lint.h"
#include "loop.h"
#include "machine.h"
#include "messages.h"
#include "output.h"
#include "report.h"

static Stream fin;

int main(int argc, char** argv) {
  prepare_process(argv);
  set_program_name("qrvm");
  CommandLine line = parse_command_line(argc, argv, Loop::file);
  if (int status = apply_command_line(line, Loop::file); status >= 0) return status;
  print_banner();
  if (!line.file) {
    print_line(text_of(Message::argument));
    print_line(text_of(Message::usage));
    diagnose("qrvm: no source file named (usage: qrvm [--trace] [--no-exec] FILE; qrvm --help tells more)\n");
    flush_diagnostics();
    return -1;
  }
  int error = fin.open(line.file);
  if (error) diagnose("qrvm: cannot open " + quoted_name(line.file) + ": " + std::strerror(error) + "\n");
  fin.skip_shebang();
  bind_streams(fin, standard_input());
  set_source_name(line.file);
  check_source_file(line.file);
  warn_extra_arguments(argc, argv, line.file);
  return read_execute(Loop::file, error == 0);
}
