// The limit the interpreter's reader is measured against: the least work any
// reader of the command stream must do. It reads the file with read(2) in
// 128 KiB blocks and walks it byte by byte through a 256-entry whitespace
// table, counting the words and hashing their bytes (so that nothing can be
// optimised away), and does nothing else. Prints "WORDS HASH".
//
//   proxy [FILE]    FILE, or standard input without one
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// The whitespace of the "C" locale, as the interpreter's reader has it.
struct SpaceTable {
  bool space[256] = {};
  constexpr SpaceTable() {
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) space[c] = true;
  }
};
constexpr SpaceTable kSpaces;

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: proxy [FILE]\n");
    return 2;
  }
  int fd = 0;
  if (argc == 2 && (fd = open(argv[1], O_RDONLY)) < 0) {
    std::fprintf(stderr, "proxy: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  static unsigned char block[128 * 1024];
  std::uint64_t words = 0, total = 0, hash = 0, in_word = 0;
  for (;;) {
    ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      std::fprintf(stderr, "proxy: read: %s\n", std::strerror(errno));
      return 1;
    }
    if (got == 0) break;
    // Without a branch on the byte: a word's end (a space after a word byte)
    // is counted, its hash added, and the hash cleared by masks, so the
    // walk costs the same wherever the words start and end.
    for (ssize_t i = 0; i < got; ++i) {
      unsigned c = block[i];
      std::uint64_t space = kSpaces.space[c];
      std::uint64_t ends = in_word & space;
      words += ends;
      total += hash & (0 - ends);
      hash = (hash * 31 + c) & (space - 1);
      in_word = !space;
    }
  }
  words += in_word;
  total += hash;
  std::printf("%llu %llu\n", static_cast<unsigned long long>(words), static_cast<unsigned long long>(total));
  return 0;
}
