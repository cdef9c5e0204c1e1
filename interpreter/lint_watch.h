// The lint's part of a run (lint.h): what it keeps of the cells, kept up
// inline as each command runs, so that a command no rule has anything to
// say about costs a few loads and stores, and only the others make an
// event for the lint's checks (lint_event). Used by run.cpp while the lint
// is on and nobody traces; without the lint nothing here runs.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "banks.h"
#include "commands.h"
#include "machine.h"
#include "trace.h"

struct LintWatch {
  bool fast = false;  // the lint is on and nobody traces: run.cpp's Linted hooks run
  // A rule waits for the next command (the command after a false "if").
  bool pending = false;
  // Which cells a command wrote, and which a command or a test read, by
  // bank (Bank - 1); a string cell at its address - 128.
  bool written[4][kCells] = {};
  bool used[4][kCells] = {};
  // The sources of the arithmetic command being run, before it ran (its
  // destination may be one of them).
  int32_t old[2] = {};
  // The last console read was a "get" (and where it was): an "sget" then
  // takes the rest of its line.
  bool after_get = false;
  uint64_t get_offset = 0;
  // The string cell (128..255) where such an "sget" stored a blank line,
  // 0 for none: warned about when a command reads it (one spent on the
  // rest of the line is never read).
  int blank_cell = 0;
  float old_floats[2] = {};
  // Warnings held on a cell until a command reads it (given then) or
  // writes it (dropped): a digit's code, the empty rest of a line, a
  // comment that may be the shell's. The checks see every such command.
  bool held[4][kCells] = {};
  int holding = 0;
};
extern LintWatch lint_watch;

// The lint's tracer (start_lint sets it): events of tests, skips and
// words that name no command; and, when somebody traces too, of every
// command, passed on to the tracer first.
void lint_observe(const TraceEvent& e);
// The lint's checks of one event; keeps its cells as lint_wants would.
void lint_event(const TraceEvent& e);

