// The buffered output's print, inline (output_buffered.cpp has the rest),
// included by output.h: the include path of this build chooses this file.
#pragma once

// Printed text is gathered in a buffer; text that fits while nothing
// captures it (the prompt) is copied there inline.
namespace output_buffer {
inline constexpr size_t kSize = 64 * 1024;
extern char pending[kSize];
extern size_t used;
void print_through(std::string_view text);
}  // namespace output_buffer
inline void print(std::string_view text) {
  using namespace output_buffer;
  if (output_capture || text.size() > kSize - used) return print_through(text);
  // The room is checked just above: the fortified memcpy would check it
  // again in a library call, on the prompt's every print.
  __builtin_memcpy(pending + used, text.data(), text.size());
  used += text.size();
}

// qrasm's prompt, before each command: one four-byte store, the terminator
// after the prompt standing where the next print writes, and one bound
// that covers both.
inline void print_prompt() {
  using namespace output_buffer;
  if (output_capture || used > kSize - 4) [[unlikely]]
    return print(">>>");
  __builtin_memcpy(pending + used, ">>>", 4);
  used += 3;
}
