// The command table: every command of the language, described once. The
// Command enum, the word list, the lookup, the skipping of a false "if",
// the explanations of failures and the tracer all come from it; adding a
// command means adding its line here and its handler in run.cpp.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "banks.h"

// X(id, "word", "effect", operands...). The order is the enum's and the
// order every list derived from the table follows (help, the README's
// table): a new command goes beside the commands of its kind. The lookup
// is a hash, so the order does not affect which command a word selects.
// The operands are listed in the order the command reads them. A numeric
// cell is in the bank its type code selects (numeric_cell), or in a bank
// of its own (integer_cell, character_cell, float_cell).
// The table is kept out of clang-format, whose aligned backslashes would
// move on every line when one line grows: end each line with " \", and
// keep it within 110 columns.
// clang-format off
#define QRVM_COMMANDS(X) \
  X(nop, "nop", "nothing: the rest of the line is a comment", rest_of_line("comment")) \
  X(end, "end", "stops the machine") \
  X(set, "set", "stores the value in the cell of the bank the type selects", written(numeric_cell, "cell"), \
    operand(value, "value"), operand(type_code, "type code")) \
  X(copy, "copy", "copies the source cell into the destination cell of the same bank", \
    operand(numeric_cell, "source"), written(numeric_cell, "destination"), operand(type_code, "type code")) \
  X(convert, "convert", \
    "stores the source cell, converted to the destination type, in the destination cell", \
    operand(numeric_cell, "source"), operand(type_code, "source type code"), \
    written(numeric_cell, "destination"), operand(type_code, "destination type code")) \
  X(plus, "plus", "destination := first + second, in the bank the type selects", \
    operand(numeric_cell, "first"), operand(numeric_cell, "second"), written(numeric_cell, "destination"), \
    operand(type_code, "type code")) \
  X(minus, "minus", "destination := first - second, in the bank the type selects", \
    operand(numeric_cell, "first"), operand(numeric_cell, "second"), written(numeric_cell, "destination"), \
    operand(type_code, "type code")) \
  X(times, "times", "destination := first * second, in the bank the type selects", \
    operand(numeric_cell, "first"), operand(numeric_cell, "second"), written(numeric_cell, "destination"), \
    operand(type_code, "type code")) \
  X(divide, "divide", "destination := dividend / divisor, in the bank the type selects", \
    operand(numeric_cell, "dividend"), divisor(numeric_cell, "divisor"), \
    written(numeric_cell, "destination"), operand(type_code, "type code")) \
  X(mod, "mod", "destination := dividend mod divisor, in the integer bank", \
    operand(integer_cell, "dividend"), divisor(integer_cell, "divisor"), \
    written(integer_cell, "destination")) \
  X(get, "get", "reads a value of the type from standard input into the cell", \
    written(numeric_cell, "cell"), operand(type_code, "type code")) \
  X(put, "put", "prints the cell of the bank the type selects", operand(numeric_cell, "cell"), \
    operand(type_code, "type code")) \
  X(sset, "sset", "stores the rest of the line, blank included, in the string cell", \
    written(string_cell, "cell"), rest_of_line("text")) \
  X(scopy, "scopy", "copies the source string cell into the destination", operand(string_cell, "source"), \
    written(string_cell, "destination")) \
  X(splus, "splus", "destination := first joined with second", operand(string_cell, "first"), \
    operand(string_cell, "second"), written(string_cell, "destination")) \
  X(sget, "sget", "reads a line of standard input into the string cell", written(string_cell, "cell")) \
  X(sput, "sput", "prints the string cell and a line break", operand(string_cell, "cell")) \
  X(ssize, "ssize", "stores the length of the string cell in the integer size cell", \
    operand(string_cell, "cell"), written(integer_cell, "size cell")) \
  X(if_, "if", "runs the command once when the comparison of the two cells holds", \
    operand(type_code, "type code"), operand(numeric_cell, "left"), operand(comparison, "comparison"), \
    operand(numeric_cell, "right"), operand(controlled, "command")) \
  X(while_, "while", "runs the body as long as the comparison holds, each pass reading its own operands", \
    operand(type_code, "type code"), operand(numeric_cell, "left"), operand(comparison, "comparison"), \
    operand(numeric_cell, "right"), operand(body, "body")) \
  X(exec, "exec", "runs the string cell as a host command line and stores its status", \
    operand(string_cell, "command line"), written(integer_cell, "status cell"))
