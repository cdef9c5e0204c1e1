#include "run.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "commands.h"
#include "console.h"
#include "failure.h"
#include "lint_watch.h"
#include "machine.h"
#include "messages.h"
#include "output.h"
#include "report.h"
#include "trace.h"
#include "tracer.h"
#include "values.h"

namespace {

Stream& in() { return *command_stream; }

std::string& text_cell(int a) { return mems[a - kCells]; }

// --- Failures and the tracer -------------------------------------------------

// Who watches: an observer, or a tracer through tell_tracer; nullptr when
// nobody does. Only an observer is told of commands before they run.
Observer tracer = nullptr;
Tracer plain_tracer = nullptr;
bool before_events = false;
CommandWatcher command_watcher = nullptr;

int tell_tracer(const TraceEvent& e) {
  plain_tracer(e);
  return kContinue;
}

// Tells whoever watches; a tracer is called directly.
inline int tell(const TraceEvent& e) {
  if (plain_tracer) {
    plain_tracer(e);
    return kContinue;
  }
  return tracer(e);
}

LongWork long_work = nullptr;
// After a string command that moved `bytes`.
inline void worked(size_t bytes) {
  if (bytes >= kLongStringWork && long_work) [[unlikely]]
    long_work();
}

// Whether a string command moves `bytes` a piece at a time, the hook
// called between the pieces: a single copy of a huge string then lets the
// caller be heard (paused, stopped) within it, and goes on from where it
// was. Without a hook, as the programs run, it moves them in one go.
inline bool in_pieces(size_t bytes) { return bytes > kLongStringWork && long_work; }

// Appends `text` to `cell`, which has the room for it (so `text` may be a
// part of the cell itself: nothing moves), a piece at a time.
[[gnu::noinline]] void append_in_pieces(std::string& cell, std::string_view text) {
  while (text.size() > kLongStringWork) {
    cell.append(text.substr(0, kLongStringWork));
    text.remove_prefix(kLongStringWork);
    long_work();
  }
  cell.append(text);
}

// Prints the diagnostic; the command that fails tells why on its way out.
[[gnu::cold]] int fail(Message m) {
  release_memory_reserve();  // for the explanation and the report
  print_line(text_of(m));
  record_failure(m);
  return kFailure;
}

// A failure whose cause only the command itself knows: the cause's row
// (QRVM_CAUSES) gives its message.
[[gnu::cold]] int fail(Cause cause, uint64_t number = 0) {
  print_line(text_of(message_of(cause)));
  record_failure(cause, number);
  return kFailure;
}

// The control commands active or being skipped, innermost first.
ControlFrame* frames = nullptr;
int nesting = 0;

// Enters a control command's frame for its lifetime.
struct InsideControl {
  ControlFrame frame;
  InsideControl(Command c, uint64_t offset) : frame{c, offset, 0, frames} {
    ++nesting;
    frames = &frame;
  }
  ~InsideControl() {
    --nesting;
    frames = frame.outer;
  }
  InsideControl(const InsideControl&) = delete;
  InsideControl& operator=(const InsideControl&) = delete;
};

// Completes the failure record once, at the command that failed.
[[gnu::cold]] void explain_failure(Command c, std::string_view word, uint64_t offset, const int32_t* integers,
                                   const std::string* words) {
  if (command_recorded()) return;
  Controller controller;
  if (frames) controller = {frames->command, frames->offset};
  record_command(c, word, offset, integers, words, controller);
}
template <typename Word, size_t N>
[[gnu::cold]] void explain_failure(Command c, std::string_view word, uint64_t offset, const int32_t* integers,
                                   const std::array<Word, N>& words) {
  std::string kept[N ? N : 1];
  for (size_t i = 0; i < N; ++i) kept[i] = std::string_view(words[i]);
  explain_failure(c, word, offset, integers, kept);
}

// A console warning waits for the trace line of its command when both go
// to standard error, so that they stand in the order they happened there.
[[gnu::cold]] bool warn_after_trace_line() { return plain_tracer == trace_to_stderr; }

// --- Operands, read as the command table lists them --------------------------

// The operand reads and checks are unrolled at compile time; forced inline,
// since they are the commands' common path.
#define QRVM_INLINE __attribute__((always_inline))

// A word operand, kept whole with the command's operands (a word read
// keeps at most Stream::kWordKeep bytes): copied out of the stream's buffer
// without a string's general assignment, and nothing to give back.
class KeptWord {
 public:
  // Comparisons and command words are short: copied in two pieces that
  // may overlap, without a call.
  QRVM_INLINE void keep(std::string_view word) {
    const char* from = word.data();
    size_t n = word.size();
    size_ = static_cast<uint8_t>(n);
    if (n >= 4 && n <= 8) {
      copy_ends<4>(from, n);
    } else if (n >= 2 && n < 4) {
      copy_ends<2>(from, n);
    } else if (n != 0) {
      __builtin_memcpy(bytes_.data(), from, n);  // n <= kWordKeep, the room there is
    }
  }
  QRVM_INLINE operator std::string_view() const { return {bytes_.data(), size_}; }

 private:
  // The first and the last kPiece bytes of n (kPiece to 2 kPiece).
  template <size_t kPiece>
  QRVM_INLINE void copy_ends(const char* from, size_t n) {
    char first[kPiece], last[kPiece];
    __builtin_memcpy(first, from, kPiece);
    __builtin_memcpy(last, from + n - kPiece, kPiece);
    __builtin_memcpy(bytes_.data(), first, kPiece);
    __builtin_memcpy(bytes_.data() + n - kPiece, last, kPiece);
  }

