#include "run.h"

#include <charconv>
#include <new>
#include <string_view>

#include "machine.h"
#include "output.h"
#include "values.h"

namespace {

// The commands, in the order of the command table.
// clang-format off
enum class Command {
  nop, end, set, copy, convert, plus, minus, times, divide, mod, get, put,
  sset, scopy, splus, sget, sput, ssize, if_, while_, exec, none
};
// clang-format on

// Whether the word equals a name of the same length; inlined byte by byte,
// since words are short.
template <size_t N>
bool same(const std::string& w, const char (&name)[N]) {
  for (size_t i = 0; i + 1 < N; ++i) {
    if (w[i] != name[i]) return false;
  }
  return true;
}

constexpr int key(size_t length, char first) {
  return static_cast<int>(length << 8) | static_cast<unsigned char>(first);
}

// Whole-word lookup by length and first byte; command words are
// case-sensitive, and a word of any other length names no command.
Command lookup(const std::string& w) {
  if (w.empty() || w.size() > 7) return Command::none;
  auto match = [&w](const auto& name, Command c) { return same(w, name) ? c : Command::none; };
  switch (key(w.size(), w[0])) {
    case key(2, 'i'): return match("if", Command::if_);
    case key(3, 'n'): return match("nop", Command::nop);
    case key(3, 'e'): return match("end", Command::end);
    case key(3, 's'): return match("set", Command::set);
    case key(3, 'm'): return match("mod", Command::mod);
    case key(3, 'g'): return match("get", Command::get);
    case key(3, 'p'): return match("put", Command::put);
    case key(4, 'c'): return match("copy", Command::copy);
    case key(4, 'p'): return match("plus", Command::plus);
    case key(4, 'e'): return match("exec", Command::exec);
    case key(4, 's'):
      if (same(w, "sset")) return Command::sset;
      if (same(w, "sget")) return Command::sget;
      return match("sput", Command::sput);
    case key(5, 'm'): return match("minus", Command::minus);
    case key(5, 't'): return match("times", Command::times);
    case key(5, 'w'): return match("while", Command::while_);
    case key(5, 's'):
      if (same(w, "scopy")) return Command::scopy;
      if (same(w, "splus")) return Command::splus;
      return match("ssize", Command::ssize);
    case key(6, 'd'): return match("divide", Command::divide);
    case key(7, 'c'): return match("convert", Command::convert);
  }
  return Command::none;
}

// Control commands active or being skipped, each inside the one before.
int nesting = 0;

struct NestingLevel {
  NestingLevel() { ++nesting; }
  ~NestingLevel() { --nesting; }
  NestingLevel(const NestingLevel&) = delete;
  NestingLevel& operator=(const NestingLevel&) = delete;
};

int fail(const char* message) {
  print_line(message);
  return kFailure;
}

bool numeric_cell(int a) { return a >= 0 && a < kCells; }
bool string_cell(int a) { return a >= kCells && a < 2 * kCells; }
bool type_code(int t) { return t >= 1 && t <= 3; }
std::string& text_cell(int a) { return mems[a - kCells]; }

Stream& in() { return *command_stream; }

// run and condition, with the word passed by reference: a "while" hands
// the same words to them on every pass.
int execute(const std::string& word);
int dispatch(Command command);

// --- Numeric commands -----------------------------------------------------

int do_set() {
  int a = in().integer(), b = in().integer(), c = in().integer();
  if (!numeric_cell(a)) return fail("Memory error");
  switch (c) {
    case 1: memi[a] = b; break;
    case 2: memc[a] = low_byte(b); break;
    case 3: memf[a] = static_cast<float>(b); break;
    default: return fail("Type error");
  }
  return kContinue;
}

int do_copy() {
  int a = in().integer(), b = in().integer(), c = in().integer();
  if (!numeric_cell(a) || !numeric_cell(b)) return fail("Memory error");
  switch (c) {
    case 1: memi[b] = memi[a]; break;
    case 2: memc[b] = memc[a]; break;
    case 3: memf[b] = memf[a]; break;
    default: return fail("Type error");
  }
  return kContinue;
}

int do_convert() {
  int a = in().integer(), b = in().integer(), c = in().integer(), d = in().integer();
  if (!numeric_cell(a) || !numeric_cell(c)) return fail("Memory error");
  if (!type_code(b) || !type_code(d)) return fail("Type error");
  // Through int for the integer and character sources; a float source
  // converts directly, so that it keeps its fraction and its bits.
  if (b == 3) {
    float f = memf[a];
    if (d == 1) memi[c] = float_to_int(f);
    if (d == 2) memc[c] = float_to_char(f);
    if (d == 3) memf[c] = f;
    return kContinue;
  }
  int32_t v = b == 1 ? memi[a] : memc[a];
  if (d == 1) memi[c] = v;
  if (d == 2) memc[c] = low_byte(v);
  if (d == 3) memf[c] = static_cast<float>(v);
  return kContinue;
}

enum class Op { plus, minus, times, divide };

int integer_op(Op op, int32_t x, int32_t y, int32_t& result) {
  switch (op) {
    case Op::plus: result = wrap_add(x, y); break;
    case Op::minus: result = wrap_sub(x, y); break;
    case Op::times: result = wrap_mul(x, y); break;
    case Op::divide:
      if (y == 0) return fail("Division by zero");
      result = wrap_div(x, y);
      break;
  }
  return kContinue;
}

float float_op(Op op, float x, float y) {
  switch (op) {
    case Op::plus: return x + y;
    case Op::minus: return x - y;
    case Op::times: return x * y;
    case Op::divide: break;
  }
  return x / y;
}

int do_arithmetic(Op op) {
  int a = in().integer(), b = in().integer(), c = in().integer(), d = in().integer();
  if (!numeric_cell(a) || !numeric_cell(b) || !numeric_cell(c)) return fail("Memory error");
  int32_t result = 0;
  switch (d) {
    case 1:
      if (integer_op(op, memi[a], memi[b], result) == kFailure) return kFailure;
      memi[c] = result;
      break;
    case 2:
      // In int, then the low 8 bits: -128 / -1 gives 128, stored as -128.
      if (integer_op(op, memc[a], memc[b], result) == kFailure) return kFailure;
      memc[c] = low_byte(result);
      break;
    case 3: memf[c] = float_op(op, memf[a], memf[b]); break;
    default: return fail("Type error");
  }
  return kContinue;
}

int do_mod() {
  int a = in().integer(), b = in().integer(), c = in().integer();
  if (!numeric_cell(a) || !numeric_cell(b) || !numeric_cell(c)) return fail("Memory error");
  if (memi[b] == 0) return fail("Division by zero");
  memi[c] = wrap_mod(memi[a], memi[b]);
  return kContinue;
}

// --- Console commands -----------------------------------------------------

int do_get() {
  int a = in().integer(), b = in().integer();
  if (!numeric_cell(a)) return fail("Memory error");
  switch (b) {
    case 1: memi[a] = console_input->integer(); break;
    case 2: memc[a] = static_cast<signed char>(console_input->character()); break;
    case 3: memf[a] = console_input->real(); break;
    default: return fail("Type error");
  }
  return kContinue;
}

int do_put() {
  int a = in().integer(), b = in().integer();
  if (!numeric_cell(a)) return fail("Memory error");
  char buffer[32];
  switch (b) {
    case 1: {
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, memi[a]);
      (void)ec;
      print_line({buffer, static_cast<size_t>(end - buffer)});
      break;
    }
    case 2: {
      char byte = static_cast<char>(memc[a]);
      print_line({&byte, 1});
      break;
    }
    case 3: print_line(format_float(memf[a], buffer)); break;
    default: return fail("Type error");
  }
  return kContinue;
}