// clang-format on

// clang-format off
enum class Command : uint8_t {
#define QRVM_ENUM(id, ...) id,
  QRVM_COMMANDS(QRVM_ENUM)
#undef QRVM_ENUM
  none  // a word that names no command
};
// clang-format on

// What an operand is and what it must be.
enum class Kind : uint8_t {
  numeric_cell,  // an integer, 0..127
  string_cell,   // an integer, 128..255
  type_code,     // an integer: 1 integer bank, 2 character bank, 3 float bank
  value,         // any integer
  comparison,    // a word of kComparisonWords (equ...)
  body,          // a command word, read with the operands ("while")
  controlled,    // a command word, read once the condition holds ("if")
  line,          // the rest of the line
};

// Integer operands are read with an integer read; comparison and body
// with a word read, together with the integers; the others later, by the
// command itself.
constexpr bool is_integer(Kind k) { return k <= Kind::value; }
constexpr bool is_word(Kind k) { return k == Kind::comparison || k == Kind::body; }

struct Operand {
  Kind kind = Kind::value;
  const char* name = nullptr;
  bool written = false;  // the command writes the cell this operand names
  bool divisor = false;  // the command fails when this cell holds 0
  // A cell's bank: the string bank, a numeric bank the table fixes, or
  // Bank::none for the one its type code selects.
  Bank bank = Bank::none;
  // For Bank::none: its type code, as an index of the integer operands
  // (the first type code after the cell, else the last before it).
  int8_t type_code = -1;
};

// The bank of a cell operand, given the command's integer operands as
// read (a type code no bank has selects the integer bank).
constexpr Bank bank_of_cell(const Operand& o, const int32_t* integers) {
  return o.bank != Bank::none ? o.bank : bank_of(integers[o.type_code]);
}

constexpr int kMaxOperands = 5;

struct CommandInfo {
  std::string_view word;
  std::string_view effect;  // what the command does, in one line, for help texts
  Operand operands[kMaxOperands] = {};
  int count = 0;
  int integers = 0;       // operands read with an integer read
  int words = 0;          // operands read with a word read, with the integers
  int cells_written = 0;  // operands naming a cell the command writes
};

namespace command_table {
// A numeric cell in a bank of its own, whatever type code the command has.
struct FixedBank {
  Bank bank;
};
inline constexpr FixedBank integer_cell{Bank::memi}, character_cell{Bank::memc}, float_cell{Bank::memf};

constexpr Bank bank_of_kind(Kind kind) { return kind == Kind::string_cell ? Bank::mems : Bank::none; }
constexpr Operand operand(Kind kind, const char* name) {
  return {kind, name, false, false, bank_of_kind(kind)};
}
constexpr Operand written(Kind kind, const char* name) {
  return {kind, name, true, false, bank_of_kind(kind)};
}
constexpr Operand divisor(Kind kind, const char* name) {
  return {kind, name, false, true, bank_of_kind(kind)};
}
constexpr Operand operand(FixedBank b, const char* name) {
  return {Kind::numeric_cell, name, false, false, b.bank};
}
constexpr Operand written(FixedBank b, const char* name) {
  return {Kind::numeric_cell, name, true, false, b.bank};
}
constexpr Operand divisor(FixedBank b, const char* name) {
  return {Kind::numeric_cell, name, false, true, b.bank};
}
constexpr Operand rest_of_line(const char* name) { return {Kind::line, name}; }
using enum Kind;

// Gives each numeric cell in the type code's bank its type code.
constexpr void find_type_codes(CommandInfo& info) {
  int codes[kMaxOperands], count = 0;  // the type codes' operands
  for (int i = 0; i < info.count; ++i)
    if (info.operands[i].kind == Kind::type_code) codes[count++] = i;
  for (int i = 0; i < info.count; ++i) {
    Operand& o = info.operands[i];
    if (o.kind != Kind::numeric_cell || o.bank != Bank::none) continue;
    int code = -1;
    for (int k = 0; k < count && code < i; ++k) code = codes[k];
    if (code < 0) continue;  // no type code: checked below
    int index = 0;
    for (int j = 0; j < code; ++j) index += is_integer(info.operands[j].kind);
    o.type_code = static_cast<int8_t>(index);
  }
}

template <typename... Operands>
constexpr CommandInfo describe(std::string_view word, std::string_view effect, Operands... operands) {
  CommandInfo info{word, effect, {operands...}, sizeof...(operands)};
  for (int i = 0; i < info.count; ++i) {
    info.integers += is_integer(info.operands[i].kind);
    info.words += is_word(info.operands[i].kind);
    info.cells_written += info.operands[i].written;
  }
  find_type_codes(info);
  return info;
}

// Whether every numeric cell has a bank: its own, or its type code's.
constexpr bool every_cell_has_a_bank(const CommandInfo& info) {
  for (int i = 0; i < info.count; ++i)
    if (info.operands[i].kind == Kind::numeric_cell && info.operands[i].bank == Bank::none &&
        info.operands[i].type_code < 0)
      return false;
  return true;
}
#define QRVM_CHECK_BANKS(id, word, ...)                                           \
  static_assert(every_cell_has_a_bank(describe(word, __VA_ARGS__)),               \
                "the command " word                                               \
                " has a numeric_cell and no type code to select its bank: write " \
                "integer_cell, character_cell or float_cell for it");
QRVM_COMMANDS(QRVM_CHECK_BANKS)
#undef QRVM_CHECK_BANKS

inline constexpr CommandInfo kCommands[] = {
#define QRVM_DESCRIBE(id, ...) describe(__VA_ARGS__),
    QRVM_COMMANDS(QRVM_DESCRIBE)
#undef QRVM_DESCRIBE
};
}  // namespace command_table

