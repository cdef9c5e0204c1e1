// qrasm: the interactive prompt. Standard input is the command stream and
// console input at once; at a terminal it is read through the line editor.
#include "line_editor.h"
#include "loop.h"
#include "machine.h"
#include "output.h"

int main(int argc, char** argv) {
  prepare_process(argv);
  set_program_name("qrasm");
  CommandLine line = parse_command_line(argc, argv, Loop::prompt);
  if (int status = apply_command_line(line, Loop::prompt); status >= 0) return status;
  print_banner();
  use_line_editor(standard_input());
  bind_streams(standard_input(), standard_input());
  // Ctrl-C cancels a command that waits for what is typed (the line
  // editor): the machine keeps what it did, and the loop prompts again.
  for (;;) {
    try {
      return read_execute(Loop::prompt);
    } catch (const Stream::Cancelled&) {
    }
  }
}
