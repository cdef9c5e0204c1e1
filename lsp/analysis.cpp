#include "analysis.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "document.h"
#include "failure.h"
#include "files.h"
#include "lint.h"
#include "loop.h"
#include "machine.h"
#include "memory_limit.h"
#include "output.h"
#include "place.h"
#include "run.h"
#include "scan.h"
#include "trace.h"
#include "values.h"
#include "visible.h"

namespace {

// The run being watched. The tracer is a plain function: its state is here.
struct Watch {
  const std::string* text = nullptr;
  Limits limits;
  SharedPlace* shared = nullptr;   // where the server reads the place, if it does
  Token* shared_tokens = nullptr;  // where the server reads the tokens, if it does
  size_t token_count = 0;
  Analysis result;
  uint64_t read_to = 0;  // every byte before it has been read
  uint64_t printed = 0;
  off_t stderr_size = 0;
  uint64_t stderr_writes = 0;  // as stderr_writes() was at stderr_size
  timespec deadline{};
  unsigned events = 0;
  // For each depth, the "while" there and the pass it has begun (0: none,
  // or an "if").
  struct Loop {
    uint64_t offset = 0;
    int pass = 0;
  };
  std::vector<Loop> loops;
} watch;

// A bound ran out: the run is left where it is, through the core's own
// frames (their destructors restore its state).
struct Stop {
  Ending ending;
};
[[noreturn]] void finish(Ending ending) { throw Stop{ending}; }

// Where the next token goes, nullptr when there is no room (then the
// tokens are cut). Written there a field at a time by the caller: a
// token made first and then copied would be read in wide loads while its
// fields are still on their way to memory, and wait for them.
Token* next_token() {
  if (watch.token_count >= kMaxTokens) {
    watch.result.tokens_cut = true;
    return nullptr;
  }
  ++watch.token_count;
  if (watch.shared_tokens) return watch.shared_tokens + watch.token_count - 1;
  return &watch.result.tokens.emplace_back();
}

void add(const Token& t) {
  if (Token* d = next_token()) *d = t;
}

// A token of a command that ran (or was skipped): its command's part
// from `of`, the rest as given.
inline void add_read(const Token& of, uint64_t offset, uint64_t length, Role role, int operand, int32_t value,
                     Bank bank, Command command) {
  Token* d = next_token();
  if (!d) return;
#if defined(__x86_64__)
  // Into the server's memory, stored past the cache: a long program's
  // tokens fill tens of megabytes, which no cache holds, and a plain store
  // would read each line in first. In 32-bit words, as Token lays it out
  // (28 bytes: a token is sure to be 4-aligned only).
  if (watch.shared_tokens) {
    static_assert(offsetof(Token, loop) == 8 && offsetof(Token, pass) == 16 && offsetof(Token, role) == 20 &&
                      offsetof(Token, bank) == 23 && offsetof(Token, skipped) == 24 && sizeof(Token) == 28,
                  "the words below are a token's");
    auto byte = [](auto b) { return uint32_t{static_cast<uint8_t>(b)}; };
    auto* w = reinterpret_cast<int*>(d);
    auto put = [&w](uint32_t word) { _mm_stream_si32(w++, static_cast<int>(word)); };
    put(static_cast<uint32_t>(offset));
    put(static_cast<uint32_t>(length));
    put(of.loop);
    put(static_cast<uint32_t>(value));
    put(static_cast<uint32_t>(of.pass));
    put(byte(role) | byte(command) << 8 | byte(operand) << 16 | byte(bank) << 24);
    put(byte(of.skipped));  // not_run: false
    return;
  }
#endif
  d->offset = static_cast<uint32_t>(offset);
  d->length = static_cast<uint32_t>(length);
  d->loop = of.loop;
  d->value = value;
  d->pass = of.pass;
  d->role = role;
  d->command = command;
  d->operand = static_cast<int8_t>(operand);
  d->bank = bank;
  d->skipped = of.skipped;
  d->not_run = false;
}

uint64_t skip_blanks(uint64_t p, uint64_t end, bool across_lines) {
  const char* text = watch.text->data();
  while (p < end && is_blank(text[p]) && (across_lines || text[p] != '\n')) ++p;
  return p;
}

// The text a "nop" or "sset" took: from its first byte that is not blank
// to the end of the line.
void add_line(Token t, uint64_t p, uint64_t end) {
  const std::string& text = *watch.text;
  p = skip_blanks(p, end, false);
  uint64_t stop = p;
  while (stop < end && text[stop] != '\n') ++stop;
  while (stop > p && is_blank(text[stop - 1])) --stop;
  if (stop == p) return;
  t.offset = p;
  t.length = stop - p;
  add(t);
}

// What the run tells of an event, as far as the tokens need it: a
// TraceEvent's, or a command watcher's.
struct Seen {
  TraceEvent::What what = TraceEvent::What::executed;
  Command command = Command::none;
  uint64_t offset = 0;
  int depth = 0;
  const int32_t* integers = nullptr;
  int integer_count = 0;
  int result = 1;  // of a test
  int passes = 0;  // of a test
};

// The operands a command read from `start` to `end`, word by word in the
// order of the command table.
void add_operands(const Seen& e, uint64_t start, uint64_t end, Token t) {
  const CommandInfo& shape = info(e.command);
  const std::string& text = *watch.text;
  uint64_t p = start;
  for (int i = 0, k = 0; i < shape.count; ++i) {
    Kind kind = shape.operands[i].kind;
    t.operand = i;
    if (kind == Kind::controlled) continue;  // read after the test
    if (kind == Kind::line) {
      t.role = e.command == Command::sset ? Role::text : Role::comment;
      add_line(t, p, end);
      return;
    }
    p = skip_blanks(p, end, true);
    if (p >= end) return;
    // A number ends at its last digit: "130Hello" is 130, then text.
    uint64_t digits = is_integer(kind) ? integer_length(text, p) : 0;
    uint64_t length = std::min(digits ? digits : word_length(text, p), end - p);
    // A line after it is a token with this one's value and bank.
    t.value = 0;
    t.bank = Bank::none;
    if (is_integer(kind)) {
      if (k < e.integer_count) t.value = e.integers[k];
      const Operand& o = shape.operands[i];
      bool cell = kind == Kind::numeric_cell || kind == Kind::string_cell;
      if (cell && (o.bank != Bank::none || o.type_code < e.integer_count))
        t.bank = bank_of_cell(o, e.integers);
      add_read(t, p, length, Role::number, i, t.value, t.bank, t.command);
      ++k;
    } else if (kind == Kind::comparison) {
      add_read(t, p, length, Role::comparison, i, 0, Bank::none, t.command);
    } else {
      // A body is a command word of its own, its operands read on each pass.
      Command body = lookup(std::string_view(text).substr(p, length));
      if (body != Command::none) add_read(t, p, length, Role::command, -1, 0, Bank::none, body);
    }
    p += length;
  }
}

void note_loops(const Seen& e) {
  if (e.what != TraceEvent::What::test) return;
  size_t depth = static_cast<size_t>(e.depth);
  if (watch.loops.size() <= depth) watch.loops.resize(depth + 1);
  bool loop = e.command == Command::while_ && e.result == kHolds;
  watch.loops[depth] = {e.offset, loop ? e.passes + 1 : 0};
}

void check_deadline() {
  if (++watch.events % 256 != 0) return;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (now.tv_sec > watch.deadline.tv_sec ||
      (now.tv_sec == watch.deadline.tv_sec && now.tv_nsec >= watch.deadline.tv_nsec))
    finish(Ending::timed_out);
}

// A report written while this command ran belongs to it.
void mark_stderr(uint64_t offset, uint64_t length) {
  flush_diagnostics();
  if (stderr_writes() == watch.stderr_writes) return;  // nothing written: no call to the system
  watch.stderr_writes = stderr_writes();
  off_t size = ::lseek(STDERR_FILENO, 0, SEEK_CUR);
  if (size <= watch.stderr_size) return;
  watch.result.marks.push_back({static_cast<uint64_t>(watch.stderr_size), offset, length});
  watch.stderr_size = size;
}

inline void observe(const Seen& e) {
  const std::string& text = *watch.text;
  uint64_t word_end = e.offset + word_length(text, e.offset);
  note_loops(e);
  Token t;
  t.command = e.command;
  t.skipped = e.what == TraceEvent::What::skipped;
  size_t depth = static_cast<size_t>(e.depth);
  if (e.what != TraceEvent::What::test && depth > 0 && depth <= watch.loops.size() &&
      watch.loops[depth - 1].pass) {
    t.pass = watch.loops[depth - 1].pass;
    t.loop = watch.loops[depth - 1].offset;
  }
  // Once a token could not be added, none can: what follows is only for
  // the tokens.
  if (!watch.result.tokens_cut) {
    uint64_t now = command_stream->position();
    if (e.command != Command::none && e.offset >= watch.read_to)
      add_read(t, e.offset, word_end - e.offset, Role::command, -1, 0, Bank::none, e.command);
    uint64_t start = std::max(watch.read_to, word_end);
    if (e.command != Command::none && now > start) add_operands(e, start, now, t);
    watch.read_to = std::max({watch.read_to, now, word_end});
  }
  Analysis& r = watch.result;
  r.last_offset = e.offset;
  r.last_length = word_end - e.offset;
  r.last_pass = t.pass;
  r.last_loop = t.loop;
  if (e.what == TraceEvent::What::test && watch.loops[depth].pass) {
    r.last_pass = watch.loops[depth].pass;
    r.last_loop = e.offset;
  }
  if (watch.shared) *watch.shared = {r.last_offset, r.last_length, r.last_loop, r.last_pass};
  mark_stderr(r.last_offset, r.last_length);
  check_deadline();
}

void on_event(const TraceEvent& e) {
  observe({e.what, e.command, e.offset, e.depth, e.integers, e.integer_count, e.result, e.passes});
}

// A command that ran, told with no event made.
void on_command(Command command, uint64_t offset, const int32_t* integers, int depth) {
  observe({TraceEvent::What::executed, command, offset, depth, integers, info(command).integers, 1, 0});
}

void count_output(const char*, size_t size) {
  watch.printed += size;
  if (watch.printed <= watch.limits.output_bytes) return;
  // The command printing has no event yet: its word is the last one read.
  watch.result.last_offset = command_stream->word_offset();
  watch.result.last_length = word_length(*watch.text, watch.result.last_offset);
  finish(Ending::too_much);
}

// The words after the last byte the run read, as the command table reads
// them from there; words that name no command are left plain.
void add_unreached() {
  if (watch.result.tokens_cut) return;  // no token can be added
  for (const ScannedWord& w : scan(*watch.text, watch.read_to)) {
    if (w.role == ScannedWord::Role::stray) continue;
    Token t;
    t.offset = w.offset;
    t.length = w.length;
    t.role = static_cast<Role>(w.role);
    t.command = w.command;
    t.operand = w.operand;
    t.not_run = true;
    if (t.role == Role::comment || t.role == Role::text) {
      add_line(t, w.offset, w.offset + w.length);
    } else {
      add(t);
    }
    if (watch.result.tokens_cut) return;
  }
}
static_assert(static_cast<int>(ScannedWord::Role::command) == static_cast<int>(Role::command) &&
                  static_cast<int>(ScannedWord::Role::text) == static_cast<int>(Role::text),
              "a scanned word's role is a token's");

// What the cells hold at the end, those that changed.
void add_cells() {
  auto add_cell = [](Bank bank, int address, std::string text) {
    watch.result.cells.push_back({bank, address, std::move(text)});
  };
  for (int a = 0; a < kCells; ++a)
    if (memi[a]) add_cell(Bank::memi, a, std::to_string(memi[a]));
  for (int a = 0; a < kCells; ++a) {
    if (!memc[a]) continue;
    std::string text = std::to_string(memc[a]);
    if (memc[a] >= 32 && memc[a] < 127) text = "'" + std::string(1, memc[a]) + "' " + text;
    add_cell(Bank::memc, a, text);
  }
  char buffer[32];
  for (int a = 0; a < kCells; ++a)
    if (memf[a] != 0 || std::signbit(memf[a]))
      add_cell(Bank::memf, a, std::string(format_float(memf[a], buffer)));
  constexpr size_t kShown = 80;
  for (int a = 0; a < kCells; ++a) {
    const std::string& cell = mems[a];
    if (cell.empty()) continue;
    std::string text = "\"";
    append_visible(text, cell.substr(0, kShown));
    text += cell.size() > kShown ? "...\"" : "\"";
    text += " (" + std::to_string(cell.size()) + (cell.size() == 1 ? " byte)" : " bytes)");
    add_cell(Bank::mems, a + kCells, text);
  }
}

// The run itself, its result in watch.result.
void analyze(const std::string& text, const std::string& input, const std::string& name, const Limits& limits,
             SharedRun shared) {
  watch = Watch{};
  watch.text = &text;
  watch.limits = limits;
  watch.shared = shared.place;
  watch.shared_tokens = shared.tokens;
  // Room for every token at once (words and the blanks between them take
  // two bytes each at least): a long program's are not copied as they
  // grow, and the pages no token reaches are never touched.
  if (!shared.tokens) watch.result.tokens.reserve(std::min(kMaxTokens, text.size() / 2 + 1));
  // The run begins deeper in the stack than main did: the nesting limit
  // is fitted to what is left here.
  fit_nesting_here();
  clock_gettime(CLOCK_MONOTONIC, &watch.deadline);
  watch.deadline.tv_sec += limits.milliseconds / 1000;
  watch.deadline.tv_nsec += (limits.milliseconds % 1000) * 1000000L;
  if (watch.deadline.tv_nsec >= 1000000000L) {
    watch.deadline.tv_nsec -= 1000000000L;
    ++watch.deadline.tv_sec;
  }
  watch.stderr_size = ::lseek(STDERR_FILENO, 0, SEEK_CUR);
  watch.stderr_writes = stderr_writes();

  static Stream program, console;
  program.assign(text);
  program.skip_shebang();
  console.assign(input);
  bind_streams(program, console);
  set_program_name("qrvm");
  set_source_name(name.c_str());
  // The server reads console input from the file beside the program.
  set_input_advice("write it into " + visible(input_path_of(name)) + " beside the program");
  set_exec_allowed(false);
  set_output_sink(count_output);
  if (limits.lint)
    start_lint(on_event);  // its observer passes each event on
  else
    set_tracer(on_event);
  set_command_watcher(on_command);
  try {
    int status = read_execute(Loop::file, true);
    flush_output();
    watch.result.ending = status == 0 ? Ending::finished : Ending::failed;
  } catch (const Stop& stop) {
    watch.result.ending = stop.ending;
  }
  stop_lint();
  set_tracer(nullptr);
  set_command_watcher(nullptr);
  capture_output(nullptr);  // a traced command left by a Stop still captures
  set_output_sink(nullptr);
  std::fflush(stderr);
  mark_stderr(watch.result.last_offset, watch.result.last_length);
  // A run stopped by a bound never read the rest either.
  add_unreached();
  add_cells();
}

}  // namespace

