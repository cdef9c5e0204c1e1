#include "loop.h"

#include "machine.h"
#include "output.h"
#include "run.h"

int read_execute(Loop kind) {
  for (;;) {
    if (kind == Loop::file && command_stream->eof()) return 0;
    if (kind == Loop::prompt) print(">>>");
    int ret = run(command_stream->word());
    if (ret == kStop) {
      print_line("QrVM Stopped");
      return 0;
    }
    if (ret == kFailure) {
      print_line("QrVM Terminated by an error");
      return -1;
    }
  }
}
