// Writes a benchmark workload to standard output.
//
//   generate arith N    N lines of integer arithmetic, then "end"
//   generate loop N     one "while" of N passes whose body takes four operands
//   generate put N      N "put" lines, floats and integers in turn
//   generate strings N  N groups of "sset", "splus" and "ssize"
//   generate irregular N  N commands as people write them: a seeded random
//                       mix of plus, minus, copy, set, convert, an "if" guarding
//                       a copy, comments and short "while"s, with cells, types
//                       and values drawn at random (the same file every time)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Writes `line` n times through one large buffer.
void repeat(const std::string& line, long n) {
  std::string block;
  while (block.size() < (1 << 16)) block += line;
  long per_block = static_cast<long>(block.size() / line.size());
  for (; n >= per_block; n -= per_block) std::fwrite(block.data(), 1, block.size(), stdout);
  for (; n > 0; --n) std::fwrite(line.data(), 1, line.size(), stdout);
}

// A fixed-seed generator (xorshift64*), so that every run writes the same
// program.
class Draw {
 public:
  uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }
  // 0..n-1.
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
  // A cell the random commands use: the last eight are the loops' own.
  int cell() { return below(120); }
  int type() { return 1 + below(3); }
  // Values of every length people write: mostly small, now and then large
  // or negative.
  long value() {
    switch (below(8)) {
      case 0: return -below(100);
      case 1: return below(100000);
      case 2: return static_cast<long>(next() % 2000000000ULL) - 1000000000L;
      default: return below(10);
    }
  }

 private:
  uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

const char* const kComparisons[] = {"equ", "neq", "les", "grt"};
const char* const kComments[] = {"nop the running total", "nop keep the old value", "nop next step",
                                 "nop convert before comparing", "nop counters live in 120..127"};

// One command (or a short loop) of the irregular workload, ending its line
// with a blank or a newline as people do.
void irregular_command(Draw& draw, std::string& out) {
  char line[160];
  int kind = draw.below(20);
  if (kind < 4) {
    std::snprintf(line, sizeof line, "plus %d %d %d %d", draw.cell(), draw.cell(), draw.cell(), draw.type());
  } else if (kind < 7) {
    std::snprintf(line, sizeof line, "minus %d %d %d %d", draw.cell(), draw.cell(), draw.cell(), draw.type());
  } else if (kind < 10) {
    std::snprintf(line, sizeof line, "copy %d %d %d", draw.cell(), draw.cell(), draw.type());
  } else if (kind < 14) {
    std::snprintf(line, sizeof line, "set %d %ld %d", draw.cell(), draw.value(), draw.type());
  } else if (kind < 16) {
    std::snprintf(line, sizeof line, "convert %d %d %d %d", draw.cell(), draw.type(), draw.cell(),
                  draw.type());
  } else if (kind < 18) {
    int t = draw.type();
    std::snprintf(line, sizeof line, "if %d %d %s %d copy %d %d %d", t, draw.cell(),
                  kComparisons[draw.below(4)], draw.cell(), draw.cell(), draw.cell(), draw.type());
  } else if (kind < 19) {
    // A comment takes the rest of its line.
    std::snprintf(line, sizeof line, "%s %d\n", kComments[draw.below(5)], draw.below(1000));
    out += line;
    return;
  } else {
    // A short "while": a counter (one of 120..125) from 0 up to the limit
    // in 126, a step of 1 in 127, one operand group a pass.
    int passes = 1 + draw.below(5), counter = 120 + draw.below(6);
    std::snprintf(line, sizeof line, "set %d 0 1 set 126 %d 1 set 127 1 1\nwhile 1 %d les 126 plus", counter,
                  passes, counter);
    out += line;
    for (int i = 0; i < passes; ++i) {
      std::snprintf(line, sizeof line, "%s%d 127 %d 1", i == 0 ? " " : "\n  ", counter, counter);
      out += line;
    }
    out += '\n';
    return;
  }
  out += line;
  // Now and then two commands share a line.
  out += draw.below(6) == 0 ? ' ' : '\n';
}

void irregular(long n) {
  Draw draw;
  std::string block;
  for (long i = 0; i < n; ++i) {
    irregular_command(draw, block);
    if (block.size() >= (1 << 16)) {
      std::fwrite(block.data(), 1, block.size(), stdout);
      block.clear();
    }
  }
  block += '\n';
  std::fwrite(block.data(), 1, block.size(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: generate arith|loop|put|strings|irregular N\n");
    return 2;
  }
  const char* kind = argv[1];
  long n = std::atol(argv[2]);
  if (std::strcmp(kind, "arith") == 0) {
    std::printf("set 1 1 1\n");
    repeat("plus 0 1 0 1\n", n);
  } else if (std::strcmp(kind, "loop") == 0) {
    std::printf("set 1 1 1 set 2 %ld 1\nwhile 1 0 les 2 plus\n", n);
    repeat("0 1 0 1\n", n);
  } else if (std::strcmp(kind, "put") == 0) {
    std::printf("set 0 -123456 1 set 1 1 3 set 2 3 3 divide 1 2 1 3\n");
    repeat("put 0 1\nput 1 3\n", n / 2);
  } else if (std::strcmp(kind, "strings") == 0) {
    repeat("sset 130 some text of a line\nsplus 130 130 131\nssize 131 0\n", n);
  } else if (std::strcmp(kind, "irregular") == 0) {
    irregular(n);
  } else {
    std::fprintf(stderr, "generate: unknown workload %s\n", kind);
    return 2;
  }
  std::printf("end\n");
  return 0;
}
