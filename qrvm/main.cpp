// qrvm: runs the Quorine Assembly program in the file named by its first
// argument, with standard input as console input.
#include <cstdio>
#include <cstring>

#include "loop.h"
#include "machine.h"
#include "messages.h"
#include "output.h"
#include "report.h"
#include "trace.h"

static Stream fin;

int main(int argc, char** argv) {
  prepare_process();
  set_program_name("qrvm");
  CommandLine line = parse_command_line(argc, argv);
  if (print_information(line, Loop::file)) return 0;
  print_banner();
  if (!line.file) {
    print_line(text_of(Message::argument));
    print_line(text_of(Message::usage));
    std::fputs("qrvm: no source file named (usage: qrvm [--trace] FILE; qrvm --help tells more)\n", stderr);
    return -1;
  }
  int error = fin.open(line.file);
  if (error) std::fprintf(stderr, "qrvm: cannot open %s: %s\n", line.file, std::strerror(error));
  fin.skip_shebang();
  bind_streams(fin, standard_input());
  set_source_name(line.file);
  if (line.trace) set_tracer(trace_to_stderr);
  return read_execute(Loop::file, error == 0);
}
