// The line editor, on libedit. Standard input becomes a source of typed
// lines for the command stream; everything the language reads and prints
// stays as it is, only the typing of a line changes.
#include "line_editor.h"

#include <fcntl.h>
#include <histedit.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "output.h"

namespace {

using stream_detail::is_space;

constexpr size_t kHistoryLines = 1000;       // lines kept and offered by Up
constexpr off_t kHistoryRead = 1024 * 1024;  // at most this much of the file is read

// Writes all of `text` to `fd`; false on any failure.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Opens a regular file with `flags`; anything else (a directory, a FIFO, a
// device) is refused without blocking.
int open_regular(const std::string& path, int flags, mode_t mode = 0600) {
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// ~/.qrasm_history: one entered line per line, oldest first. Each line is
// appended as it is entered; the file is cut back to the last
// kHistoryLines lines when it holds twice as many, and when a session
// starts with more. Without HOME, or where the file cannot be written,
// nothing is written and the history lasts as long as the session.
class HistoryFile {
 public:
  // Reads the file and enters its last lines into `history`.
  void load(History* history) {
    history_ = history;
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return;
    path_ = std::string(home) + "/.qrasm_history";
    int fd = open_regular(path_, O_RDONLY);
    if (fd < 0) {
      if (errno != ENOENT) path_.clear();  // there but unusable: left alone
      return;
    }
    std::string text;
    struct stat st;
    off_t start = 0;
    if (::fstat(fd, &st) == 0 && st.st_size > kHistoryRead) start = st.st_size - kHistoryRead;
    char block[16384];
    for (off_t at = start;;) {
      ssize_t n = ::pread(fd, block, sizeof block, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(block, static_cast<size_t>(n));
      at += n;
    }
    ::close(fd);
    size_t begin = 0;
    if (start > 0) begin = text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1;
    bool cut = start > 0 || (!text.empty() && text.back() != '\n');
    size_t lines = 0;
    while (begin < text.size()) {
      size_t end = std::min(text.find('\n', begin), text.size());
      keep(std::string_view(text).substr(begin, end - begin));
      ++lines;
      begin = end + 1;
    }
    lines_ = lines;
    if (cut || lines_ > kHistoryLines) rewrite();
  }

  // Enters a typed line (without its line feed) and appends it to the file.
  void add(std::string_view line) {
    if (!keep(line) || path_.empty()) return;
    int fd = open_regular(path_, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0) return;
    std::string entry(line);
    entry += '\n';
    bool written = write_all(fd, entry);
    ::close(fd);
    if (written && ++lines_ >= 2 * kHistoryLines) rewrite();
  }

 private:
  // Enters a line into the history; blank lines are not kept.
  bool keep(std::string_view line) {
    if (std::all_of(line.begin(), line.end(), is_space)) return false;
    kept_.emplace_back(line);
    if (kept_.size() > kHistoryLines) kept_.pop_front();
    HistEvent event;
    history(history_, &event, H_ENTER, kept_.back().c_str());
    return true;
  }

  // Replaces the file with the lines kept: through a new file renamed over
  // it, or, where no file can be made beside it, in place.
  void rewrite() {
    std::string text;
    for (const std::string& line : kept_) (text += line) += '\n';
    std::vector<char> scratch(path_.begin(), path_.end());
    for (char c : std::string_view(".XXXXXX")) scratch.push_back(c);
    scratch.push_back('\0');
    int fd = ::mkostemp(scratch.data(), O_CLOEXEC);
    if (fd >= 0) {
      bool written = write_all(fd, text);
      if (::close(fd) == 0 && written && ::rename(scratch.data(), path_.c_str()) == 0) {
        lines_ = kept_.size();
        return;
      }
      ::unlink(scratch.data());
    }
    fd = open_regular(path_, O_WRONLY | O_TRUNC);
    if (fd < 0) return;
    if (write_all(fd, text)) lines_ = kept_.size();
    ::close(fd);
  }

  History* history_ = nullptr;
  std::string path_;  // empty: nothing is written
  size_t lines_ = 0;  // lines in the file
  std::deque<std::string> kept_;
};

EditLine* editor = nullptr;
History* typed = nullptr;
HistoryFile history_file;
std::string prompt;        // what the editor shows before the line
std::string left;          // the part of the last line the stream has not taken
bool interrupted = false;  // Ctrl-C ended the line being typed

const char* show_prompt(EditLine*) { return prompt.c_str(); }

// Ctrl-C: the line is marked with ^C and ended; next_line drops it.
unsigned char interrupt(EditLine* el, int) {
  const LineInfo* line = el_line(el);
  el_cursor(el, static_cast<int>(line->lastchar - line->cursor));
  el_insertstr(el, "^C");
  el_push(el, "\n");
  interrupted = true;
  return CC_REFRESH;
}

// Whether a word standing after `words` is a comparison word: the nearest
// command word before it takes a comparison there ("if", "while").
bool takes_comparison(const std::vector<std::string_view>& words) {
  for (size_t back = 1; back <= words.size() && back <= kMaxOperands; ++back) {
    Command c = lookup(words[words.size() - back]);
    if (c == Command::none) continue;
    int at = static_cast<int>(back) - 1;
    return at < info(c).count && info(c).operands[at].kind == Kind::comparison;
  }
  return false;
}

// Tab: completes the word before the cursor from the command words or,
// where a command takes a comparison, from the comparison words. A unique
// word is completed with a blank after it; several that share no longer
// beginning are listed below the line.
unsigned char complete(EditLine* el, int) {
  const LineInfo* line = el_line(el);
  std::string_view before(line->buffer, static_cast<size_t>(line->cursor - line->buffer));
  std::vector<std::string_view> words;
  for (size_t i = 0; i < before.size();) {
    while (i < before.size() && is_space(before[i])) ++i;
    size_t start = i;
    while (i < before.size() && !is_space(before[i])) ++i;
    if (i > start) words.push_back(before.substr(start, i - start));
  }
  std::string_view stem;
  if (!before.empty() && !is_space(before.back())) {
    stem = words.back();
    words.pop_back();
  }
  std::vector<std::string_view> matches;
  if (takes_comparison(words)) {
    for (std::string_view word : kComparisonWords)
      if (word.starts_with(stem)) matches.push_back(word);
  } else {
    for (const CommandInfo& command : kCommands)
      if (command.word.starts_with(stem)) matches.push_back(command.word);
  }
  if (matches.empty()) return CC_ERROR;
  std::sort(matches.begin(), matches.end());
  std::string_view first = matches.front();
  size_t common = first.size();
  for (std::string_view word : matches) {
    size_t k = 0;
    while (k < common && k < word.size() && word[k] == first[k]) ++k;
    common = k;
  }
  std::string insert(first.substr(stem.size(), common - stem.size()));
  if (matches.size() == 1 && line->cursor == line->lastchar) insert += ' ';
  if (!insert.empty()) return el_insertstr(el, insert.c_str()) == 0 ? CC_REFRESH : CC_ERROR;
  std::string list = "\n";
  for (std::string_view word : matches) (list += word) += "  ";
  list.replace(list.size() - 2, 2, "\n");
  std::fputs(list.c_str(), stdout);
  return CC_REDISPLAY;
}

// Waits for the next typed line. Whole lines of the pending output are
// written as they would have been; what is left of it, the start of the
// line the cursor is on, is the prompt. False at the end of the input.
//
// Ctrl-C at the prompt drops the line and prompts again. Where there is no
// prompt, a command is running and waits for its operands or a value (a
// "while" takes its body's operands pass after pass): Ctrl-C interrupts it,
// as it does while a command computes, with the terminal restored.
bool next_line() {
  std::string pending = take_output();
  size_t cut = pending.rfind('\n') + 1;  // 0 when there is no line feed
  if (cut > 0) {
    print(std::string_view(pending).substr(0, cut));
    flush_output();
  }
  prompt.assign(pending, cut);
  for (;;) {
    interrupted = false;
    int count = 0;
    const char* text = el_gets(editor, &count);
    if (interrupted) {
      if (prompt.empty()) std::raise(SIGINT);
      continue;  // at the prompt, or SIGINT is ignored or caught
    }
    if (text == nullptr || count <= 0) {
      // Ctrl-D on an empty line: the line break puts the rest on a line
      // of its own.
      if (count == 0) print_line("");
      return false;
    }
    left.assign(text, static_cast<size_t>(count));
    break;
  }
  std::string_view entry = left;
  if (!entry.empty() && entry.back() == '\n') entry.remove_suffix(1);
  history_file.add(entry);
  return true;
}

size_t read_typed(char* buffer, size_t size) {
  if (left.empty() && !next_line()) return 0;
  size_t n = std::min(size, left.size());
  std::memcpy(buffer, left.data(), n);
  left.erase(0, n);
  return n;
}

}  // namespace

void use_line_editor(Stream& in) {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) return;
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) return;
  // The editor decodes typed bytes by the locale's character set and drops
  // what it cannot decode; where that is plain ASCII, UTF-8 is taken instead.
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  editor = el_init("qrasm", stdin, stdout, stderr);
  typed = history_init();
  if (editor == nullptr || typed == nullptr) {
    if (editor != nullptr) el_end(editor);
    if (typed != nullptr) history_end(typed);
    editor = nullptr;
    typed = nullptr;
    return;
  }
  HistEvent event;
  history(typed, &event, H_SETSIZE, static_cast<int>(kHistoryLines));
  el_set(editor, EL_HIST, history, typed);
  el_set(editor, EL_PROMPT, show_prompt);
  el_set(editor, EL_EDITOR, "emacs");
  // The editor restores the terminal on the signals that end or stop the
  // program; Ctrl-C is a key of its own while a line is typed.
  el_set(editor, EL_SIGNAL, 1);
  el_set(editor, EL_SETTY, "-d", "-intr", nullptr);
  el_set(editor, EL_ADDFN, "qrasm-interrupt", "Drop the line and prompt again", interrupt);
  el_set(editor, EL_BIND, "^C", "qrasm-interrupt", nullptr);
  el_set(editor, EL_ADDFN, "qrasm-complete", "Complete a command or comparison word", complete);
  el_set(editor, EL_BIND, "^I", "qrasm-complete", nullptr);
  el_set(editor, EL_BIND, "^R", "em-inc-search-prev", nullptr);
  el_set(editor, EL_BIND, "^W", "ed-delete-prev-word", nullptr);
  el_set(editor, EL_BIND, "\\e[1;5C", "em-next-word", nullptr);
  el_set(editor, EL_BIND, "\\e[1;5D", "ed-prev-word", nullptr);
  // $EDITRC or ~/.editrc may change any of it; only a regular file is read
  // (opening a FIFO would wait for a writer).
  std::string rc;
  if (const char* path = std::getenv("EDITRC"); path != nullptr && *path != '\0') {
    rc = path;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    rc = std::string(home) + "/.editrc";
  }
  struct stat st;
  if (!rc.empty() && ::stat(rc.c_str(), &st) == 0 && S_ISREG(st.st_mode)) el_source(editor, rc.c_str());
  history_file.load(typed);
  in.attach(read_typed);
}