namespace lint_detail {
constexpr bool always_told(Command c) { return c == Command::exec; }  // its text is the checks'

// Whether one of the eight bytes of x is the byte whose copies fill `b`.
constexpr bool has_byte(uint64_t x, uint64_t b) {
  uint64_t y = x ^ b;
  return ((y - 0x0101010101010101u) & ~y & 0x8080808080808080u) != 0;
}
constexpr uint64_t kEvery(char c) { return 0x0101010101010101u * static_cast<unsigned char>(c); }

// A text the rules of the rest of a line may have something to say about:
// a second blank or a tab first, quotes, a comment's mark ('#', '/', ';',
// "nop"): the marks are looked for eight bytes at a time.
inline bool odd_text(std::string_view t) {
  if (t.empty()) return false;
  if (t[0] == '\t' || (t[0] == ' ' && t.size() > 1 && (t[1] == ' ' || t[1] == '\t'))) return true;
  size_t first = t[0] == ' ' ? 1 : 0;
  if (first < t.size() && (t[first] == '"' || t[first] == '\'')) return true;
  // Sixteen bytes at a time (the compiler's vectors: one comparison of
  // all of them per byte looked for, where the machine has one), the
  // bytes found gathered across the text and looked at once at the end;
  // the last sixteen overlap the ones before, and a shorter text is
  // copied out.
  using Bytes = unsigned char __attribute__((vector_size(16)));
  Bytes marks = {}, ns = {}, ps = {};
  auto look = [&](Bytes x) {
    marks |= (x == '#') | (x == '/') | (x == ';');
    ns |= x == 'n';
    ps |= x == 'p';
  };
  if (t.size() < 16) {
    Bytes x = {};
    std::memcpy(&x, t.data(), t.size());
    look(x);
  } else {
    Bytes x;
    for (size_t i = 0; i + 16 < t.size(); i += 16) {
      std::memcpy(&x, t.data() + i, 16);
      look(x);
    }
    std::memcpy(&x, t.data() + t.size() - 16, 16);
    look(x);
  }
  auto any = [](Bytes v) {
    uint64_t w[2];
    std::memcpy(w, &v, 16);
    return (w[0] | w[1]) != 0;
  };
  if (any(marks)) return true;
  bool n = any(ns), p = any(ps);
  return n && p && t.find("nop") != std::string_view::npos;  // most texts have an 'n'
}
// Whether the text has a byte from 0x80 up: its words of eight bytes
// gathered and looked at once (the last eight overlap the ones before).
inline bool has_multibyte(std::string_view t) {
  if (t.size() < 8) {
    for (char c : t)
      if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
  }
  uint64_t all = 0, x;
  for (size_t i = 0; i + 8 < t.size(); i += 8) {
    std::memcpy(&x, t.data() + i, 8);
    all |= x;
  }
  std::memcpy(&x, t.data() + t.size() - 8, 8);
  return ((all | x) & 0x8080808080808080u) != 0;
}

constexpr bool arithmetic(Command c) {
  return c == Command::plus || c == Command::minus || c == Command::times || c == Command::divide;
}
// The bank index of a cell operand of a command whose checks passed: its
// type code is one (1, 2, 3 are the banks memi, memc, memf).
[[gnu::always_inline]] inline int bank_index(const Operand& o, const int32_t* integers) {
  return o.bank != Bank::none ? static_cast<int>(o.bank) - 1 : integers[o.type_code] - 1;
}
[[gnu::always_inline]] inline int cell_index(const Operand& o, int32_t address) {
  return o.kind == Kind::string_cell ? address - kCells : address;
}

template <Command C, int I>
constexpr int integer_index() {
  int n = 0;
  for (int j = 0; j < I; ++j) n += is_integer(info(C).operands[j].kind);
  return n;
}
template <Command C, int I>
constexpr bool is_cell() {
  return info(C).operands[I].kind == Kind::numeric_cell || info(C).operands[I].kind == Kind::string_cell;
}
// What the cells a command read tell the rule of cells nothing wrote
// (lint.cpp, check_unwritten): how many it read, how many of them nothing
// wrote, and whether one of those is a mistake whatever the command (a
// string cell, or one whose address another bank's written cell has).
struct Reads {
  int read = 0, unwritten = 0;
  bool suspect = false;
};
template <Command C, int I>
[[gnu::always_inline]] inline void look_at(const int32_t* v, Reads& r) {
  constexpr Operand o = info(C).operands[I];
  if constexpr (o.kind == Kind::string_cell)  // the blank line of an "sget" after a "get", read or replaced
    r.suspect |= v[integer_index<C, I>()] == lint_watch.blank_cell;
  if constexpr (is_cell<C, I>() && !o.written) {
    const LintWatch& w = lint_watch;
    int a = v[integer_index<C, I>()];
    ++r.read;
    if (w.written[bank_index(o, v)][cell_index(o, a)]) return;
    ++r.unwritten;
    if constexpr (o.kind == Kind::string_cell)
      r.suspect = true;
    else
      r.suspect |= w.written[0][a] | w.written[1][a] | w.written[2][a];
  }
}
// Whether the command names a cell a warning is held on.
template <Command C, int I>
[[gnu::always_inline]] inline bool held_cell(const int32_t* v) {
  constexpr Operand o = info(C).operands[I];
  if constexpr (is_cell<C, I>())
    return lint_watch.held[bank_index(o, v)][cell_index(o, v[integer_index<C, I>()])];
  else
    return false;
}
template <Command C, int... I>
[[gnu::always_inline]] inline bool touches_held([[maybe_unused]] const int32_t* v,
                                                std::integer_sequence<int, I...>) {
  return (held_cell<C, I>(v) || ... || false);
}
template <Command C, int... I>
[[gnu::always_inline]] inline Reads reads_of([[maybe_unused]] const int32_t* v,
                                             std::integer_sequence<int, I...>) {
  Reads r;
  (look_at<C, I>(v, r), ...);
  return r;
}
// Notes the cells the command wrote and read.
template <Command C, int I>
[[gnu::always_inline]] inline void keep_cell(const int32_t* v) {
  constexpr Operand o = info(C).operands[I];
  if constexpr (is_cell<C, I>())
    (o.written ? lint_watch.written
               : lint_watch.used)[bank_index(o, v)][cell_index(o, v[integer_index<C, I>()])] = true;
}
template <Command C, int... I>
[[gnu::always_inline]] inline void keep_cells([[maybe_unused]] const int32_t* v,
                                              std::integer_sequence<int, I...>) {
  (keep_cell<C, I>(v), ...);
}
}  // namespace lint_detail

