// libFuzzer target: the command line of both programs. The input is the
// arguments, each ended by a zero byte; the first byte's low bit chooses
// qrvm or qrasm. Whatever the arguments, what reaches standard error
// (warnings, the refusal of an unknown option) holds no control byte but
// the line feeds that end its lines, and nothing is taken that was not
// given.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "loop.h"
#include "machine.h"
#include "output.h"
#include "trace.h"
#include "visible.h"

int host_system(const char*) { return 0; }

namespace {

std::string said;
void capture(const char* data, size_t size) { said.append(data, size); }
void discard(const char*, size_t) {}

bool given(const char* a, const std::vector<char*>& argv) {
  for (char* p : argv)
    if (p == a) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Loop kind = data[0] & 1 ? Loop::prompt : Loop::file;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<char*> argv = {const_cast<char*>("qrvm")};
  for (size_t at = 0; at < text.size() && argv.size() < 64;) {
    argv.push_back(&text[at]);
    at += std::strlen(&text[at]) + 1;  // std::string keeps a zero after its end
  }
  CommandLine line = parse_command_line(static_cast<int>(argv.size()), argv.data(), kind);
  if (line.file && !given(line.file, argv)) __builtin_trap();
  if (line.unknown && (!given(line.unknown, argv) || line.unknown[0] != '-')) __builtin_trap();
  for (const char* a : line.ignored)
    if (!given(a, argv)) __builtin_trap();

  said.clear();
  set_output_sink(discard);
  set_diagnostics_sink(capture);
  apply_command_line(line, kind);
  if (line.file) said += quoted_name(line.file) + "\n";
  flush_diagnostics();
  set_diagnostics_sink(nullptr);
  set_tracer(nullptr);
  set_exec_allowed(true);
  for (size_t i = 0; i < said.size(); ++i) {
    auto c = static_cast<unsigned char>(said[i]);
    if ((c < 0x20 && c != '\n') || c >= 0x7f) __builtin_trap();  // a byte reached the terminal raw
  }
  if (!said.empty() && said.back() != '\n') __builtin_trap();
  return 0;
}
