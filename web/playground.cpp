// The playground's side of the core: a handful of functions the page's
// worker calls to load a program, run it and read the machine. The core
// itself is the same as the programs'; only where its streams read from,
// and where its output goes are the page's, host commands are off,
// and its tracer is the page when the page watches.
//
// Two things make the machine wait for the page, both through Asyncify
// (the worker's event loop runs while the machine is suspended): console
// input in prompt mode, which comes as the user types it, and the pause
// points, where the page may step, watch slowly, or stop the run.
//
// Run as fast as possible, nobody watches each step: the tracer is off
// and the page is heard only now and then (by time), at a top-level
// command or when the reader fetches the next block of the program, so
// that even one long "while" answers.
#include <emscripten.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "command_table_json.h"
#include "failure.h"
#include "fixes.h"
#include "format.h"
#include "lint.h"
#include "loop.h"
#include "machine.h"
#include "messages.h"
#include "output.h"
#include "place.h"
#include "recorder.h"
#include "report.h"
#include "run.h"
#include "scan.h"
#include "trace.h"
#include "tracer.h"
#include "values.h"

namespace {

std::string program_text;      // the program as far as pg_load was given it
size_t program_fed = 0;        // bytes of the program given to the reader
bool program_follows = false;  // the rest of the program is still coming from the page
std::string input_text;
Stream program;
Stream console;
bool prompt_mode = false;

// The reader fetches the program (and, in prompt mode, the console) a
// block at a time; a smaller block lets a long command be heard from
// more often.
size_t slice = 64 * 1024;

// The banks as the page shows them, filled by pg_snapshot; its layout is
// told to the page by pg_describe. For each string cell where its bytes
// are and how many, each float as "put" prints it.
struct Snapshot {
  int32_t integers[kCells];
  int8_t characters[kCells];
  uint32_t strings[2 * kCells];
  char floats[kCells][32];
} snapshot;

// What the page reads when the machine waits for it: the command just run
// (or the "while" whose pass just ended), the tracer's lines for what it
// did (when the page watches), and the cells written since the last point
// (bank, address), the first kKept of them; at a pause point, the span of
// the program the step read ([read_from, read_to): the command and its
// operands, or a pass's group), both 0 when not known. Its layout, too, is
// told by pg_describe.
constexpr int kKept = 32;
constexpr int kLinesKept = 24;
struct Pause {
  uint32_t offset;
  uint32_t length;
  int32_t written_count;
  int32_t written[2 * kKept];
  const char* lines;
  uint32_t lines_size;
  uint32_t read_from;
  uint32_t read_to;
  uint32_t next;  // at a pause point: where the next read begins
} paused_at;
// Where the step under way began reading, known when the last point was
// watched (an unwatched run does not follow every step).
uint64_t step_start = 0;
bool step_start_known = false;
std::string pause_lines;
int lines_kept = 0;

// Output gathered here and handed to the page in large pieces.
std::string gathered;
constexpr size_t kHandOver = 1 << 20;

std::string description;
std::string report;
std::string source_name;

// How the page watches, as it answers at each wait: 0 not at all (as fast
// as possible), 1 each step (stepping or slowly, and at the prompt).
int watching = 0;
bool command_untraced = false;  // the top-level command running began untraced
int since_check = 0;
constexpr int kCheckEvery = 4096;
constexpr size_t kRecorded = size_t{32} << 20;  // bytes of the recorder's memory

}  // namespace