  std::array<char, Stream::kWordKeep> bytes_;
  uint8_t size_ = 0;
};

template <Command C>
struct Args {
  static constexpr const CommandInfo& shape = info(C);
  std::array<int32_t, shape.integers> integers;  // all read before any use
  std::array<KeptWord, shape.words> words;
  std::array<uint64_t, shape.words> word_keys;  // each word's (Stream::word_key)
  uint64_t offset = 0;                          // where the command word begins
};

template <Command C>
constexpr int integer_index(size_t operand) {
  int k = 0;
  for (size_t i = 0; i < operand; ++i) k += is_integer(info(C).operands[i].kind);
  return k;
}
template <Command C>
constexpr int word_index(size_t operand) {
  int k = 0;
  for (size_t i = 0; i < operand; ++i) k += is_word(info(C).operands[i].kind);
  return k;
}

// Calls f(std::integral_constant<size_t, I>) for every operand in order,
// while it returns true.
template <Command C, typename F>
QRVM_INLINE inline bool each_operand(F f) {
  return [&]<size_t... I>(std::index_sequence<I...>) QRVM_INLINE {
    return (f(std::integral_constant<size_t, I>{}) && ...);
  }
  (std::make_index_sequence<info(C).count>{});
}

// The integer and word operands, in order; lines and an "if"'s command
// word are the command's own to read.
template <Command C>
QRVM_INLINE inline void read_operands(Args<C>& x) {
  if constexpr (info(C).words == 0 && info(C).integers > 0) {  // the integers are read in a row
    in().integers<info(C).integers>(x.integers.data());
  } else {
    each_operand<C>([&](auto i) QRVM_INLINE {
      constexpr Kind kind = info(C).operands[decltype(i)::value].kind;
      if constexpr (is_integer(kind)) x.integers[integer_index<C>(i)] = in().integer();
      if constexpr (is_word(kind)) {
        x.words[word_index<C>(i)].keep(in().word());
        x.word_keys[word_index<C>(i)] = in().word_key();
      }
      return true;
    });
  }
}

// Whether every integer operand of the given kinds holds a value its kind
// admits.
template <Command C, Kind... Kinds>
QRVM_INLINE inline bool admitted(const Args<C>& x) {
  return each_operand<C>([&](auto i) QRVM_INLINE {
    constexpr Kind kind = info(C).operands[decltype(i)::value].kind;
    if constexpr (((kind == Kinds) || ...)) return admits(kind, x.integers[integer_index<C>(i)]);
    return true;
  });
}
template <Command C>
QRVM_INLINE inline bool cells_valid(const Args<C>& x) {
  return admitted<C, Kind::numeric_cell, Kind::string_cell>(x);
}

// Cell addresses first, then type codes.
template <Command C>
QRVM_INLINE inline int check(const Args<C>& x) {
  if (!cells_valid(x)) return fail(Message::memory);
  if (!admitted<C, Kind::type_code>(x)) return fail(Message::type);
  return kContinue;
}

// The cells a command wrote, for the tracer: its written operands, each
// in the bank the table gives it.
template <Command C>
void note_written_cells(const Args<C>& x, TraceEvent& e) {
  e.written_count = 0;
  each_operand<C>([&](auto i) QRVM_INLINE {
    constexpr Operand o = info(C).operands[decltype(i)::value];
    if constexpr (o.written)
      e.written[e.written_count++] = {bank_of_cell(o, x.integers.data()), x.integers[integer_index<C>(i)]};
    return true;
  });
}

// How many of a command's integer and word reads read nothing, when they
// failed the command stream: the last ones.
[[gnu::cold]] int unread_reads(bool read_failed, const CommandInfo& shape) {
  if (!read_failed) return 0;
  uint64_t reads = static_cast<uint64_t>(shape.integers + shape.words);
  return static_cast<int>(std::min(in().failed_reads(), reads));
}

// Hot, unlike the rest of a traced run, whose callers would have it
// optimized for size: the event would be cleared by "rep stos" (see
// TraceEvent()).
template <typename Word>
[[gnu::noinline, gnu::hot]] TraceEvent event_of(Command c, std::string_view word, uint64_t offset,
                                                const int32_t* integers, int integer_count, const Word* words,
                                                int word_count) {
  TraceEvent e;
  e.command = c;
  e.word = word;
  e.depth = nesting;
  e.controls = frames;
  e.offset = offset;
  e.integers = integers;
  e.integer_count = integer_count;
  e.word_count = word_count;
  for (int i = 0; i < word_count; ++i) e.words[i] = std::string_view(words[i]);
  return e;
}

template <Command C>
TraceEvent event_of(const Args<C>& x) {
  return event_of(C, info(C).word, x.offset, x.integers.data(), info(C).integers, x.words.data(),
                  info(C).words);
}

// --- The commands --------------------------------------------------------------

// The part of each command after its integer and word operands are read:
// every command has its own specialization; this one is only met by a
// command that has none.
template <Command C>
int act(Args<C>&) {
  static_assert(C == Command::none,
                "a command has no act<Command::...> of its own: write it in run.cpp (the "
                "instantiation notes name the command C)");
  return kFailure;
}

// Runs the handler; a command that runs out of memory fails.
template <Command C>
QRVM_INLINE inline int perform(Args<C>& x) {
  try {
    return act<C>(x);
  } catch (const std::bad_alloc&) {
    return fail(Cause::memory_ran_out);
  }
}

// What the command being traced printed.
Captured printed;

// Captures what is printed while it lives, however the command ends.
struct Capture {
  explicit Capture(Captured* into) { capture_output(into); }
  ~Capture() { capture_output(nullptr); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
};

// The hooks of run_command for an untraced run: nothing but the act.
struct Untraced {
  QRVM_INLINE void before_reads() {}
  template <Command C>
  QRVM_INLINE int after_reads(const Args<C>&) {
    return kContinue;
  }
  template <Command C>
  QRVM_INLINE int perform(Args<C>& x) {
    return ::perform(x);
  }
  template <Command C>
  QRVM_INLINE void after(const Args<C>&, int) {}
};

// The hooks of a traced run: what the reads met, what the command printed,
// and the event of a command that is not a control command (those report
// their tests instead).
struct Traced {
  bool was_failed = false, console_was_failed = false, read_failed = false;
  uint64_t reads_from = 0;
  void before_reads() {
    reads_from = in().position();
    was_failed = in().failed();
    console_was_failed = console_input->failed();
  }
  // An observer hears of the command before it acts, and may halt it.
  template <Command C>
  int after_reads(const Args<C>& x) {
    read_failed = !was_failed && in().failed();
    if (!before_events) return kContinue;
    TraceEvent e = event_of(x);
    e.what = TraceEvent::What::before;
    e.read_failed = read_failed;
    note_written_cells(x, e);
    return tell(e) == kHalt ? kHalt : kContinue;
  }
  template <Command C>
  int perform(Args<C>& x) {
    if (plain_tracer == lint_observe) lint_before<C>(x.integers.data());
    printed.size = 0;
    Capture capture(&printed);  // a cancelled read unwinds through it
    return ::perform(x);
  }
  template <Command C>
  void after(const Args<C>& x, int ret) {
    if constexpr (C != Command::if_ && C != Command::while_) {
      TraceEvent e = event_of(x);
      e.result = ret;
      e.printed = printed.shown();
      e.printed_size = printed.size;
      e.read_failed = read_failed;
      e.reads_from = reads_from;
      e.unread = was_failed ? info(C).integers + info(C).words : unread_reads(read_failed, info(C));
      e.console_failed = !console_was_failed && console_input->failed();
      if (ret == kContinue) note_written_cells(x, e);
      tell(e);
      if (e.console_failed) console_warning_now();  // after the line of its "get"
    }
  }
};

// The hooks of a run the lint watches and nobody traces: an untraced run's,
// but the lint keeps its cells inline (lint_watch.h), and makes an event
// only for a command a rule may have something to say about.
struct Linted : Untraced {
  template <Command C>
  QRVM_INLINE int perform(Args<C>& x) {
    lint_before<C>(x.integers.data());
    return ::perform(x);
  }
  template <Command C>
  QRVM_INLINE void after(const Args<C>& x, int ret) {
    if constexpr (C != Command::if_ && C != Command::while_)
      if (lint_wants<C>(x.integers.data(), ret, x.offset)) [[unlikely]]
        tell_lint(x, ret);
  }
  template <Command C>
  [[gnu::noinline, gnu::cold]] static void tell_lint(const Args<C>& x, int ret) {
    TraceEvent e = event_of(x);
    e.result = ret;
    if (ret == kContinue) note_written_cells(x, e);
    lint_event(e);
  }
};

// The hooks of a traced run whose commands a command watcher hears of:
// no event for them, and the lint's cells inline as Linted keeps them
// when the lint is the tracer.
struct Watched : Untraced {
  template <Command C>
  QRVM_INLINE int perform(Args<C>& x) {
    if (plain_tracer == lint_observe) lint_before<C>(x.integers.data());
    return ::perform(x);
  }
  template <Command C>
  QRVM_INLINE void after(const Args<C>& x, int ret) {
    static_assert(C != Command::if_ && C != Command::while_, "their tests are the tracer's");
    command_watcher(C, x.offset, x.integers.data(), nesting);  // before the lint, as a tracer is
    if (plain_tracer == lint_observe && lint_wants<C>(x.integers.data(), ret, x.offset)) [[unlikely]]
      Linted::tell_lint(x, ret);
  }
};

// Runs a command from the reads of its operands to the explanation of a
// failure, the tracer's hooks (Traced) around its steps or none
// (Untraced). `at` is where its word begins.
template <Command C, typename Hooks>
QRVM_INLINE inline int run_command(uint64_t at) {
  Hooks hooks;
  Args<C> x;
  x.offset = at;
  hooks.before_reads();
  read_operands(x);
  if (hooks.after_reads(x) == kHalt) return kHalt;
  int ret = hooks.perform(x);
  hooks.after(x, ret);
  if (ret == kFailure) [[unlikely]]
    explain_failure(C, info(C).word, x.offset, x.integers.data(), x.words);
  return ret;
}

template <Command C>
[[gnu::noinline, gnu::cold]] int run_traced(uint64_t at) {
  // The control commands tell their tests (trace_test) either way.
  if constexpr (C != Command::if_ && C != Command::while_) {
    if (lint_watch.fast) return run_command<C, Linted>(at);
    if (command_watcher) return run_command<C, Watched>(at);
  }
  return run_command<C, Traced>(at);
}

template <Command C>
[[gnu::noinline]] int invoke(uint64_t at) {
  if (tracer) [[unlikely]]
    return run_traced<C>(at);
  return run_command<C, Untraced>(at);
}

int dispatch(Command c, std::string_view word, uint64_t at);
int dispatch_keyed(std::string_view word, uint64_t key, uint64_t text, uint64_t at);
// Runs a word just read from the command stream.
int execute(std::string_view word) { return dispatch(lookup(word), word, in().word_offset()); }

template <>
QRVM_INLINE inline int act<Command::nop>(Args<Command::nop>&) {
  in().skip_line();
  return kContinue;
}

template <>
QRVM_INLINE inline int act<Command::end>(Args<Command::end>&) {
  return kStop;
}

// Numeric commands

// The cell of each bank a command stores into when the type code does not
// select the bank (store_in_chosen_bank): a cell of no bank.
int32_t no_integer_cell;
signed char no_character_cell;
float no_float_cell;

// The cell, when `chosen`, else `none`; chosen without a branch.
template <typename T>
QRVM_INLINE inline T* cell_or_none(bool chosen, T* cell, T* none) {
  uintptr_t to = reinterpret_cast<uintptr_t>(cell), away = reinterpret_cast<uintptr_t>(none);
  return reinterpret_cast<T*>(away ^ ((to ^ away) & (uintptr_t{0} - chosen)));
}

// Stores value(bank) in cell `cell` of the numeric bank a checked type
// code selects, without a branch on the code: each bank's value is
// computed and stored, the banks not selected storing theirs in a cell of
// no bank. Where the types vary from command to command, a branch on the
// code would be mispredicted two times in three. Only for the commands that
// programs of repeated arithmetic do not run: a store whose place comes
// later than a branch's guess holds back the commands that read the cell
// next, and a loop of "plus" took 1.2-1.4 times as long.
template <typename F>
QRVM_INLINE inline void store_in_chosen_bank(int32_t type_code, int32_t cell, F value) {
  *cell_or_none(type_code == type_code_of(Bank::memi), &memi[cell], &no_integer_cell) = value(memi);
  *cell_or_none(type_code == type_code_of(Bank::memc), &memc[cell], &no_character_cell) = value(memc);
  *cell_or_none(type_code == type_code_of(Bank::memf), &memf[cell], &no_float_cell) = value(memf);
}

template <>
QRVM_INLINE inline int act<Command::set>(Args<Command::set>& x) {
  if (check(x) == kFailure) return kFailure;
  int32_t a = x.integers[0], b = x.integers[1],
          c = x.integers[2];  // not bound: clang 14 lambdas cannot capture bindings
  store_in_chosen_bank(c, a, [&](auto& bank) QRVM_INLINE { return converted<cell_type<decltype(bank)>>(b); });
  return kContinue;
}

template <>
QRVM_INLINE inline int act<Command::copy>(Args<Command::copy>& x) {
  if (check(x) == kFailure) return kFailure;
  int32_t a = x.integers[0], b = x.integers[1],
          c = x.integers[2];  // not bound: clang 14 lambdas cannot capture bindings
  store_in_chosen_bank(c, b, [&](auto& bank) QRVM_INLINE { return bank[a]; });
  return kContinue;
}

template <>
QRVM_INLINE inline int act<Command::convert>(Args<Command::convert>& x) {
  if (check(x) == kFailure) return kFailure;
  int32_t a = x.integers[0], b = x.integers[1], c = x.integers[2],
          d = x.integers[3];  // not bound: clang 14 lambdas cannot capture bindings
  // Through int for the integer and character sources; a float source
  // converts directly, so that it keeps its fraction and its bits.
  visit_bank(b, [&](auto& from) {
    auto v = from[a];
    visit_bank(d, [&](auto& to) { to[c] = converted<cell_type<decltype(to)>>(v); });
  });
  return kContinue;
}

// The operation of an arithmetic command on integers (the character bank
// computes in int too); only division can fail.
template <Command C>
QRVM_INLINE inline int integer_op(int32_t x, int32_t y, int32_t& result) {
  if constexpr (C == Command::plus) result = wrap_add(x, y);
  if constexpr (C == Command::minus) result = wrap_sub(x, y);
  if constexpr (C == Command::times) result = wrap_mul(x, y);
  if constexpr (C == Command::divide) {
    if (y == 0) return fail(Message::division_by_zero);
    result = wrap_div(x, y);
  }
  return kContinue;
}

template <Command C>
QRVM_INLINE inline float float_op(float x, float y) {
  if constexpr (C == Command::plus) return x + y;
  if constexpr (C == Command::minus) return x - y;
  if constexpr (C == Command::times) return x * y;
  if constexpr (C == Command::divide) return x / y;
}

// "plus", "minus", "times" and "divide".
template <Command C>
QRVM_INLINE inline int arithmetic(Args<C>& x) {
  if (check(x) == kFailure) return kFailure;
  int32_t a = x.integers[0], b = x.integers[1], c = x.integers[2],
          d = x.integers[3];  // not bound: clang 14 lambdas cannot capture bindings
  return visit_bank(d, [&](auto& bank) QRVM_INLINE {
    using Cell = cell_type<decltype(bank)>;
    if constexpr (std::is_same_v<Cell, float>) {
      bank[c] = float_op<C>(bank[a], bank[b]);
    } else {
      // In int, then the low 8 bits for a character: -128 / -1 gives 128,
      // stored as -128.
      int32_t result = 0;
      if (integer_op<C>(bank[a], bank[b], result) == kFailure) return kFailure;
      bank[c] = converted<Cell>(result);
    }
    return kContinue;
  });
}

template <>
QRVM_INLINE inline int act<Command::plus>(Args<Command::plus>& x) {
  return arithmetic(x);
}
template <>
QRVM_INLINE inline int act<Command::minus>(Args<Command::minus>& x) {
  return arithmetic(x);
}
template <>
QRVM_INLINE inline int act<Command::times>(Args<Command::times>& x) {
  return arithmetic(x);
}
template <>
QRVM_INLINE inline int act<Command::divide>(Args<Command::divide>& x) {
  return arithmetic(x);
}

template <>
QRVM_INLINE inline int act<Command::mod>(Args<Command::mod>& x) {
  if (check(x) == kFailure) return kFailure;
  auto [a, b, c] = x.integers;
  if (memi[b] == 0) return fail(Message::division_by_zero);
  memi[c] = wrap_mod(memi[a], memi[b]);
  return kContinue;
}

// Console commands

// A value of console input for a cell of type T.
template <typename T>
QRVM_INLINE inline T console_value() {
  if constexpr (std::is_same_v<T, int32_t>)
    return console_input->integer();
  else if constexpr (std::is_same_v<T, signed char>)
    return static_cast<signed char>(console_input->character());
  else
    return console_input->real();
}

// A cell as "put" prints it: an integer in decimal, a character as its
// byte, a float as format_float writes it.
void print_cell(int32_t v) {
  char buffer[16];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  (void)ec;
  print_line({buffer, static_cast<size_t>(end - buffer)});
}
void print_cell(signed char c) {
  char byte = static_cast<char>(c);
  print_line({&byte, 1});
}
void print_cell(float f) {
  char buffer[32];
  print_line(format_float(f, buffer));
}

template <>
QRVM_INLINE inline int act<Command::get>(Args<Command::get>& x) {
  if (check(x) == kFailure) return kFailure;
  int32_t a = x.integers[0], b = x.integers[1];  // not bound: clang 14 lambdas cannot capture bindings
  awaiting = Awaiting::console_input;
  visit_bank(b, [&](auto& bank) { bank[a] = console_value<cell_type<decltype(bank)>>(); });
  awaiting = Awaiting::operands;
  if (console_input->failed()) [[unlikely]]
    record_console_failure(x.offset, Command::get, a, b, warn_after_trace_line());
  ++console_values;
  return kContinue;
}

template <>
QRVM_INLINE inline int act<Command::put>(Args<Command::put>& x) {
  if (check(x) == kFailure) return kFailure;
  int32_t a = x.integers[0], b = x.integers[1];  // not bound: clang 14 lambdas cannot capture bindings
  visit_bank(b, [&](auto& bank) { print_cell(bank[a]); });
  return kContinue;
}

// String commands and exec. Only they allocate: running out of memory
// fails the command and leaves its cell as it was.

// A line that lies in the block is copied into the cell. Any other goes
// through line_read, then is swapped into the cell: the cell's old buffer
// takes the next such line, so that storing them allocates nothing once
// the buffers are large enough. A buffer over kLargestReused is not kept.
std::string line_read;
constexpr size_t kLargestReused = 1 << 20;

// Gives a string's buffer back: emptied, it fits in the string itself.
void release(std::string& s) {
  s.clear();
  s.shrink_to_fit();
}

// Replaces the text of a cell with bytes from elsewhere. The cell keeps
// its room, and within it the bytes are copied without the general
// replace; it throws only where assign() would, to the same effect.
void copy_into(std::string& cell, std::string_view text) {
  cell.resize(text.size());
  std::memcpy(cell.data(), text.data(), text.size());
}

int store_line(Stream& from, int a) {
  std::string& cell = text_cell(a);
  std::string_view text;
  if (cell.capacity() <= kLargestReused && from.line_in_block(text)) {
    if (text.size() > kMaxString) return fail(Cause::line_too_long);
    try {
      copy_into(cell, text);  // which has no effect if it throws
    } catch (const std::bad_alloc&) {
      return fail(Cause::memory_ran_out_for_the_line);
    }
    return kContinue;
  }
  if (!from.line(line_read, kMaxString)) {
    // Over the limit, the read kept one byte more; short of it, memory ran
    // out. Either way the buffer goes first, to leave room for the report.
    bool longer = line_read.size() > kMaxString;
    release(line_read);
    return fail(longer ? Cause::line_too_long : Cause::memory_ran_out_for_the_line);
  }
  std::swap(cell, line_read);
  if (line_read.capacity() > kLargestReused) release(line_read);
  return kContinue;
}

template <>
QRVM_INLINE inline int act<Command::sset>(Args<Command::sset>& x) {
  auto [a] = x.integers;
  if (!admits(Kind::string_cell, a)) {
    in().skip_line();
    return fail(Message::memory);
  }
  return store_line(in(), a);
}

// The copy of scopy, a piece at a time. The room is made first, apart:
// if it cannot be had, the cell is as it was.
[[gnu::noinline]] void copy_in_pieces(std::string& cell, const std::string& text) {
  if (cell.capacity() < text.size()) {
    std::string room;
    room.reserve(text.size());
    cell.swap(room);
  }
  cell.clear();
  append_in_pieces(cell, text);
}

// The second cell's text after the first's, in the second cell (which has
// the room), a piece at a time: the cell grows, its text moves to the end
// from its last piece back, then the first text fills the start.
[[gnu::noinline]] void prepend_in_pieces(std::string& cell, std::string_view first) {
  size_t old = cell.size(), size = old + first.size();
  while (cell.size() < size) {
    cell.resize(std::min(size, cell.size() + kLongStringWork));
    long_work();
  }
  char* bytes = cell.data();
  for (size_t left = old; left > 0;) {
    size_t piece = std::min(left, kLongStringWork);
    left -= piece;
    std::memmove(bytes + first.size() + left, bytes + left, piece);
    long_work();
  }
  for (size_t at = 0; at < first.size(); at += kLongStringWork) {
    std::memcpy(bytes + at, first.data() + at, std::min(kLongStringWork, first.size() - at));
    long_work();
  }
}

template <>
QRVM_INLINE inline int act<Command::scopy>(Args<Command::scopy>& x) {
  if (check(x) == kFailure) return kFailure;
  auto [a, b] = x.integers;
  if (in_pieces(text_cell(a).size()) && a != b) [[unlikely]]
    copy_in_pieces(text_cell(b), text_cell(a));
  else
    text_cell(b) = text_cell(a);
  worked(text_cell(b).size());
  return kContinue;
}

// The two texts, one after the other, in a cell that is neither of them
// and has the room.
void join_into(std::string& joined, std::string_view first, std::string_view second) {
  joined.resize(first.size() + second.size());
  std::memcpy(joined.data(), first.data(), first.size());
  std::memcpy(joined.data() + first.size(), second.data(), second.size());
}

template <>
QRVM_INLINE inline int act<Command::splus>(Args<Command::splus>& x) {
  if (check(x) == kFailure) return kFailure;
  auto [a, b, c] = x.integers;
  const std::string& first = text_cell(a);
  const std::string& second = text_cell(b);
  size_t size = first.size() + second.size();
  // Checked before anything is allocated.
  if (size > kMaxString) return fail(Cause::string_too_long, size);
  // Room first, in the destination itself: what follows cannot fail, and
  // a cell that already has the room allocates nothing.
  std::string& joined = text_cell(c);
  joined.reserve(size);
  if (in_pieces(size)) [[unlikely]] {
    if (c == a) {
      append_in_pieces(joined, second);
    } else if (c == b) {
      prepend_in_pieces(joined, first);
    } else {
      joined.clear();
      append_in_pieces(joined, first);
      append_in_pieces(joined, second);
    }
  } else if (c == a) {
    joined.append(second);
  } else if (c == b) {
    joined.insert(0, first);
  } else {  // three cells, or the same two
    join_into(joined, first, second);
  }
  worked(size);
  return kContinue;
}

template <>
QRVM_INLINE inline int act<Command::sget>(Args<Command::sget>& x) {
  if (check(x) == kFailure) return kFailure;
  awaiting = Awaiting::console_input;
  int ret = store_line(*console_input, x.integers[0]);
  awaiting = Awaiting::operands;
  if (console_input->failed()) [[unlikely]]
    record_console_failure(x.offset, Command::sget, x.integers[0], 0, warn_after_trace_line());
  ++console_values;
  return ret;
}

template <>
QRVM_INLINE inline int act<Command::sput>(Args<Command::sput>& x) {
  if (check(x) == kFailure) return kFailure;
  print_line(text_cell(x.integers[0]));
  worked(text_cell(x.integers[0]).size());
  return kContinue;
}

template <>
QRVM_INLINE inline int act<Command::ssize>(Args<Command::ssize>& x) {
  if (check(x) == kFailure) return kFailure;
  auto [a, b] = x.integers;
  memi[b] = static_cast<int32_t>(text_cell(a).size());
  return kContinue;
}

template <>
QRVM_INLINE inline int act<Command::exec>(Args<Command::exec>& x) {
  if (check(x) == kFailure) return kFailure;
  auto [a, b] = x.integers;
  if (!exec_allowed()) {
    note_exec_refused(x.offset);
    memi[b] = -1;
    return kContinue;
  }
  flush_output();  // what was printed before stands before the command's output
  memi[b] = host_system(text_cell(a).c_str());
  return kContinue;
}

// --- Conditions ------------------------------------------------------------------

// The comparison a word names; false when it names none.
bool comparison_of(std::string_view word, Comparison& cmp) {
  for (size_t i = 0; i < std::size(kComparisonWords); ++i) {
    if (word == kComparisonWords[i]) {
      cmp = static_cast<Comparison>(i);
      return true;
    }
  }
  return false;
}

// Each comparison by the operator the table gives it.
template <typename T>
bool compare(Comparison cmp, T x, T y) {
  switch (cmp) {
#define QRVM_COMPARE(word, op, ...) \
  case Comparison::word: return x op y;
    QRVM_COMPARISONS(QRVM_COMPARE)
#undef QRVM_COMPARE
  }
  return false;
}

// The comparison a word names, by the word's key; false when it names
// none. Compared with every comparison's key at once: no branch on which.
constexpr std::array<uint64_t, std::size(kComparisonWords)> kComparisonKeys = [] {
  std::array<uint64_t, std::size(kComparisonWords)> keys{};
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = command_lookup::key(kComparisonWords[i]);
  return keys;
}();
QRVM_INLINE inline bool comparison_of_key(uint64_t key, Comparison& cmp) {
  unsigned found = 0, index = 0;
  for (unsigned i = 0; i < kComparisonKeys.size(); ++i) {
    unsigned match = key == kComparisonKeys[i];
    found |= match;
    index |= match * i;
  }
  cmp = static_cast<Comparison>(index);
  return found != 0;
}

// Bit c is whether comparison c holds between x and y.
template <typename T>
QRVM_INLINE inline unsigned comparisons_of(T x, T y) {
  unsigned bits = 0;
#define QRVM_COMPARISON_BIT(word, op, ...) bits |= unsigned{x op y} << static_cast<int>(Comparison::word);
  QRVM_COMPARISONS(QRVM_COMPARISON_BIT)
#undef QRVM_COMPARISON_BIT
  return bits;
}

// Whether a comparison of two cells holds in the bank a checked type code
// selects, with no branch on the code or the comparison: each bank's
// comparisons are made and the code's chosen. An "if" meets a new type and
// comparison each time, where branches on them would be mispredicted; a
// "while" tests the same every pass, and branches (CheckedComparison) cost
// it less.
QRVM_INLINE inline bool holds_in_any_bank(int32_t type, Comparison cmp, int32_t id_a, int32_t id_b) {
  unsigned in_integers = comparisons_of(memi[id_a], memi[id_b]);
  unsigned in_characters = comparisons_of(memc[id_a], memc[id_b]);
  unsigned in_floats = comparisons_of(memf[id_a], memf[id_b]);
  unsigned bits = (in_integers & (0u - (type == type_code_of(Bank::memi)))) |
                  (in_characters & (0u - (type == type_code_of(Bank::memc)))) |
                  (in_floats & (0u - (type == type_code_of(Bank::memf))));
  return (bits >> static_cast<int>(cmp)) & 1;
}

// A checked comparison of two cells, as "if" and "while" test it. Its
// visit is written in holds() itself: through a second inline function,
// the loop of "while" took two instructions more a pass.
struct CheckedComparison {
  int type;
  Comparison cmp;
  int id_a, id_b;
  QRVM_INLINE bool holds() const {
    return visit_bank(type, [&](auto& bank) QRVM_INLINE { return compare(cmp, bank[id_a], bank[id_b]); });
  }
};

// --- Control commands ------------------------------------------------------------

// Kept out of line: the control commands' frames stay small, since
// nesting stacks them a thousand deep.
template <Command C>
[[gnu::noinline, gnu::cold]] void trace_test(const Args<C>& x, int con, int passes) {
  TraceEvent t = event_of(x);
  t.what = TraceEvent::What::test;
  t.result = con;
  t.passes = passes;
  if (passes == 0) {  // its own reads came just before
    t.read_failed = in().failed() && in().failed_offset() > x.offset;
    t.unread = unread_reads(t.read_failed, info(C));
  }
  t.depth = nesting - 1;
  tell(t);
}

int skip(std::string_view word);

template <>
QRVM_INLINE inline int act<Command::if_>(Args<Command::if_>& x) {
  auto [type, id_a, id_b] = x.integers;
  if (nesting >= nesting_limit) return fail(Message::nesting);
  InsideControl inside(Command::if_, x.offset);
  if (!cells_valid(x)) return fail(Message::memory);
  Comparison cmp;
  int ret;
  if (is_type_code(type) && comparison_of_key(x.word_keys[0], cmp)) [[likely]]
    ret = holds_in_any_bank(type, cmp, id_a, id_b) ? kHolds : kDoesNotHold;
  else
    ret = condition(type, id_a, x.words[0], id_b);  // which fails as it should
  if (tracer) trace_test(x, ret, 0);
  if (ret == kFailure) return kFailure;
  // The command the condition controls reads its own operands, or a false
  // condition consumes them unread. Its result is the if's.
  auto [word, key, text] = in().keyed_word();
  if (ret == kHolds) return dispatch_keyed(word, key, text, in().word_offset());
  return skip(word);
}

[[gnu::noinline, gnu::cold]] int ended_inside_the_loop(int passes) {
  return fail(Cause::program_ends_inside_loop, static_cast<uint64_t>(passes));
}

// A "while" ended: a number where the next command word should be is
// then explained from it.
[[gnu::cold]] void loop_ended(int passes) {
  last_control_end = {Command::while_, frames->offset, in().position(), passes, Command::none};
}

// A failure in a pass of a "while" tells the pass, from 1.
[[gnu::noinline, gnu::cold]] int pass_failed(int ret, int passes) {
  if (ret == kFailure) record_pass(passes + 1);
  return ret;
}

int invalid(std::string_view word, uint64_t at);

// Each command's handler, for a "while" that runs the same one every pass.
using Handler = int (*)(uint64_t at);
constexpr Handler kHandlers[] = {
#define QRVM_HANDLER(id, ...) invoke<Command::id>,
    QRVM_COMMANDS(QRVM_HANDLER)
#undef QRVM_HANDLER
};

// The handler of each slot of the command lookup (commands.h): the loop's
// dispatch is then one indirect call chosen by the word's first bytes, with
// no switch on the command between, which shortens the way from a command
// word's bytes to its handler. No key matches an empty slot, whose handler
// is never called.
[[gnu::cold]] int no_command(uint64_t) { return kFailure; }
constexpr std::array<Handler, command_lookup::kSlotCount> kSlotHandlers = [] {
  std::array<Handler, command_lookup::kSlotCount> slots{};
  for (unsigned s = 0; s < slots.size(); ++s) {
    Command c = command_lookup::kSlots.at[s];
    slots[s] = c == Command::none ? no_command : kHandlers[static_cast<int>(c)];
  }
  return slots;
}();

// How the passes of a "while" are run beyond those of repeat<C>: none for
// an untraced loop with a body word that names a command; else each pass
// through the body's handler (none: the word names no command) and each
// test told to the tracer.
struct Untold {};
struct Told {
  Handler handler;
  std::string_view body;
  const Args<Command::while_>* loop;
};

// The passes of a "while" after its first test held. Untraced, its body
// command C runs inline: a pass costs no call. A control command as the
// body goes through its handler instead, so that nesting stacks only the
// small frames of the handlers.
template <Command C, typename How = Untold>
[[gnu::noinline]] int repeat(CheckedComparison condition, uint64_t body_at, How how = {}) {
  for (int passes = 0;; ++passes) {
    // An exhausted command stream would feed the body nothing but zeros
    // for ever.
    if (in().failed()) return ended_inside_the_loop(passes);
    int ret;
    if constexpr (std::is_same_v<How, Told>) {
      frames->pass = passes + 1;  // the loop's own frame
      ret = how.handler ? how.handler(body_at) : invalid(how.body, body_at);
    } else if constexpr (C == Command::if_ || C == Command::while_)
      ret = invoke<C>(body_at);
    else
      ret = run_command<C, Untraced>(body_at);
    if (ret != kContinue) [[unlikely]]
      return pass_failed(ret, passes);
    bool holds = condition.holds();
    if constexpr (std::is_same_v<How, Told>)
      if (tracer) trace_test(*how.loop, holds, passes + 1);
    if (!holds) {
      loop_ended(passes + 1);
      return kContinue;
    }
  }
}
using Repeat = int (*)(CheckedComparison condition, uint64_t body_at, Untold);
constexpr Repeat kRepeats[] = {
#define QRVM_REPEAT(id, ...) repeat<Command::id>,
    QRVM_COMMANDS(QRVM_REPEAT)
#undef QRVM_REPEAT
};
// The passes of a "while" the lint watches and nobody traces, untold (the
// lint looks at the first test). Apart from repeat<C>, whose untraced
// loops are compiled as they were without the lint (callgrind's counts of
// bench/run.sh's rows are the same to a few hundred instructions a run).
template <Command C>
[[gnu::noinline]] int linted_repeat(CheckedComparison condition, uint64_t body_at) {
  for (int passes = 0;; ++passes) {
    if (in().failed()) return ended_inside_the_loop(passes);
    int ret;
    if constexpr (C == Command::if_ || C == Command::while_)
      ret = invoke<C>(body_at);
    else
      ret = run_command<C, Linted>(body_at);
    if (ret != kContinue) [[unlikely]]
      return pass_failed(ret, passes);
    if (!condition.holds()) {
      loop_ended(passes + 1);
      return kContinue;
    }
  }
}
using LintedRepeat = int (*)(CheckedComparison condition, uint64_t body_at);
constexpr LintedRepeat kLintedRepeats[] = {
#define QRVM_LINTED_REPEAT(id, ...) linted_repeat<Command::id>,
    QRVM_COMMANDS(QRVM_LINTED_REPEAT)
#undef QRVM_LINTED_REPEAT
};

template <>
QRVM_INLINE inline int act<Command::while_>(Args<Command::while_>& x) {
  auto [type, id_a, id_b] = x.integers;
  if (nesting >= nesting_limit) return fail(Message::nesting);
  InsideControl inside(Command::while_, x.offset);
  if (!cells_valid(x)) return fail(Message::memory);
  std::string_view op = x.words[0];
  std::string_view body = x.words[1];
  uint64_t body_at = in().word_offset();  // the body word was read last
  // The comparison and the body are the same on every pass: looked up once.
  Comparison cmp = Comparison::equ;
  int con;
  if (is_type_code(type) && comparison_of_key(x.word_keys[0], cmp)) [[likely]]
    con = CheckedComparison{type, cmp, id_a, id_b}.holds() ? kHolds : kDoesNotHold;
  else
    con = condition(type, id_a, op, id_b);  // which fails as it should
  if (tracer) trace_test(x, con, 0);
  if (con == kFailure) return kFailure;
  Command command = lookup_key(x.word_keys[1]);
  if (con == kHolds && !tracer && command != Command::none)
    return kRepeats[static_cast<int>(command)](CheckedComparison{type, cmp, id_a, id_b}, body_at, {});
  if (con != kHolds) {
    loop_ended(0);
    return kContinue;
  }
  if (lint_watch.fast && command != Command::none)
    return kLintedRepeats[static_cast<int>(command)](CheckedComparison{type, cmp, id_a, id_b}, body_at);
  Handler handler = command == Command::none ? nullptr : kHandlers[static_cast<int>(command)];
  return repeat<Command::none>(CheckedComparison{type, cmp, id_a, id_b}, body_at, Told{handler, body, &x});
}

// Consumes a command that a false "if" does not execute: its word (already
// read), then exactly the operands the command table gives it. A skipped
// "if" skips its own conditional command in turn; a skipped "while" takes
// its five operands.
[[gnu::noinline]] int skip(std::string_view word) {
  for (int levels = nesting;; ++levels) {
    uint64_t at = in().word_offset();
    Command c = lookup_key(in().word_key());  // the word was read last
    // The view does not outlive the reads below; a word that names no
    // command has no operands to read.
    if (c != Command::none) word = info(c).word;
    const CommandInfo& shape = info(c == Command::none ? Command::end : c);
    int32_t integers[kMaxOperands];
    std::string words[2];  // no command reads more
    int integer_count = 0, word_count = 0;
    bool controls = false;
    // Untraced, operands that are all integers are read in a row, as the
    // command reads them when it runs.
    static_assert(most_integers_alone() <= 4, "a command of integers only reads more than the cases below");
    if (!tracer && shape.integers == shape.count) {
      switch (shape.count) {
        case 1: in().integers<1>(integers); break;
        case 2: in().integers<2>(integers); break;
        case 3: in().integers<3>(integers); break;
        case 4: in().integers<4>(integers); break;
        default: break;  // none to read
      }
      last_control_end = {Command::if_, frames->offset, in().position(), 0, c};
      return kContinue;
    }
    for (int i = 0; i < shape.count; ++i) {
      Kind kind = shape.operands[i].kind;
      if (is_integer(kind)) integers[integer_count++] = in().integer();
      if (is_word(kind)) words[word_count++] = in().word();
      if (kind == Kind::line) in().skip_line();
      controls |= kind == Kind::controlled || kind == Kind::body;
    }
    if (tracer) {
      TraceEvent e = event_of(c, word, at, integers, integer_count, words, word_count);
      e.what = TraceEvent::What::skipped;
      e.depth = levels;
      tell(e);
    }
    if (controls && levels >= nesting_limit) {
      fail(Message::nesting);
      explain_failure(c, word, at, integers, words);
      return kFailure;
    }
    if (c != Command::if_) {
      last_control_end = {Command::if_, frames->offset, in().position(), 0, c};
      return kContinue;
    }
    word = in().word();
  }
}

[[gnu::noinline, gnu::cold]] int invalid(std::string_view word, uint64_t at) {
  if (tracer) {
    TraceEvent e = event_of(Command::none, word, at, nullptr, 0, static_cast<const std::string*>(nullptr), 0);
    if (before_events) {
      e.what = TraceEvent::What::before;
      if (tell(e) == kHalt) return kHalt;
      e.what = TraceEvent::What::executed;
    }
    e.result = kFailure;
    tell(e);
  }
  fail(Message::invalid);
  explain_failure(Command::none, word, at, nullptr, nullptr);
  return kFailure;
}

// A word by its key and the bytes it begins (Stream::keyed_word). The
// handler is chosen by the prefix in the text, which is loaded before the
// word's end is found; the whole key is compared meanwhile. A word of two
// that no blank follows has its slot found again from the key.
QRVM_INLINE inline int dispatch_keyed(std::string_view word, uint64_t key, uint64_t text, uint64_t at) {
  using namespace command_lookup;
  unsigned s = slot(prefix_in_text(text), kSeed);
  if (kSlots.keys[s] != key) [[unlikely]] {
    s = slot(prefix(key), kSeed);
    if (kSlots.keys[s] != key) return invalid(word, at);
  }
  return kSlotHandlers[s](at);
}

QRVM_INLINE inline int dispatch(Command c, std::string_view word, uint64_t at) {
  switch (c) {
#define QRVM_DISPATCH(id, ...) \
  case Command::id: return invoke<Command::id>(at);
    QRVM_COMMANDS(QRVM_DISPATCH)
#undef QRVM_DISPATCH
    case Command::none: break;
  }
  return invalid(word, at);
}

}  // namespace

int condition(int type, int id_a, std::string_view _cmd, int id_b) {
  if (!admits(Kind::type_code, type)) return fail(Message::type);
  Comparison cmp;
  if (!comparison_of(_cmd, cmp)) return fail(Message::operation);
  return CheckedComparison{type, cmp, id_a, id_b}.holds() ? kHolds : kDoesNotHold;
}

int run(std::string_view _cmd) { return execute(_cmd); }
int run(std::string_view word, uint64_t key, uint64_t text, uint64_t at) {
  return dispatch_keyed(word, key, text, at);
}
int run(std::string_view word, Command command) { return dispatch(command, word, in().word_offset()); }

void set_tracer(Tracer t) {
  plain_tracer = t;
  tracer = t ? tell_tracer : nullptr;
  before_events = false;
}

void set_command_watcher(CommandWatcher watcher) { command_watcher = watcher; }

void set_observer(Observer o) {
  plain_tracer = nullptr;
  tracer = o;
  before_events = o != nullptr;
}
void set_long_work(LongWork hook) { long_work = hook; }

void reset_machine() {
  reset_banks();
  forget_failures();
  forget_console_failure();
}
