#include "history_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>

#include "stream.h"

namespace {

using stream_detail::is_space;

// Writes all of `text` to `fd` at `offset`, or at its end where it was
// opened to append; false on any failure.
bool write_all(int fd, std::string_view text, off_t offset = -1) {
  while (!text.empty()) {
    ssize_t n =
        offset < 0 ? ::write(fd, text.data(), text.size()) : ::pwrite(fd, text.data(), text.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
    if (offset >= 0) offset += n;
  }
  return true;
}

// Opens a regular file (or what a link names) with `flags`; anything else
// (a directory, a FIFO, a device) is refused without blocking.
int open_regular(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// Holds a lock on the whole file while it lives. Sessions hold it for a
// moment only: one held longer (by some other program) is waited for a
// quarter of a second, then the lock is not held. Where the file system
// has no locks, it counts as held.
class Lock {
 public:
  Lock(int fd, int how) : fd_(fd) {
    for (int tries = 0;; ++tries) {
      if (::flock(fd_, how | LOCK_NB) == 0) return;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK || tries == 25) break;
      ::usleep(10000);
    }
    held_ = errno != EWOULDBLOCK;
    locked_ = false;
  }
  ~Lock() {
    if (locked_) ::flock(fd_, LOCK_UN);
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = true;
  bool locked_ = true;
};

// The last `limit` bytes of the file (a little more when it grows as it
// is read); `partial` when they begin in its middle.
std::string read_tail(int fd, size_t limit, bool* partial) {
  std::string text;
  struct stat st;
  off_t start = 0;
  off_t bound = static_cast<off_t>(limit);
  if (::fstat(fd, &st) == 0 && st.st_size > bound) start = st.st_size - bound;
  *partial = start > 0;
  char block[16384];
  for (off_t at = start; at - start < 2 * bound;) {
    ssize_t n = ::pread(fd, block, sizeof block, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(block, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

size_t count_lines(std::string_view text) {
  size_t feeds = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  return feeds + (!text.empty() && text.back() != '\n');
}

}  // namespace

std::vector<std::string> HistoryFile::last_lines(std::string_view text, bool partial_start) {
  size_t begin = 0;
  if (partial_start) begin = std::min(text.find('\n'), text.size() - 1) + 1;
  std::deque<std::string_view> kept;
  while (begin < text.size()) {
    size_t end = std::min(text.find('\n', begin), text.size());
    std::string_view line = text.substr(begin, end - begin);
    if (!std::all_of(line.begin(), line.end(), is_space)) {
      kept.push_back(line);
      if (kept.size() > kLines) kept.pop_front();
    }
    begin = end + 1;
  }
  return {kept.begin(), kept.end()};
}

std::vector<std::string> HistoryFile::load(const std::string& path) {
  path_ = path;
  if (path_.empty()) return {};
  int fd = open_regular(path_, O_RDONLY);
  if (fd < 0) {
    if (errno != ENOENT) path_.clear();  // there but unusable: left alone
    return {};
  }
  struct stat st;
  bool writable = ::fstat(fd, &st) == 0 && (st.st_mode & S_IWUSR);
  bool partial;
  std::string text;
  {
    Lock shared(fd, LOCK_SH);  // not while another session cuts it
    text = read_tail(fd, read_, &partial);
  }
  ::close(fd);
  if (!writable) path_.clear();  // the owner keeps it as it is
  lines_ = count_lines(text);
  bool unterminated = !text.empty() && text.back() != '\n';
  if (partial || unterminated || lines_ > kLines) {
    int rw = open_for_writing();
    if (rw >= 0) {
      cut(rw);
      ::close(rw);
    }
  }
  return last_lines(text, partial);
}

bool HistoryFile::add(std::string_view line) {
  if (std::all_of(line.begin(), line.end(), is_space)) return false;
  if (path_.empty()) return true;
  int fd = open_to_append();
  if (fd < 0) return true;
  std::string entry(line);
  entry += '\n';
  bool written;
  {
    Lock exclusive(fd, LOCK_EX);  // held or not, the line is appended
    written = write_all(fd, entry);
  }
  ::close(fd);
  if (written && ++lines_ >= kCutAt) {
    int rw = open_for_writing();
    if (rw >= 0) {
      cut(rw);
      ::close(rw);
    }
  }
  return true;
}

// The file, created where there is none; never through a symbolic link
// that names nothing (O_EXCL refuses every link), which would create its
// target. A file another session has just created is opened.
int HistoryFile::open_to_append() const {
  int fd = open_regular(path_, O_WRONLY | O_APPEND);
  if (fd < 0 && errno == ENOENT) fd = open_regular(path_, O_WRONLY | O_APPEND | O_CREAT | O_EXCL);
  if (fd < 0 && errno == EEXIST) fd = open_regular(path_, O_WRONLY | O_APPEND);
  return fd;
}

int HistoryFile::open_for_writing() const { return path_.empty() ? -1 : open_regular(path_, O_RDWR); }

// Under the lock, what the file holds now (other sessions' lines
// included) is read again and its last lines written over its start; the
// rest is cut off. A write that fails leaves the length as it was, and
// the next cut tries again.
void HistoryFile::cut(int fd) {
  Lock exclusive(fd, LOCK_EX);
  if (!exclusive.held()) return;  // another time
  bool partial;
  std::string text = read_tail(fd, read_, &partial);
  std::string kept;
  for (const std::string& line : last_lines(text, partial)) (kept += line) += '\n';
  if (kept == text) {
    lines_ = count_lines(kept);
    return;
  }
  if (!write_all(fd, kept, 0)) return;
  if (::ftruncate(fd, static_cast<off_t>(kept.size())) == 0) lines_ = count_lines(kept);
}