// clang-format off
EM_JS(void, js_output, (const char* data, size_t size), {
  Module.onOutput(HEAPU8.slice(data, data + size));
});
EM_JS(void, js_diagnostic, (const char* data, size_t size), {
  Module.onDiagnostic(UTF8ToString(data, size));
});
// Waits until the page has typed input (or closed it); copies at most `max`
// bytes of it and returns how many, 0 at the end of the input. `pause`
// tells the page what the commands since the last read wrote.
EM_ASYNC_JS(int, js_wait_input, (char* buffer, int max, const void* pause), {
  return await Module.waitInput(buffer, max, pause);
});
// The program's next bytes, as far as the page has sent them: copies at
// most `max` of them and returns how many; 0 at its end, -1 when none
// has come yet (then js_wait_program waits for them).
EM_JS(int, js_program_bytes, (char* buffer, int max), {
  return Module.programBytes(buffer, max);
});
EM_ASYNC_JS(void, js_wait_program, (), {
  await Module.waitProgram();
});
// Whether the page wants to be heard here: `kind` 1 at a pause point, 2
// inside a long untraced command, 0 elsewhere.
EM_JS(int, js_due, (int kind), {
  return Module.due(kind) ? 1 : 0;
});
// The page's turn; returns how it watches from now on.
EM_ASYNC_JS(int, js_pause, (const void* pause, int kind), {
  return await Module.onPause(pause, kind);
});
// clang-format on

// The page has no command processor: host commands are turned off (see
// pg_load), so this is never called; it stores what the system call
// returns where there is none.
int host_system(const char*) { return -1; }