void analyze_and_exit(const std::string& text, const std::string& input, const std::string& name,
                      const Limits& limits, int out, SharedRun shared) {
  limit_memory(limits.memory_bytes);
  analyze(text, input, name, limits, shared);
  // One line of JSON; the tokens are in the shared memory already.
#if defined(__x86_64__)
  _mm_sfence();  // the tokens stored past the cache are in memory before the server is told
#endif
  nlohmann::json header = to_json(watch.result);
  header["tokens"] = watch.token_count;
  std::string line = header.dump() + "\n";
  bool sent = write_fully(out, line.data(), line.size()) == 0;
  // The end of the pipe tells the server the result is whole: said before
  // the process is taken down.
  ::close(out);
  std::_Exit(sent ? 0 : 1);
}

Analysis analyze_here(const std::string& text, const std::string& input, const std::string& name,
                      const Limits& limits) {
  int kept = memfd_create("qrvm-lsp-stderr", MFD_CLOEXEC);
  int saved = dup(STDERR_FILENO);
  if (kept >= 0 && saved >= 0) dup2(kept, STDERR_FILENO);
  reset_machine();
  analyze(text, input, name, limits, SharedRun{});
  Analysis a = std::move(watch.result);
  if (kept >= 0 && saved >= 0) {
    dup2(saved, STDERR_FILENO);
    off_t size = ::lseek(kept, 0, SEEK_END);
    a.stderr_text.resize(size > 0 ? static_cast<size_t>(size) : 0);
    if (pread(kept, a.stderr_text.data(), a.stderr_text.size(), 0) < 0) a.stderr_text.clear();
  }
  if (kept >= 0) ::close(kept);
  if (saved >= 0) ::close(saved);
  return a;
}

