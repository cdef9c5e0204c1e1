// qrvm: runs the Quorine Assembly program in the file named by its first
// argument, with standard input as console input.
#include <cstring>
#include <string>
#include <vector>

#include "failure.h"
#include "lint.h"
#include "loop.h"
#include "machine.h"
#include "messages.h"
#include "output.h"
#include "report.h"

static Stream fin;

// The file's argument and the operands after it (what looks like an
// option there is warned about as one).
static std::vector<const char*> file_and_after(int argc, char** argv, const char* file) {
  std::vector<const char*> found;
  for (int i = 1; i < argc; ++i) {
    if (found.empty() && argv[i] != file) continue;
    if (found.empty() || argv[i][0] != '-' || argv[i][1] == '\0') found.push_back(argv[i]);
  }
  return found;
}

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
  std::vector<const char*> operands = file_and_after(argc, argv, line.file);
  warn_extra_arguments(operands.data(), static_cast<int>(operands.size()));
  return read_execute(Loop::file, error == 0);
}