namespace {

void on_event(const TraceEvent& e);

bool lint_wanted = false;  // the page's setting (pg_set_lint), which is on by default
std::string warnings;      // this run's, as qrvm writes them on standard error
// A warning is kept for pg_warnings, and shown on the page as it comes.
void keep_warning(std::string_view line) {
  warnings.append(line);
  js_diagnostic(line.data(), line.size());
}

void hand_over_output() {
  flush_diagnostics();
  if (gathered.empty()) return;
  js_output(gathered.data(), gathered.size());
  gathered.clear();
}

void after_long_work();

// A long text (the print of a huge string) is handed over a piece at a
// time, the page heard between the pieces.
void gather_output(const char* data, size_t size) {
  while (gathered.size() + size > kHandOver) {
    size_t piece = kHandOver - std::min(kHandOver, gathered.size());
    gathered.append(data, piece);
    data += piece;
    size -= piece;
    hand_over_output();
    after_long_work();
  }
  gathered.append(data, size);
}

// A session at the prompt is always traced: the page marks the cells
// each typed line wrote.
// A run begun watched is recorded, for the page's timeline and Step back:
// the recorder is then the core's observer for the whole run, and the
// page's tracer its hook.
Recorder* recorder = nullptr;
// A replay (pg_replay_to) halts before this step acts; none otherwise.
constexpr uint64_t kNoStep = UINT64_MAX;
uint64_t replay_to = kNoStep, halt_at = kNoStep;
int hear_recorded(const TraceEvent& e, void*) {
  if (e.what == TraceEvent::What::before) return recorder->live_step() == halt_at ? kHalt : kContinue;
  on_event(e);
  if (lint_on()) lint_event(e);
  return kContinue;
}

void watch(int how) {
  watching = how || prompt_mode;
  if (recorder) return;  // it observes the whole run: its hook tells the page and the lint
  Tracer tracer = watching ? on_event : nullptr;
  if (lint_on())
    lint_pass_on(tracer);  // the lint sees every event and passes them on
  else
    set_tracer(tracer);
}

void pause_here(uint64_t offset, size_t length, int kind) {
  if (!js_due(kind)) return;
  hand_over_output();
  paused_at.offset = static_cast<uint32_t>(offset);
  paused_at.length = static_cast<uint32_t>(length);
  paused_at.lines = pause_lines.c_str();
  paused_at.lines_size = static_cast<uint32_t>(pause_lines.size());
  watch(js_pause(&paused_at, kind));
}

void forget_since_point() {
  if (!prompt_mode) paused_at.written_count = 0;
  pause_lines.clear();
  lines_kept = 0;
}

// The pause points: after each top-level command (see pg_run), and after
// each pass of a "while" that another pass follows (its last pass ends
// with the command that contains it).
void point(uint64_t offset, size_t length) {
  bool spanned = step_start_known && !prompt_mode;
  paused_at.read_from = spanned ? static_cast<uint32_t>(step_start) : 0;
  paused_at.read_to = spanned ? static_cast<uint32_t>(program.position()) : 0;
  paused_at.next = prompt_mode ? 0 : static_cast<uint32_t>(program.position());
  pause_here(offset, length, 1);
  paused_at.read_from = paused_at.read_to = 0;
  forget_since_point();
  step_start = program.position();
  step_start_known = watching != 0;
}

void on_event(const TraceEvent& e) {
  using What = TraceEvent::What;
  for (int i = 0; e.what == What::executed && i < e.written_count && paused_at.written_count < kKept; ++i) {
    paused_at.written[2 * paused_at.written_count] = static_cast<int32_t>(e.written[i].bank);
    paused_at.written[2 * paused_at.written_count + 1] = e.written[i].address;
    ++paused_at.written_count;
  }
  if (lines_kept < kLinesKept) pause_lines += ++lines_kept < kLinesKept ? trace_line(e) : "...\n";
  if (e.what == What::test && e.command == Command::while_ && e.passes > 0 && e.result == kHolds) {
    point(e.offset, e.word.size());
  } else if (++since_check >= kCheckEvery) {
    // Between points, now and then: even a long pass can be stopped.
    since_check = 0;
    pause_here(e.offset, e.word.size(), 0);
  }
}

// After a megabyte of a string command's work (a copy, a join, a print),
// and after the command: the page is heard by time, as at a block of the
// program. Inside a command that began untraced (a pass of a "while"
// that copies megabytes, one copy of a huge string) it may pause there;
// one that began watched is stopped there, and pauses where it ends.
void after_long_work() { pause_here(program.word_offset(), 0, command_untraced ? 2 : 0); }

// The program, a slice at a time. Inside a long command that began
// untraced, the page is heard here: the place it is told is the last word
// read.
// Past what pg_load was given, the rest comes as the page sends it: the
// run begins before the whole program has come, and waits where it
// reads faster than the pieces come.
size_t read_program(char* buffer, size_t size) {
  if (command_untraced && program_fed > 0) pause_here(program.word_offset(), 0, 2);
  size = std::min(size, slice);
  size_t n = 0;
  if (program_fed < program_text.size()) {
    n = std::min(size, program_text.size() - program_fed);
    std::memcpy(buffer, program_text.data() + program_fed, n);
  }
  while (n == 0 && program_follows) {
    int got = js_program_bytes(buffer, static_cast<int>(std::min<size_t>(size, INT32_MAX)));
    if (got >= 0) {
      n = static_cast<size_t>(got);
      program_follows = got > 0;
    } else {
      js_wait_program();
    }
  }
  program_fed += n;
  return n;
}

// Standard input in prompt mode: what the page types.
size_t read_typed(char* buffer, size_t size) {
  flush_output();  // the prompt, which a source takes itself
  hand_over_output();
  int max = static_cast<int>(std::min(size, slice));
  int n = js_wait_input(buffer, max, &paused_at);
  paused_at.written_count = 0;  // the cells written since the last read
  return n > 0 ? static_cast<size_t>(n) : 0;
}

void describe_layout(std::string& out) {
  auto field = [&out](const char* name, size_t value) {
    out += ",\"";
    out += name;
    out += "\":" + std::to_string(value);
  };
  out += ",\"cells\":" + std::to_string(kCells);
  out += ",\"banks\":{\"integers\":" + std::to_string(static_cast<int>(Bank::memi)) +
         ",\"characters\":" + std::to_string(static_cast<int>(Bank::memc)) +
         ",\"floats\":" + std::to_string(static_cast<int>(Bank::memf)) +
         ",\"strings\":" + std::to_string(static_cast<int>(Bank::mems)) + "}";
  out += ",\"snapshot\":{\"size\":" + std::to_string(sizeof(Snapshot));
  field("integers", offsetof(Snapshot, integers));
  field("characters", offsetof(Snapshot, characters));
  field("strings", offsetof(Snapshot, strings));
  field("floats", offsetof(Snapshot, floats));
  field("float_size", sizeof snapshot.floats[0]);
  out += "},\"pause\":{\"size\":" + std::to_string(sizeof(Pause));
  field("offset", offsetof(Pause, offset));
  field("length", offsetof(Pause, length));
  field("written_count", offsetof(Pause, written_count));
  field("written", offsetof(Pause, written));
  field("lines", offsetof(Pause, lines));
  field("lines_size", offsetof(Pause, lines_size));
  field("read_from", offsetof(Pause, read_from));
  field("read_to", offsetof(Pause, read_to));
  field("next", offsetof(Pause, next));
  out += '}';
}

}  // namespace