using command_table::kCommands;
constexpr int kCommandCount = static_cast<int>(std::size(kCommands));

constexpr const CommandInfo& info(Command c) { return kCommands[static_cast<int>(c)]; }
// The most operands of a command whose operands are all integers.
constexpr int most_integers_alone() {
  int most = 0;
  for (const CommandInfo& c : kCommands)
    if (c.integers == c.count && c.count > most) most = c.count;
  return most;
}

// The most cells one command writes.
constexpr int kMaxCellsWritten = [] {
  int most = 0;
  for (const CommandInfo& c : kCommands) most = c.cells_written > most ? c.cells_written : most;
  return most;
}();
constexpr std::string_view word_of(Command c) { return c == Command::none ? "" : info(c).word; }

// The comparison words of conditions: X(word, operator, "holds when"),
// in the order they are tried. The enum, the words, compare() in run.cpp
// and every list of them (help, completion, hovers) come from here.
#define QRVM_COMPARISONS(X)        \
  X(equ, ==, "A equals B")         \
  X(grt, >, "A is greater than B") \
  X(les, <, "A is less than B")    \
  X(neq, !=, "A differs from B")

enum class Comparison : uint8_t {
#define QRVM_COMPARISON_ID(word, ...) word,
  QRVM_COMPARISONS(QRVM_COMPARISON_ID)
#undef QRVM_COMPARISON_ID
};
inline constexpr std::string_view kComparisonWords[] = {
#define QRVM_COMPARISON_WORD(word, ...) #word,
    QRVM_COMPARISONS(QRVM_COMPARISON_WORD)
#undef QRVM_COMPARISON_WORD
};
// What each comparison means, in the words' order: "A is less than B".
inline constexpr std::string_view kComparisonMeanings[] = {
#define QRVM_COMPARISON_MEANING(word, op, meaning) meaning,
    QRVM_COMPARISONS(QRVM_COMPARISON_MEANING)
#undef QRVM_COMPARISON_MEANING
};