// --- String commands and exec ---------------------------------------------

int do_sset() {
  int a = in().integer();
  if (!string_cell(a)) {
    in().skip_line();
    return fail("Memory error");
  }
  std::string b;
  if (!in().line(b, kMaxString)) return fail("String too long");
  text_cell(a) = std::move(b);
  return kContinue;
}

int do_scopy() {
  int a = in().integer(), b = in().integer();
  if (!string_cell(a) || !string_cell(b)) return fail("Memory error");
  text_cell(b) = text_cell(a);
  return kContinue;
}

int do_splus() {
  int a = in().integer(), b = in().integer(), c = in().integer();
  if (!string_cell(a) || !string_cell(b) || !string_cell(c)) return fail("Memory error");
  const std::string& first = text_cell(a);
  const std::string& second = text_cell(b);
  // Checked before anything is allocated.
  if (first.size() + second.size() > kMaxString) return fail("String too long");
  std::string joined;
  joined.reserve(first.size() + second.size());
  joined.append(first).append(second);
  text_cell(c) = std::move(joined);
  return kContinue;
}

int do_sget() {
  int a = in().integer();
  if (!string_cell(a)) return fail("Memory error");
  std::string b;
  if (!console_input->line(b, kMaxString)) return fail("String too long");
  text_cell(a) = std::move(b);
  return kContinue;
}