extern "C" {

// The program's text, and the console input of a file-mode run (in prompt
// mode standard input is the program and the console at once); `name` is
// the program's in the failure report. `watch_from_start` as pg_run's
// first wait would answer. With `follows`, `text` is the program's first
// piece and the rest comes from the page as the run reads it
// (js_program_bytes).
EMSCRIPTEN_KEEPALIVE void pg_load(const char* text, size_t size, const char* input, size_t input_size,
                                  int prompt, const char* name, int watch_from_start, int follows) {
  program_text.assign(text, size);
  program_fed = 0;
  program_follows = follows != 0;
  input_text.assign(input, input_size);
  prompt_mode = prompt != 0;
  reset_machine();
  // "exec" runs nothing, stores -1 and says so on standard error, which
  // the page shows as a note.
  set_exec_allowed(false);
  set_input_advice("type it into the Console input box");
  set_output_sink(gather_output);
  set_diagnostics_sink(js_diagnostic);
  if (prompt_mode) {
    set_program_name("qrasm");
    set_source_name(nullptr);
    console.attach(read_typed);
    bind_streams(console, console);
  } else {
    set_program_name("qrvm");
    source_name = name;
    set_source_name(source_name.c_str());
    program.attach(read_program);
    program.skip_shebang();
    console.assign(input_text);
    bind_streams(program, console);
  }
  // A recorded run is observed throughout: the lint is then told every
  // event (by the recorder's hook), not only the ones its fast way wants.
  bool recording = (watch_from_start || replay_to != kNoStep) && !prompt_mode;
  halt_at = replay_to;
  replay_to = kNoStep;
  if (lint_wanted)
    start_lint(recording ? on_event : nullptr);
  else
    stop_lint();
  // After the lint, whose tracer the recorder's observing replaces.
  delete recorder;
  recorder = nullptr;
  if (recording) {
    recorder = new Recorder(kRecorded);
    recorder->attach(hear_recorded);
  }
  watch(watch_from_start);
  set_long_work(after_long_work);
  warnings.clear();
  set_warning_sink(keep_warning);
  if (!prompt_mode) check_source_text(program_text);
}

// The next pg_load is a replay: the run is recorded and halts before step
// k acts (the machine, its output and the recorder as they were then).
// A run repeats exactly: the same program, the same input, exec off.
EMSCRIPTEN_KEEPALIVE void pg_replay_to(uint32_t k) { replay_to = k; }

// Runs the loaded program as qrvm (or qrasm) would, banner first; returns
// the exit status (-1 for a replay halted at its step). A pause point follows each command but "nop"; the
// failure is explained by pg_failure_text, not on standard error.
EMSCRIPTEN_KEEPALIVE int pg_run() {
  print_banner();
  command_untraced = watching == 0;
  step_start = 0;
  step_start_known = watching != 0;
  auto after = [](uint64_t at, size_t length, Command command) {
    if (command == Command::nop && watching) step_start = program.position();  // no step of its own
    if (command != Command::nop) {  // a comment is no step of its own
      if (watching) {
        point(at, length);
      } else if (++since_check >= kCheckEvery) {
        since_check = 0;
        point(at, length);
      }
    }
    command_untraced = watching == 0;
  };
  int status = read_execute(prompt_mode ? Loop::prompt : Loop::file, false, after);
  flush_output();
  hand_over_output();
  if (status == kHalt) return -1;
  // Made while the run may still wait: the report fetches the rest of an
  // item cut at the end of a piece, which a console may still be typing.
  command_untraced = false;
  report = status == 0 ? "" : failure_report();
  return status == 0 ? 0 : 255;
}

// Whether the next runs give the lint's warnings (qrvm --lint), which the
// page shows as notes; the worker passes on the page's setting.
EMSCRIPTEN_KEEPALIVE void pg_set_lint(int on) { lint_wanted = on != 0; }

// How many bytes the reader is given at a time (the tests make it small,
// so that the page is heard in the middle of every kind of read).
EMSCRIPTEN_KEEPALIVE void pg_set_slice(size_t bytes) { slice = bytes > 0 ? bytes : 1; }

// The banks, prepared for the page (see Snapshot): valid until the machine
// runs again.
// The snapshot of these banks: the machine's, or a recorded step's.
Snapshot* snapshot_of(const int32_t* integers, const signed char* characters, const float* floats,
                      const std::string* strings) {
  std::memcpy(snapshot.integers, integers, sizeof snapshot.integers);
  std::memcpy(snapshot.characters, characters, sizeof snapshot.characters);
  for (int i = 0; i < kCells; ++i) {
    snapshot.strings[2 * i] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(strings[i].data()));
    snapshot.strings[2 * i + 1] = static_cast<uint32_t>(strings[i].size());
    char buffer[32];
    std::string_view text = format_float(floats[i], buffer);
    std::memcpy(snapshot.floats[i], text.data(), text.size());
    snapshot.floats[i][text.size()] = '\0';
  }
  return &snapshot;
}
EMSCRIPTEN_KEEPALIVE Snapshot* pg_snapshot() { return snapshot_of(memi, memc, memf, mems); }
// The snapshot pg_seek made, as it is.
EMSCRIPTEN_KEEPALIVE Snapshot* pg_seen_snapshot() { return &snapshot; }