// The whole-word lookup: a perfect hash of the word's first three bytes
// into 64 slots, its multiplier found at compile time, then one comparison
// of the whole word's key. The word read gives those three bytes as they
// lie in the text (prefix_in_text), so that a command's handler can be
// chosen before the word's end is known.
namespace command_lookup {
// The lengths a key can tell apart: key_of_word loads at least two bytes,
// and a key holds seven bytes and the length.
constexpr size_t kShortest = 2, kLongest = 7;

// The bytes of a word of kShortest to kLongest bytes, the first lowest,
// and its length in the top byte: a word with a zero byte at its end has
// a key of its own.
constexpr uint64_t key(std::string_view w) {
  uint64_t k = uint64_t{w.size()} << 56;
  for (size_t i = 0; i < w.size(); ++i) k |= uint64_t{static_cast<unsigned char>(w[i])} << (8 * i);
  return k;
}
// key(), from two loads that overlap: the bytes they share are the same in
// both.
inline uint64_t key_of_word(std::string_view w) {
  if constexpr (std::endian::native != std::endian::little) return key(w);
  const char* p = w.data();
  size_t n = w.size();
  uint64_t bytes;
  if (n >= 4) {
    uint32_t low, high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    bytes = low | uint64_t{high} << (8 * (n - 4));
  } else {
    uint16_t low, high;
    std::memcpy(&low, p, 2);
    std::memcpy(&high, p + n - 2, 2);
    bytes = low | uint64_t{high} << (8 * (n - 2));
  }
  return bytes | uint64_t{n} << 56;
}
// What the hash takes of a key: its first three bytes, a blank after a
// word of two. A word of three bytes or more has these in the text; a word
// of two does when a blank follows it.
constexpr uint32_t prefix(uint64_t key) {
  return static_cast<uint32_t>(key & 0xFFFFFF) | uint32_t{(key >> 56) == 2} << 21;
}
// The prefix of a word, from the first eight bytes that begin it in the text
// (a shorter word's whitespace and whatever follows included), loaded the
// way the word read loads them. For a word that is no command, or a word of
// two that a blank does not follow, it may be anything.
inline uint32_t prefix_in_text(uint64_t first_bytes) { return static_cast<uint32_t>(first_bytes & 0xFFFFFF); }
constexpr unsigned slot(uint32_t prefix, uint64_t seed) {
  return static_cast<unsigned>((uint64_t{prefix} * seed) >> 58);
}

// The hash tells commands apart by their prefixes: a new word whose first
// three bytes are another's would need a longer prefix.
constexpr bool prefixes_differ() {
  for (const CommandInfo& c : kCommands)
    for (const CommandInfo& d : kCommands)
      if (&c != &d && prefix(key(c.word)) == prefix(key(d.word))) return false;
  return true;
}
static_assert(prefixes_differ(), "two command words begin with the same three bytes");

constexpr uint64_t find_seed() {
  for (uint64_t i = 1;; ++i) {
    uint64_t seed = (0x9E3779B97F4A7C15u * i) | 1;
    bool used[64] = {};
    bool clash = false;
    for (const CommandInfo& c : kCommands) {
      unsigned s = slot(prefix(key(c.word)), seed);
      clash |= used[s];
      used[s] = true;
    }
    if (!clash) return seed;
  }
}
inline constexpr uint64_t kSeed = find_seed();

// Each slot holds its command and the key of its word, so that a lookup
// compares one integer. An empty slot's key is kNoKey, which no read gives
// (a key's top byte is a length of at most 7): a key that matches names a
// command.
inline constexpr uint64_t kNoKey = ~uint64_t{0};
inline constexpr unsigned kSlotCount = 64;
struct Slots {
  Command at[kSlotCount];
  uint64_t keys[kSlotCount];
  constexpr Slots() : at(), keys() {
    for (Command& c : at) c = Command::none;
    for (uint64_t& k : keys) k = kNoKey;
    for (int i = 0; i < kCommandCount; ++i) {
      unsigned s = slot(prefix(key(kCommands[i].word)), kSeed);
      at[s] = static_cast<Command>(i);
      keys[s] = key(kCommands[i].word);
    }
  }
};
inline constexpr Slots kSlots;

// Each word is checked on its own, so that the message names it.
#define QRVM_CHECK_LENGTH(id, word, ...)                                       \
  static_assert(sizeof(word) - 1 >= kShortest && sizeof(word) - 1 <= kLongest, \
                "the command word " word " is not 2 to 7 bytes long, the lengths a lookup key holds");
QRVM_COMMANDS(QRVM_CHECK_LENGTH)
#undef QRVM_CHECK_LENGTH
}  // namespace command_lookup

// The command whose word has the key k (command_lookup::key), or
// Command::none.
inline Command lookup_key(uint64_t k) {
  using namespace command_lookup;
  unsigned s = slot(prefix(k), kSeed);
  return kSlots.keys[s] == k ? kSlots.at[s] : Command::none;
}

// The command a word names, or Command::none; case-sensitive.
inline Command lookup(std::string_view w) {
  using namespace command_lookup;
  if (w.size() < kShortest || w.size() > kLongest) return Command::none;
  return lookup_key(key_of_word(w));
}