Analysis analyze_unrun(const std::string& text) {
  watch = Watch{};
  watch.text = &text;
  add_unreached();
  return std::move(watch.result);
}

nlohmann::json to_json(const Analysis& a) {
  nlohmann::json marks = nlohmann::json::array();
  for (const StderrMark& m : a.marks) marks.push_back({m.stderr_at, m.offset, m.length});
  nlohmann::json cells = nlohmann::json::array();
  for (const CellValue& c : a.cells) cells.push_back({static_cast<int>(c.bank), c.address, c.text});
  return {{"ending", static_cast<int>(a.ending)},
          {"last", {a.last_offset, a.last_length, a.last_pass, a.last_loop}},
          {"tokens", a.tokens.size()},
          {"cut", a.tokens_cut},
          {"marks", marks},
          {"cells", cells}};
}

Analysis analysis_from_json(const nlohmann::json& j, size_t& tokens) {
  Analysis a;
  int ending = j.at("ending").get<int>();
  if (ending < 0 || ending > static_cast<int>(Ending::crashed)) throw std::runtime_error("bad ending");
  a.ending = static_cast<Ending>(ending);
  const auto& last = j.at("last");
  a.last_offset = last.at(0).get<uint64_t>();
  a.last_length = last.at(1).get<uint64_t>();
  a.last_pass = last.at(2).get<int>();
  a.last_loop = last.at(3).get<uint64_t>();
  tokens = j.at("tokens").get<size_t>();
  if (tokens > kMaxTokens) throw std::runtime_error("too many tokens");
  a.tokens_cut = j.at("cut").get<bool>();
  for (const auto& m : j.at("marks")) a.marks.push_back({m.at(0), m.at(1), m.at(2)});
  for (const auto& c : j.at("cells")) {
    int bank = c.at(0).get<int>();
    if (bank <= static_cast<int>(Bank::none) || bank > static_cast<int>(Bank::mems))
      throw std::runtime_error("bad bank");
    a.cells.push_back({static_cast<Bank>(bank), c.at(1).get<int>(), c.at(2).get<std::string>()});
  }
  return a;
}