// The timeline: the steps recorded (the first kept, the step the machine
// stands at, how many were dropped). Read while the run waits at a pause.
uint32_t timeline[3];
EMSCRIPTEN_KEEPALIVE uint32_t* pg_timeline() {
  timeline[0] = recorder ? static_cast<uint32_t>(recorder->first()) : 0;
  timeline[1] = recorder ? static_cast<uint32_t>(recorder->live_step()) : 0;
  timeline[2] = recorder ? static_cast<uint32_t>(recorder->dropped()) : 0;
  return timeline;
}
// A recorded step's place: its command word, the span its reads took
// (from where the step before it left the program), the output printed
// before it.
struct SeenStep {
  uint32_t offset;
  uint32_t read_from;
  uint32_t read_to;
  uint32_t output;
} seen;
Recorder::View view;
uint64_t view_of_live = UINT64_MAX;  // the live step the view was taken at
// Moves the view to step k (the machine before step k acts) and makes it
// the snapshot; null for a step not kept. The view moves from where it
// stands: a neighbouring step costs one step.
EMSCRIPTEN_KEEPALIVE SeenStep* pg_seek(uint32_t k) {
  if (!recorder) return nullptr;
  if (view_of_live != recorder->live_step()) {
    recorder->view_live(view);
    view_of_live = recorder->live_step();
  }
  if (!recorder->seek(view, k)) return nullptr;
  snapshot_of(view.memi, view.memc, view.memf, view.mems);
  const Recorder::Step* s = recorder->kept(k) ? &recorder->step(k) : nullptr;
  uint64_t from = k > recorder->first() ? recorder->step(k - 1).position : (s ? s->offset : 0);
  seen.offset = s ? static_cast<uint32_t>(s->offset) : 0;
  seen.read_from = static_cast<uint32_t>(from);
  seen.read_to = s ? static_cast<uint32_t>(s->position) : 0;
  seen.output = static_cast<uint32_t>(view.output);
  return &seen;
}