int do_sput() {
  int a = in().integer();
  if (!string_cell(a)) return fail("Memory error");
  print_line(text_cell(a));
  return kContinue;
}

int do_ssize() {
  int a = in().integer(), b = in().integer();
  if (!string_cell(a) || !numeric_cell(b)) return fail("Memory error");
  memi[b] = static_cast<int32_t>(text_cell(a).size());
  return kContinue;
}

int do_exec() {
  int a = in().integer(), b = in().integer();
  if (!string_cell(a) || !numeric_cell(b)) return fail("Memory error");
  flush_output();  // what was printed before stands before the command's output
  memi[b] = host_system(text_cell(a).c_str());
  return kContinue;
}

// --- Conditions ------------------------------------------------------------

// In the order of kComparisonWords.
enum class Comparison { equ, grt, les, neq };

// The comparison a condition makes, or a diagnostic for a bad type code or
// comparison word.
int resolve(int type, const std::string& word, Comparison& cmp) {
  if (!type_code(type)) return fail("Type error");
  for (int i = 0; i < 4; ++i) {
    if (word == kComparisonWords[i]) {
      cmp = static_cast<Comparison>(i);
      return kContinue;
    }
  }
  return fail("Operation error");
}

template <typename T>
bool compare(Comparison cmp, T x, T y) {
  switch (cmp) {
    case Comparison::equ: return x == y;
    case Comparison::grt: return x > y;
    case Comparison::les: return x < y;
    case Comparison::neq: return x != y;
  }
  return false;
}

bool holds(int type, Comparison cmp, int id_a, int id_b) {
  if (type == 1) return compare(cmp, memi[id_a], memi[id_b]);
  if (type == 2) return compare(cmp, memc[id_a], memc[id_b]);
  return compare(cmp, memf[id_a], memf[id_b]);
}

int test(int type, int id_a, const std::string& word, int id_b) {
  Comparison cmp;
  if (resolve(type, word, cmp) == kFailure) return kFailure;
  return holds(type, cmp, id_a, id_b) ? 1 : 0;
}

// A string command that runs out of memory fails and leaves its cell as
// it was.
int string_command(int (*command)()) {
  try {
    return command();
  } catch (const std::bad_alloc&) {
    return fail("String too long");
  }
}

// --- Control commands -----------------------------------------------------

int skip(std::string word);

int do_if() {
  int type = in().integer(), id_a = in().integer();
  std::string op = in().word();
  int id_b = in().integer();
  if (nesting >= kMaxNesting) return fail("Nesting too deep");
  NestingLevel level;
  if (!numeric_cell(id_a) || !numeric_cell(id_b)) return fail("Memory error");
  int ret = test(type, id_a, op, id_b);
  if (ret == kFailure) return kFailure;
  if (ret == 1) return execute(in().word());
  return skip(in().word());
}

