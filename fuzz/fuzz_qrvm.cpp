// libFuzzer target: runs the interpreter in-process on the fuzz input, as
// qrvm would (program, then console input after a "\n%%\n" separator) and
// as qrasm would (the whole input typed at the prompt). Host commands are
// never run. An input of odd length also runs traced, each event made into
// its trace line, and most inputs run with the lint, its warnings kept in
// memory: standard output must be byte for byte the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "failure.h"
#include "lint.h"
#include "loop.h"
#include "machine.h"
#include "output.h"
#include "report.h"
#include "run.h"
#include "tracer.h"

// Host commands are never run.
int host_system(const char*) { return 0; }

namespace {

std::string printed;
void capture(const char* data, size_t size) { printed.append(data, size); }

std::string trace;
void trace_into_memory(const TraceEvent& e) {
  trace.clear();  // each line is made; none is kept
  append_trace_line(trace, e);
}

std::string warnings;
void keep_warning(std::string_view line) {
  warnings.assign(line);  // each warning is made; none is kept
}

std::string run_with(Stream& commands, Stream& console, Loop kind) {
  reset_machine();
  printed.clear();
  bind_streams(commands, console);
  // The report is made, as a failing run would, but not written out.
  if (read_execute(kind, false) != 0) failure_report();
  return printed;
}

std::string run(std::string_view input, Loop kind) {
  Stream source, console;
  if (kind == Loop::prompt) {
    source.assign(input);
    return run_with(source, source, kind);
  }
  size_t split = input.find("\n%%\n");
  source.assign(input.substr(0, split));
  console.assign(split == std::string_view::npos ? "" : input.substr(split + 4));
  return run_with(source, console, kind);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  set_output_sink(capture);
  set_warning_sink(keep_warning);
  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (Loop kind : {Loop::file, Loop::prompt}) {
    std::string untraced = run(input, kind);
    if (size % 3 != 2) {
      start_lint();
      std::string linted = run(input, kind);
      stop_lint();
      set_tracer(nullptr);
      if (linted != untraced) __builtin_trap();  // the lint changed the output
    }
    if (size % 2 == 0) continue;
    set_tracer(trace_into_memory);
    std::string traced = run(input, kind);
    set_tracer(nullptr);
    if (traced != untraced) __builtin_trap();  // the tracer changed the output
  }
  return 0;
}
