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
  std::uint64_t words = 0, total = 0, hash = 0;
  bool in_word = false;
  for (;;) {
    ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      std::fprintf(stderr, "proxy: read: %s\n", std::strerror(errno));
      return 1;
    }
    if (got == 0) break;
    // A word is a run of bytes outside the table; one may go on in the next
    // block, so `in_word` and `hash` carry over.
    const unsigned char* p = block;
    const unsigned char* end = block + got;
    while (p < end) {
      if (!in_word) {
        while (p < end && kSpaces.space[*p]) ++p;
        if (p == end) break;
        in_word = true;
        hash = 0;
      }
      while (p < end && !kSpaces.space[*p]) hash = hash * 31 + *p++;
      if (p == end) break;
      ++words;
      total = total * 1000003 + hash;
      in_word = false;
    }
  }
  if (in_word) {
    ++words;
    total = total * 1000003 + hash;
  }
  std::printf("%llu %llu\n", static_cast<unsigned long long>(words), static_cast<unsigned long long>(total));
  return 0;
}
