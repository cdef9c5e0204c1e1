// The yardstick the interpreter's reader is measured against: the plain
// scalar tokenizer, the fastest simple reader of the command stream. It
// reads the file with read(2) in 128 KiB blocks and walks it byte by byte
// with a branch on each byte's entry in a 256-entry whitespace table: a word
// is counted at its first byte, and its bytes (only those) are hashed, so
// that nothing can be optimised away. It does nothing else. Prints
// "WORDS HASH".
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
  std::uint64_t words = 0, hash = 0;
  bool in_word = false;
  for (;;) {
    ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      std::fprintf(stderr, "proxy: read: %s\n", std::strerror(errno));
      return 1;
    }
    if (got == 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      unsigned char c = block[i];
      bool space = kSpaces.space[c];
      if (!space) {
        hash = hash * 31 + c;
        words += !in_word;
      }
      in_word = !space;
    }
  }
  std::printf("%llu %llu\n", static_cast<unsigned long long>(words), static_cast<unsigned long long>(hash));
  return 0;
}
