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
#include "run.h"
#include "values.h"

namespace {

std::string program_text;
std::string input_text;
Stream program;
Stream console;
bool prompt_mode = false;

// The banks as the page shows them, filled by pg_snapshot: for each string
// cell where its bytes are and how many, each float as "put" prints it.
struct Snapshot {
  uint32_t strings[2 * kCells];
  char floats[kCells][32];
} snapshot;

std::string words;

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

// The numeric banks, read in place by the page.
EMSCRIPTEN_KEEPALIVE int32_t* pg_integers() { return memi; }
EMSCRIPTEN_KEEPALIVE signed char* pg_characters() { return memc; }

// The rest of the banks, prepared for the page (see Snapshot): valid until
// the machine runs again.
EMSCRIPTEN_KEEPALIVE Snapshot* pg_snapshot() {
  for (int i = 0; i < kCells; ++i) {
    snapshot.strings[2 * i] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(mems[i].data()));
    snapshot.strings[2 * i + 1] = static_cast<uint32_t>(mems[i].size());
    char buffer[32];
    std::string_view text = format_float(memf[i], buffer);
    std::memcpy(snapshot.floats[i], text.data(), text.size());
    snapshot.floats[i][text.size()] = '\0';
  }
  return &snapshot;
}

// The command words and then the comparison words, each followed by a
// blank: the editor highlights them.
EMSCRIPTEN_KEEPALIVE const char* pg_words() {
  words.clear();
  for (const char* w : kCommandWords) words.append(w).append(" ");
  words.append("| ");
  for (const char* w : kComparisonWords) words.append(w).append(" ");
  return words.c_str();
}

}  // extern "C"
