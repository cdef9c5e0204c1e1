// qrvm: runs the Quorine Assembly program in the file named by its first
// argument, with standard input as console input.
#include "loop.h"
#include "machine.h"
#include "output.h"

static Stream fin;

int main(int argc, char** argv) {
  set_program_name("qrvm");
  print_banner();
  if (argc < 2) {
    print_line("Argument error");
    print_line("Usage:qrvm [source file]");
    return -1;
  }
  fin.open(argv[1]);
  bind_streams(fin, standard_input());
  return read_execute(Loop::file);
}
