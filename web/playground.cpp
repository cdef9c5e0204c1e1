// The playground's side of the core: a handful of functions the page's
// worker calls to load a program, run it and read the machine. The core
// itself is the same as the programs'; only its standard input and its
// host command processor are replaced here.
//
// Console input in prompt mode comes from the page as the user types it:
// standard input's read waits for it (Asyncify suspends the machine while
// the worker's event loop runs).
#include <emscripten.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "loop.h"
#include "machine.h"
#include "output.h"

namespace {

std::string program_text;
std::string input_text;
Stream program;
Stream console;
bool prompt_mode = false;

// A copy of the string bank's shape for the page: for each cell, where
// its bytes are and how many.
uint32_t strings[2 * kCells];

}  // namespace

// clang-format off
EM_JS(void, js_output, (const char* data, size_t size), {
  Module.onOutput(HEAPU8.slice(data, data + size));
});
EM_JS(void, js_exec_refused, (), {
  Module.onExecRefused();
});
// Waits until the page has typed input (or closed it); copies at most `max`
// bytes of it and returns how many, 0 at the end of the input.
EM_ASYNC_JS(int, js_wait_input, (char* buffer, int max), {
  return await Module.waitInput(buffer, max);
});
// clang-format on

// Standard input, for the core's reader: what the page types. Nothing else
// in the playground reads a file descriptor.
extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  if (fd != STDIN_FILENO) {
    errno = EBADF;
    return -1;
  }
  int max = count > 65536 ? 65536 : static_cast<int>(count);
  return js_wait_input(static_cast<char*>(buffer), max);
}

extern "C" {

// The program's text, and the console input of a file-mode run (in prompt
// mode standard input is the program and the console at once).
EMSCRIPTEN_KEEPALIVE void pg_load(const char* text, size_t size, const char* input, size_t input_size,
                                  int prompt) {
  program_text.assign(text, size);
  input_text.assign(input, input_size);
  prompt_mode = prompt != 0;
  reset_machine();
  set_output_sink(js_output);
  host_system = [](const char*) {
    js_exec_refused();
    return -1;  // what the system call returns where there is no command processor
  };
  if (prompt_mode) {
    set_program_name("qrasm");
    console.attach(STDIN_FILENO, 65536);
    bind_streams(console, console);
  } else {
    set_program_name("qrvm");
    program.assign(program_text);
    console.assign(input_text);
    bind_streams(program, console);
  }
}

// Runs the loaded program as qrvm (or qrasm) would, banner first; returns
// the exit status.
EMSCRIPTEN_KEEPALIVE int pg_run() {
  print_banner();
  int status = read_execute(prompt_mode ? Loop::prompt : Loop::file);
  flush_output();
  return status & 0xff;
}

// The banks, read in place by the page.
EMSCRIPTEN_KEEPALIVE int32_t* pg_integers() { return memi; }
EMSCRIPTEN_KEEPALIVE signed char* pg_characters() { return memc; }
EMSCRIPTEN_KEEPALIVE float* pg_floats() { return memf; }
// For each string cell, the address of its bytes and their count.
EMSCRIPTEN_KEEPALIVE uint32_t* pg_strings() {
  for (int i = 0; i < kCells; ++i) {
    strings[2 * i] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(mems[i].data()));
    strings[2 * i + 1] = static_cast<uint32_t>(mems[i].size());
  }
  return strings;
}

}  // extern "C"
