// libFuzzer target: qrasm's history file. The input is the file's
// contents, after a first byte that chooses how much of the file is read
// (the program reads its last megabyte); the file is loaded, a line added, and loaded
// again by a second session. Checks: the lines offered are at most the
// bound, none blank or holding a line feed; the file is either left as it
// was or cut to exactly the lines offered, and never replaced; the added
// line ends it and is offered to the next session.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "history_file.h"
#include "stream.h"

namespace {

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "history: %s\n", what);
  std::abort();
}

const std::string& scratch_path() {
  static std::string path = [] {
    // In memory where there is a tmpfs: the disk would set the pace.
    std::string dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    dir += "/fuzz-history.XXXXXX";
    check(::mkdtemp(dir.data()) != nullptr, "no scratch directory");
    static std::string made = dir;
    std::atexit([] {
      ::unlink((made + "/.qrasm_history").c_str());
      ::rmdir(made.c_str());
    });
    return dir + "/.qrasm_history";
  }();
  return path;
}

void write_file(const std::string& path, std::string_view text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  check(f != nullptr, "cannot write the file");
  check(std::fwrite(text.data(), 1, text.size(), f) == text.size(), "short write");
  check(std::fclose(f) == 0, "cannot close the file");
}

std::string read_file(const std::string& path) {
  std::string text;
  FILE* f = std::fopen(path.c_str(), "rb");
  check(f != nullptr, "the file is gone");
  char block[65536];
  for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) text.append(block, n);
  std::fclose(f);
  return text;
}

ino_t inode_of(const std::string& path) {
  struct stat st;
  check(::stat(path.c_str(), &st) == 0, "cannot stat the file");
  return st.st_ino;
}

bool blank(std::string_view line) { return std::all_of(line.begin(), line.end(), stream_detail::is_space); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string& path = scratch_path();
  size_t read = 64 + size_t{data[0]} * 16;  // what is read of the file: the inputs are longer
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  write_file(path, text);
  ino_t inode = inode_of(path);

  HistoryFile first(read);
  std::vector<std::string> lines = first.load(path);
  check(lines.size() <= HistoryFile::kLines, "more lines than the bound");
  std::string joined;
  for (const std::string& line : lines) {
    check(line.find('\n') == std::string::npos, "a line feed in a line");
    check(!blank(line), "a blank line offered");
    (joined += line) += '\n';
  }
  std::string after = read_file(path);
  check(after == text || after == joined, "the file is neither as it was nor cut to the lines offered");
  check(inode_of(path) == inode, "the file was replaced");

  std::string_view added = "put 0 1";
  check(first.add(added), "a line not kept");
  check(!first.add(" \t"), "a blank line kept");
  after = read_file(path);
  check(after.size() >= added.size() + 1 && after.ends_with(std::string(added) + '\n'),
        "the added line is not last");

  HistoryFile second(read);
  lines = second.load(path);
  check(!lines.empty() && lines.back() == added, "the next session is not offered the added line");
  check(inode_of(path) == inode, "the file was replaced");
  return 0;
}