// Before an arithmetic command runs: its sources' values.
template <Command C>
[[gnu::always_inline]] inline void lint_before(const int32_t* v) {
  if constexpr (lint_detail::arithmetic(C)) {
    int a = v[0], b = v[1], t = v[3];
    if (t != type_code_of(Bank::memc) && t != type_code_of(Bank::memf)) return;  // the integers' need none
    if (a < 0 || a >= kCells || b < 0 || b >= kCells) return;                    // it fails
    if (t == type_code_of(Bank::memc)) {
      lint_watch.old[0] = memc[a];
      lint_watch.old[1] = memc[b];
    } else {
      lint_watch.old_floats[0] = memf[a];
      lint_watch.old_floats[1] = memf[b];
    }
  }
}

// After a command ran with result `ret`: whether the lint's checks are to
// see it (lint_event). When they are not, its cells are kept here.
template <Command C>
[[gnu::always_inline]] inline bool lint_wants(const int32_t* v, int ret, uint64_t offset) {
  using namespace lint_detail;
  LintWatch& w = lint_watch;
  if (w.pending) return true;
  if (ret != 1) return false;  // a failure is the report's
  if (w.holding && touches_held<C>(v, std::make_integer_sequence<int, info(C).count>{})) return true;
  if constexpr (always_told(C)) {
    return true;
  } else {
    if constexpr (C == Command::sset || C == Command::sget) {
      const std::string& text = mems[v[0] - kCells];
      if (C == Command::sset || command_stream == console_input) {
        if (odd_text(text)) return true;
      } else if (w.after_get || console_input->failed()) {
        return true;  // the traps of console input
      }
    }
    if constexpr (C == Command::ssize)
      if (has_multibyte(mems[v[0] - kCells])) return true;
    if constexpr (C == Command::put) {
      int a = v[0], t = v[1];
      if (!w.written[t - 1][a] && !w.used[t - 1][a]) return true;  // a value for an address?
      if (t == type_code_of(Bank::memc)) {
        unsigned byte = static_cast<unsigned char>(memc[a]);
        if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte >= 0x7f) return true;
      } else if (t == type_code_of(Bank::memf)) {
        float f = memf[a];
        if (f >= 1e6f || f <= -1e6f) return true;
      }
    }
    constexpr int count = info(C).count;
    Reads r = reads_of<C>(v, std::make_integer_sequence<int, count>{});
    if (r.suspect) return true;
    if constexpr (arithmetic(C) || C == Command::mod) {
      // Every source unwritten, or one beside a destination written
      // before (the destination written first?), or beside a destination
      // that is the other source (a value where a cell goes?). With every
      // source written (the usual case) none holds.
      if (r.unwritten > 0) {
        if (r.unwritten == r.read) return true;
        int bank = C == Command::mod ? 0 : v[3] - 1, a = v[0], b = v[1], c = v[2];
        const auto& written = w.written[bank];
        if (written[c] && ((!written[a] && a != c) || (!written[b] && b != c))) return true;
        if (c == a || c == b) return true;
      }
    }
    if constexpr (C == Command::set)
      if (v[2] == type_code_of(Bank::memc) && (v[1] < -128 || v[1] > 255)) return true;  // it wraps
    if constexpr (C == Command::convert) {  // a digit and its code
      int a = v[0], from = v[1], to = v[3];
      bool character = from == type_code_of(Bank::memc), integer = from == type_code_of(Bank::memi);
      if (from != to && ((character && memc[a] >= '0' && memc[a] <= '9') ||
                         (integer && to == type_code_of(Bank::memc) && memi[a] >= 0 && memi[a] <= 9)))
        return true;
    }
    if constexpr (C == Command::get) {
      if (console_input->failed()) return true;  // it stored a 0 the input did not give
      w.after_get = true;
      w.get_offset = offset;
    }
    if constexpr (C == Command::sget) w.after_get = false;
    if constexpr (arithmetic(C)) {
      int t = v[3], c = v[2];
      if (t == type_code_of(Bank::memc)) {
        int p = w.old[0], q = w.old[1];
        int exact = C == Command::plus    ? p + q
                    : C == Command::minus ? p - q
                    : C == Command::times ? p * q
                    : q != 0              ? p / q
                                          : 0;
        if (exact < -128 || exact > 127) return true;
      } else if (t == type_code_of(Bank::memf)) {
        float r = memf[c];
        if (r - r != 0.0f) return true;  // a NaN or an infinity: the checks tell whence
      }
    }
    keep_cells<C>(v, std::make_integer_sequence<int, count>{});
    return false;
  }
}