// What crosses the boundary, as JSON: the command table (each command's
// word, effect and operands), the comparison words, the bank numbers of
// the written cells, and the layouts of Snapshot and Pause.
EMSCRIPTEN_KEEPALIVE const char* pg_describe() {
  description = "{";
  append_command_table_json(description);
  describe_layout(description);
  description += '}';
  return description.c_str();
}

// After a failed run: where and why, as qrvm (or qrasm) explains it on
// standard error, and the failing command word's offset.
EMSCRIPTEN_KEEPALIVE const char* pg_failure_text() { return report.c_str(); }
// The warnings of the run so far (a console value that is no number).
EMSCRIPTEN_KEEPALIVE const char* pg_warnings() { return warnings.c_str(); }
EMSCRIPTEN_KEEPALIVE uint32_t pg_failure_offset() { return static_cast<uint32_t>(last_failure().offset); }
// The failing word's line and column (from 1, the column in bytes), as the
// report names them; 0 when the reader no longer knows them. The page
// marks the word by them, without an index of the program's lines.
uint32_t failure_place[2];
EMSCRIPTEN_KEEPALIVE uint32_t* pg_failure_place() {
  Stream::Position p = command_stream->locate(last_failure().offset);
  failure_place[0] = p.changed ? 0 : static_cast<uint32_t>(p.line);
  failure_place[1] = p.changed ? 0 : static_cast<uint32_t>(p.column);
  return failure_place;
}

// The Format button: the program laid out as `qrvm --format` lays it out
// (it runs nothing). A program may hold NUL bytes: its size comes apart.
std::string tool_result;
EMSCRIPTEN_KEEPALIVE const char* pg_format(const char* text, size_t size) {
  tool_result = format_program(std::string_view(text, size));
  return tool_result.c_str();
}
EMSCRIPTEN_KEEPALIVE size_t pg_tool_result_size() { return tool_result.size(); }

// A quick fix: the edit the hint of a report or warning (`message`, at
// the bytes `start`..`end` of the program) names, as the language server
// offers it. The result is the fix's title then its text, empty for none;
// the title's size, the offset and the length replaced come apart.
size_t fix_title_size = 0, fix_offset = 0, fix_length = 0;
EMSCRIPTEN_KEEPALIVE const char* pg_fix(const char* text, size_t size, const char* message,
                                        size_t message_size, size_t start, size_t end) {
  std::optional<Fix> f =
      fix_for(std::string_view(message, message_size), std::string_view(text, size), start, end);
  tool_result = f ? f->title + f->text : "";
  fix_title_size = f ? f->title.size() : 0;
  fix_offset = f ? f->offset : 0;
  fix_length = f ? f->length : 0;
  return tool_result.c_str();
}
EMSCRIPTEN_KEEPALIVE size_t pg_fix_title_size() { return fix_title_size; }
EMSCRIPTEN_KEEPALIVE size_t pg_fix_offset() { return fix_offset; }
EMSCRIPTEN_KEEPALIVE size_t pg_fix_length() { return fix_length; }

// The words of a program as the command table reads them (scan.h), for
// the hover: a JSON array of [offset, length, role, command word, operand].
EMSCRIPTEN_KEEPALIVE const char* pg_scan(const char* text, size_t size) {
  constexpr size_t kMostWords = 200000;  // a page's hover needs no more
  tool_result = "[";
  size_t n = 0;
  for (const ScannedWord& w : scan(std::string_view(text, size))) {
    if (++n > kMostWords) break;
    if (n > 1) tool_result += ',';
    tool_result += "[" + std::to_string(w.offset) + "," + std::to_string(w.length) + "," +
                   std::to_string(static_cast<int>(w.role)) + ",\"" +
                   std::string(w.command == Command::none ? "" : info(w.command).word) + "\"," +
                   std::to_string(w.operand) + "]";
  }
  tool_result += "]";
  return tool_result.c_str();
}

}  // extern "C"
