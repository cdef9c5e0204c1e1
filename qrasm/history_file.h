// qrasm's history file: one entered line per line, oldest first, shared
// by every session of the user. Lines are appended as they are entered;
// the file is cut back to its last kLines lines, in place, when it holds
// too much. The file is never replaced: its inode, permissions and links
// stay as they are, and a file without write permission is only read.
// Every write holds an exclusive lock on it, and a cut re-reads the file
// under that lock, so that the lines other sessions appended are kept.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class HistoryFile {
 public:
  // `read`: at most this much of the file is read (less when fuzzed).
  explicit HistoryFile(size_t read = kRead) : read_(read) {}

  static constexpr size_t kLines = 1000;        // lines kept, and offered at start
  static constexpr size_t kRead = 1024 * 1024;  // at most this much of the file is read
  static constexpr size_t kCutAt = 2 * kLines;  // lines in the file that start a cut

  // Reads the file at `path` (a regular file, or a link to one; anything
  // else is left alone and never written) and returns its last kLines
  // lines that are not blank. Cuts the file when it holds more than kLines
  // lines or `read` bytes, or its last line has no line feed. An empty path
  // keeps no file.
  std::vector<std::string> load(const std::string& path);
  // Appends a line (without its line feed; a blank one is not kept).
  // Returns whether it is one to keep in the session's history.
  bool add(std::string_view line);

  // The last kLines lines of `text` that are not blank, with the bytes
  // before its first line feed dropped when `partial_start` (the text was
  // read from the middle of the file).
  static std::vector<std::string> last_lines(std::string_view text, bool partial_start);

 private:
  int open_for_writing() const;
  int open_to_append() const;
  void cut(int fd);

  size_t read_;
  std::string path_;  // empty: nothing is written
  size_t lines_ = 0;  // lines in the file, as far as this session knows
};
