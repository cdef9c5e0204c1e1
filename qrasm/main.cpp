// qrasm: the interactive prompt. Standard input is the command stream and
// console input at once.
#include "loop.h"
#include "machine.h"
#include "output.h"

int main() {
  set_program_name("qrasm");
  print_banner();
  bind_streams(standard_input(), standard_input());
  return read_execute(Loop::prompt);
}
