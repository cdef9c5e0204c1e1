/*
 * Reads a regular file into memory up to a byte limit, and turns a program's path into the path of
 * its console input. Both functions stand alone and keep no state between calls.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

bool read_bounded(const std::string& path, size_t limit, std::string& text, bool& cut, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait here, before fstat could
  // refuse it.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) fail("not a regular file");
  std::string bytes;
  cut = false;
  while (ok) {
    // Read straight into the text: no buffer on the stack, which may be small.
    constexpr size_t kChunk = 1 << 16;
    size_t have = bytes.size();
    // Tested only after reading past the limit, so a file of exactly the limit is not cut: with
    // limit 10, 10 bytes end at a read of 0, while 11 bytes are cut to 10.
    if (have > limit) {
      cut = true;
      bytes.resize(limit);
      break;
    }
    bytes.resize(have + kChunk);
    ssize_t n = ::read(fd, bytes.data() + have, kChunk);
    bytes.resize(have + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      if (!ok) fail(std::strerror(errno));
      break;
    }
  }
  ::close(fd);
  // On failure the caller's text stays as it was.
  if (ok) text = std::move(bytes);
  return ok;
}

std::string input_path_of(const std::string& path) {
  if (path.empty()) return "";
  std::string base = path;
  size_t slash = base.rfind('/');
  size_t name = slash == std::string::npos ? 0 : slash + 1;
  // The name needs something before ".qa": "dir/a.qa" gives "dir/a.in", but "dir/.qa" (4 > 4
  // fails) gives "dir/.qa.in".
  if (base.size() > 3 && base.compare(base.size() - 3, 3, ".qa") == 0 && base.size() - 3 > name)
    base.resize(base.size() - 3);
  return base + ".in";
}
