// The playground's side of the core: a handful of functions the page's
// worker calls to load a program, run it and read the machine. The core
// itself is the same as the programs'; only its standard input and its
// host command processor are replaced here, and its tracer is the page.
//
// Two things make the machine wait for the page, both through Asyncify
// (the worker's event loop runs while the machine is suspended): console
// input in prompt mode, which comes as the user types it, and the pause
// points, where the page may step, watch slowly, or stop the run.
#include <emscripten.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "loop.h"
#include "machine.h"
#include "messages.h"
#include "output.h"
#include "report.h"
#include "run.h"
#include "trace.h"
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
std::string report;
std::string warnings;  // this run's, as qrvm writes them on standard error
void keep_warning(std::string_view line) { warnings.append(line); }
std::string source_name;

// What the page reads at a pause point: the command just run (or the
// "while" whose pass just ended), the tracer's lines for what it did (when
// the page shows them), and the cells written since the last point (bank,
// address), the first kKept of them.
constexpr int kKept = 32;
constexpr int kLinesKept = 24;
struct Pause {
  uint32_t offset;
  uint32_t length;
  int32_t written_count;
  int32_t written[2 * kKept];
  const char* lines;
} paused_at;
std::string pause_lines;
int lines_kept = 0;
bool detailed = false;  // the page shows each step's tracer lines
int since_check = 0;

}  // namespace

// clang-format off
EM_JS(void, js_output, (const char* data, size_t size), {
  Module.onOutput(HEAPU8.slice(data, data + size));
});
EM_JS(void, js_exec_refused, (), {
  Module.onExecRefused();
});
// Waits until the page has typed input (or closed it); copies at most `max`
// bytes of it and returns how many, 0 at the end of the input. `pause`
// tells the page what the commands since the last read wrote.
EM_ASYNC_JS(int, js_wait_input, (char* buffer, int max, const void* pause), {
  return await Module.waitInput(buffer, max, pause);
});
// Whether the page wants the machine to stop here: at a pause point
// (`point` 1) to step, to watch or to stop; between points only to stop,
// or for the page to be heard now and then.
EM_JS(int, js_at_point, (int point), {
  return Module.atPoint(point) ? 1 : 0;
});
EM_ASYNC_JS(void, js_pause, (const void* pause, int point), {
  await Module.onPause(pause, point);
});
// Whether the page shows the tracer's lines for each step.
EM_JS(int, js_detailed, (), {
  return Module.detailed() ? 1 : 0;
});
// clang-format on

// The page has no command processor: "exec" tells it, and stores what the
// system call returns where there is none.
int host_system(const char*) {
  js_exec_refused();
  return -1;
}

namespace {

void pause_here(uint64_t offset, size_t length, int point) {
  if (js_at_point(point)) {
    paused_at.offset = static_cast<uint32_t>(offset);
    paused_at.length = static_cast<uint32_t>(length);
    paused_at.lines = pause_lines.c_str();
    js_pause(&paused_at, point);
  }
}

// The pause points: after each top-level command (see pg_run), and after
// each pass of a "while" that another pass follows (its last pass ends
// with the command that contains it).
void point(uint64_t offset, size_t length) {
  pause_here(offset, length, 1);
  if (!prompt_mode) paused_at.written_count = 0;
  pause_lines.clear();
  lines_kept = 0;
  detailed = js_detailed();
}

void on_event(const TraceEvent& e) {
  using Kind = TraceEvent::Kind;
  if (e.kind == Kind::executed && e.written.bank != Bank::none && paused_at.written_count < kKept) {
    paused_at.written[2 * paused_at.written_count] = static_cast<int32_t>(e.written.bank);
    paused_at.written[2 * paused_at.written_count + 1] = e.written.address;
    ++paused_at.written_count;
  }
  if (detailed && lines_kept < kLinesKept) {
    pause_lines += ++lines_kept < kLinesKept ? trace_line(e) : "...\n";
  }
  if (e.kind == Kind::test && e.command == Command::while_ && e.passes > 0 && e.result == kHolds) {
    point(e.offset, e.word.size());
  } else if (++since_check >= 4096) {
    // Between points, now and then: even a long pass can be stopped.
    since_check = 0;
    pause_here(e.offset, e.word.size(), 0);
  }
}

}  // namespace

// Standard input, for the core's reader: what the page types. Nothing else
// in the playground reads a file descriptor.
extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  if (fd != STDIN_FILENO) {
    errno = EBADF;
    return -1;
  }
  int max = count > 65536 ? 65536 : static_cast<int>(count);
  int n = js_wait_input(static_cast<char*>(buffer), max, &paused_at);
  paused_at.written_count = 0;  // prompt mode: the cells written since the last read
  return n;
}

extern "C" {

// The program's text, and the console input of a file-mode run (in prompt
// mode standard input is the program and the console at once); `name` is
// the program's in the failure report.
EMSCRIPTEN_KEEPALIVE void pg_load(const char* text, size_t size, const char* input, size_t input_size,
                                  int prompt, const char* name) {
  program_text.assign(text, size);
  input_text.assign(input, input_size);
  prompt_mode = prompt != 0;
  reset_machine();
  set_output_sink(js_output);
  if (prompt_mode) {
    set_program_name("qrasm");
    set_source_name(nullptr);
    console.attach(STDIN_FILENO, 65536);
    bind_streams(console, console);
  } else {
    set_program_name("qrvm");
    source_name = name;
    set_source_name(source_name.c_str());
    program.assign(program_text);
    program.skip_shebang();
    console.assign(input_text);
    bind_streams(program, console);
  }
  set_tracer(on_event);
  warnings.clear();
  set_warning_sink(keep_warning);
}

// Runs the loaded program as qrvm (or qrasm) would, banner first; returns
// the exit status. A pause point follows each command but "nop"; the
// failure is explained by pg_failure_text, not on standard error.
EMSCRIPTEN_KEEPALIVE int pg_run() {
  print_banner();
  detailed = js_detailed();
  auto after = [](uint64_t at, size_t length, Command command) {
    if (command != Command::nop) point(at, length);  // a comment is no step of its own
  };
  int status = read_execute(prompt_mode ? Loop::prompt : Loop::file, false, after);
  flush_output();
  return status == 0 ? 0 : 255;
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
  for (const CommandInfo& c : kCommands) words.append(c.word).append(" ");
  words.append("| ");
  for (std::string_view w : kComparisonWords) words.append(w).append(" ");
  return words.c_str();
}

// After a failed run: where and why, as qrvm (or qrasm) explains it on
// standard error, and the failing command word's offset.
EMSCRIPTEN_KEEPALIVE const char* pg_failure_text() {
  report = failure_report();
  return report.c_str();
}
// The warnings of the run so far (a console value that is no number).
EMSCRIPTEN_KEEPALIVE const char* pg_warnings() { return warnings.c_str(); }
EMSCRIPTEN_KEEPALIVE uint32_t pg_failure_offset() { return static_cast<uint32_t>(last_failure().offset); }

}  // extern "C"
