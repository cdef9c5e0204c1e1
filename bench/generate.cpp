// Writes a benchmark workload to standard output.
//
//   generate arith N    N lines of integer arithmetic, then "end"
//   generate loop N     one "while" of N passes whose body takes four operands
//   generate put N      N "put" lines, floats and integers in turn
//   generate strings N  N groups of "sset", "splus" and "ssize"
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: generate arith|loop|put|strings N\n");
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
  } else {
    std::fprintf(stderr, "generate: unknown workload %s\n", kind);
    return 2;
  }
  std::printf("end\n");
  return 0;
}
