// One run of a document, as qrvm would run it, watched by the tracer: what
// each word of the text turned out to be, and how the run ended. Runs in
// a child process of its own (runner.h); its result travels as JSON.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "banks.h"
#include "commands.h"

// What a stretch of the text was to the run, or would be to one that
// reached it; the order is the server's legend of semantic token types.
enum class Role : uint8_t {
  command,     // a command word, run or skipped
  number,      // an integer operand
  comparison,  // the comparison word of a condition
  comment,     // the text of a "nop"
  text,        // the text of an "sset"
};

// Offsets and lengths in 32 bits (a document holds less than 4 GiB, see
// kMaxTextBytes): a million tokens of a long program take 28 MB, each
// page of which a run's child and the server touch.
struct Token {
  uint32_t offset = 0;
  uint32_t length = 0;
  uint32_t loop = 0;  // the offset of the "while" that read it
  int32_t value = 0;  // an integer operand as read
  int32_t pass = 0;   // the pass of that "while" (0: none)
  Role role = Role::command;
  Command command = Command::none;  // the command it belongs to
  int8_t operand = -1;              // its operand in the command table, -1 for the word itself
  Bank bank = Bank::none;           // a cell operand's bank, as the run chose it
  bool skipped = false;             // consumed by a false "if", not run
  bool not_run = false;             // after the run stopped: as the command table reads it
};
static_assert(sizeof(Token) == 28, "a token is small: a long program has a million");
// A document's text is this long at most: its offsets fit a token's.
constexpr uint64_t kMaxTextBytes = uint64_t{1} << 31;

// A run's tokens, in the order of the text: in memory of their own, or
// in memory a run's child wrote them to, kept while they are.
class Tokens {
 public:
  const Token* begin() const { return shared_ ? shared_.get() : own_.data(); }
  const Token* end() const { return begin() + size(); }
  size_t size() const { return shared_ ? shared_count_ : own_.size(); }
  bool empty() const { return size() == 0; }
  const Token& back() const { return end()[-1]; }
  void reserve(size_t count) { own_.reserve(count); }
  void push_back(const Token& t) { own_.push_back(t); }
  Token& emplace_back() { return own_.emplace_back(); }
  // The first `count` tokens of `shared`.
  void share(std::shared_ptr<const Token> shared, size_t count) {
    own_.clear();
    shared_ = std::move(shared);
    shared_count_ = count;
  }

 private:
  std::vector<Token> own_;
  std::shared_ptr<const Token> shared_;
  size_t shared_count_ = 0;
};

// A cell that holds something other than its first value when the run
// ended, as a hover shows it ("42", "'A' 65", "\"hi\" (2 bytes)").
struct CellValue {
  Bank bank = Bank::none;
  int address = 0;
  std::string text;
};

enum class Ending : uint8_t {
  finished,   // "end", or the end of the text
  failed,     // a failure report is on standard error
  timed_out,  // the time bound ran out
  too_much,   // the output bound ran out
  crashed,    // no result came back (set by the server)
};

// Where a line of standard error began to be written, and the command the
// run was at then: a report that names no place is put there.
struct StderrMark {
  uint64_t stderr_at = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct Analysis {
  Ending ending = Ending::finished;
  uint64_t last_offset = 0;  // the last command word the run was at
  uint64_t last_length = 0;
  int last_pass = 0;
  uint64_t last_loop = 0;
  Tokens tokens;
  bool tokens_cut = false;  // more than kMaxTokens
  std::vector<StderrMark> marks;
  std::vector<CellValue> cells;  // in the order of the banks, then of the addresses
  std::string stderr_text;       // filled in by the server
};

struct Limits {
  int milliseconds = 2000;
  uint64_t output_bytes = 1 << 20;
  uint64_t input_bytes = 16 << 20;            // of the console input file
  uint64_t memory_bytes = uint64_t{1} << 30;  // on top of what the server has
  bool lint = true;                           // the lint's warnings beside the reports
};

constexpr size_t kMaxTokens = 1 << 18;

// The command word a run is at, kept up to date in memory the child
// shares with the server: a run killed for overstaying still tells where
// it was.
struct SharedPlace {
  uint64_t offset = 0, length = 0, loop = 0;
  int pass = 0;
};

// Memory a run's child writes to and the server reads once it is over:
// where the run is, and room for its tokens.
struct SharedRun {
  SharedPlace* place = nullptr;
  Token* tokens = nullptr;  // kMaxTokens of them
};

// Runs the text (the program named `name` in reports, console input
// `input`) in this process, with standard error already pointing where
// the reports are to be kept, and writes the result to `out`: a line of
// JSON, whose "tokens" says how many tokens it wrote to shared.tokens.
// Its place goes to shared.place as it runs. Never returns.
[[noreturn]] void analyze_and_exit(const std::string& text, const std::string& input, const std::string& name,
                                   const Limits& limits, int out, SharedRun shared);
// The same run, returned, with standard error kept meanwhile in a memory
// file: for the fuzzer, which has no program to fear.
Analysis analyze_here(const std::string& text, const std::string& input, const std::string& name,
                      const Limits& limits);

// The text as no run has read it: for a document that is not to be run.
Analysis analyze_unrun(const std::string& text);

nlohmann::json to_json(const Analysis& a);
// Throws on a malformed result; `tokens` is how many tokens it says the
// run found (kMaxTokens at most).
Analysis analysis_from_json(const nlohmann::json& j, size_t& tokens);