int do_while() {
  int type = in().integer(), id_a = in().integer();
  std::string op = in().word();
  int id_b = in().integer();
  std::string body = in().word();
  if (nesting >= kMaxNesting) return fail("Nesting too deep");
  NestingLevel level;
  if (!numeric_cell(id_a) || !numeric_cell(id_b)) return fail("Memory error");
  // The type code, the comparison word and the body's word are the same
  // on every pass: a bad one fails the first test, and they are looked up
  // once.
  Comparison cmp;
  if (resolve(type, op, cmp) == kFailure) return kFailure;
  Command command = lookup(body);
  for (;;) {
    if (!holds(type, cmp, id_a, id_b)) return kContinue;
    // An exhausted command stream would feed the body nothing but zeros
    // for ever.
    if (in().failed()) return fail("Invalid operation");
    int ret = dispatch(command);
    if (ret != kContinue) return ret;
  }
}

void skip_integers(int n) {
  for (int i = 0; i < n; ++i) in().integer();
}

// Consumes a command that an "if" does not execute: its word (already
// read), then exactly the operands it takes. A skipped "if" skips its own
// conditional command in turn; a skipped "while" takes its five operands.
int skip(std::string word) {
  for (int levels = nesting;; ++levels) {
    switch (lookup(word)) {
      case Command::nop: in().skip_line(); return kContinue;
      case Command::end:
      case Command::none: return kContinue;
      case Command::sset:
        in().integer();
        in().skip_line();
        return kContinue;
      case Command::sget:
      case Command::sput: skip_integers(1); return kContinue;
      case Command::get:
      case Command::put:
      case Command::scopy:
      case Command::ssize:
      case Command::exec: skip_integers(2); return kContinue;
      case Command::set:
      case Command::copy:
      case Command::mod:
      case Command::splus: skip_integers(3); return kContinue;
      case Command::convert:
      case Command::plus:
      case Command::minus:
      case Command::times:
      case Command::divide: skip_integers(4); return kContinue;
      case Command::while_:
        skip_integers(2);
        in().word();
        in().integer();
        in().word();
        if (levels >= kMaxNesting) return fail("Nesting too deep");
        return kContinue;
      case Command::if_:
        skip_integers(2);
        in().word();
        in().integer();
        if (levels >= kMaxNesting) return fail("Nesting too deep");
        word = in().word();
        break;
    }
  }
}

int dispatch(Command command) {
  switch (command) {
    case Command::nop: in().skip_line(); return kContinue;
    case Command::end: return kStop;
    case Command::set: return do_set();
    case Command::copy: return do_copy();
    case Command::convert: return do_convert();
    case Command::plus: return do_arithmetic(Op::plus);
    case Command::minus: return do_arithmetic(Op::minus);
    case Command::times: return do_arithmetic(Op::times);
    case Command::divide: return do_arithmetic(Op::divide);
    case Command::mod: return do_mod();
    case Command::get: return do_get();
    case Command::put: return do_put();
    case Command::sset: return string_command(do_sset);
    case Command::scopy: return string_command(do_scopy);
    case Command::splus: return string_command(do_splus);
    case Command::sget: return string_command(do_sget);
    case Command::sput: return do_sput();
    case Command::ssize: return do_ssize();
    case Command::exec: return do_exec();
    case Command::if_: return do_if();
    case Command::while_: return do_while();
    case Command::none: break;
  }
  return fail("Invalid operation");
}

int execute(const std::string& word) { return dispatch(lookup(word)); }

}  // namespace

int condition(int type, int id_a, std::string _cmd, int id_b) { return test(type, id_a, _cmd, id_b); }

int run(std::string _cmd) { return execute(_cmd); }
