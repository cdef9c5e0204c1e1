// libFuzzer target: runs the interpreter in-process on the fuzz input, as
// qrvm would (program, then console input after a "\n%%\n" separator) and
// as qrasm would (the whole input typed at the prompt). Host commands are
// never run, and output is discarded.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "loop.h"
#include "machine.h"
#include "output.h"
#include "report.h"

// Host commands are never run.
int host_system(const char*) { return 0; }

namespace {

void discard(const char*, size_t) {}
void run_with(Stream& commands, Stream& console, Loop kind) {
  reset_machine();
  bind_streams(commands, console);
  // The report is made, as a failing run would, but not written out.
  if (read_execute(kind, false) != 0) failure_report();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  set_output_sink(discard);
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find("\n%%\n");
  std::string_view program = input.substr(0, split);
  std::string_view typed = split == std::string_view::npos ? "" : input.substr(split + 4);

  Stream source, console;
  source.assign(program);
  console.assign(typed);
  run_with(source, console, Loop::file);

  Stream both;
  both.assign(input);
  run_with(both, both, Loop::prompt);
  return 0;
}
