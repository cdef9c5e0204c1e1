// libFuzzer target: formats the fuzz input (a program, then console input
// after a "\n%%\n" separator, as fuzz_qrvm takes it) and runs both texts
// in-process, as qrvm and as qrasm would: the formatted program must print
// the same and end with the same status. Formatting it again must change
// nothing, and every edit must replace whitespace with whitespace.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "format.h"
#include "loop.h"
#include "machine.h"
#include "output.h"
#include "run.h"

// Host commands are never run.
int host_system(const char*) { return 0; }

namespace {

std::string printed;
void capture(const char* data, size_t size) { printed.append(data, size); }

struct Outcome {
  std::string out;
  int status = 0;
  bool operator==(const Outcome&) const = default;
};

Outcome run(std::string_view program, std::string_view input, Loop kind) {
  Stream source, console;
  source.assign(program);
  if (kind == Loop::file) source.skip_shebang();
  console.assign(input);
  reset_machine();
  printed.clear();
  if (kind == Loop::prompt)
    bind_streams(source, source);
  else
    bind_streams(source, console);
  int status = read_execute(kind, false);
  return {printed, status};
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  set_output_sink(capture);
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find("\n%%\n");
  std::string_view program = input.substr(0, split);
  std::string_view console = split == std::string_view::npos ? "" : input.substr(split + 4);

  std::vector<TextEdit> edits = format_edits(program);
  uint64_t at = 0;
  for (const TextEdit& e : edits) {
    if (e.offset < at || e.offset + e.length > program.size()) __builtin_trap();  // out of order or place
    if (!blank(program.substr(e.offset, e.length)) || !blank(e.text)) __builtin_trap();  // a word touched
    at = e.offset + e.length;
  }
  std::string formatted = apply_edits(program, edits);
  if (format_program(formatted) != formatted) __builtin_trap();  // not idempotent

  if (run(program, console, Loop::file) != run(formatted, console, Loop::file)) __builtin_trap();
  if (size % 2 && run(program, "", Loop::prompt) != run(formatted, "", Loop::prompt)) __builtin_trap();
  return 0;
}
