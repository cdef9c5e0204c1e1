// The line editor, on libedit. Standard input becomes a source of typed
// lines for the command stream; everything the language reads and prints
// stays as it is, only the typing of a line changes.
#include "line_editor.h"

#include <histedit.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "history_file.h"
#include "machine.h"
#include "output.h"

namespace {

using stream_detail::is_space;

// Shown where a command still waits for its operands and nothing it
// printed stands on the line: the language itself prints no prompt there.
constexpr const char* kContinuation = "...";
constexpr const char* kHowToLeave =
    "To leave qrasm, type \"end\"; Ctrl-D, or Ctrl-C again, ends the session as an error.\n";
constexpr wchar_t kCtrlC = 3;

EditLine* editor = nullptr;
History* typed = nullptr;
HistoryFile history_file;
std::string prompt;                     // what the editor shows before the line
std::string left;                       // the part of the last line the stream has not taken
std::string context;                    // the lines entered since a command word was last awaited
constexpr size_t kContext = 64 * 1024;  // beyond it, what comes next is not known
bool interrupted = false;               // Ctrl-C ended the line being typed
bool dropped_empty = false;             // ... and the line was empty
bool leave_armed = false;               // the last key was Ctrl-C at an empty prompt

const char* show_prompt(EditLine*) { return prompt.c_str(); }

// Reads one typed character for the editor, decoded by the locale. A
// descriptor left non-blocking by an earlier program is waited on. Any
// key but Ctrl-C disarms "Ctrl-C again to leave".
int read_key(EditLine*, wchar_t* key) {
  static std::mbstate_t state{};
  for (;;) {
    char byte;
    ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{STDIN_FILENO, POLLIN, 0};
      ::poll(&ready, 1, -1);
      continue;
    }
    if (n <= 0) {
      *key = L'\0';
      return static_cast<int>(n);
    }
    size_t decoded = std::mbrtowc(key, &byte, 1, &state);
    if (decoded == static_cast<size_t>(-2)) continue;  // more bytes of it to come
    if (decoded == static_cast<size_t>(-1)) {          // not a character: dropped
      state = std::mbstate_t{};
      continue;
    }
    if (*key != kCtrlC) leave_armed = false;
    return 1;
  }
}

// Ctrl-C: the line is marked with ^C and ended; next_line acts on it.
unsigned char interrupt(EditLine* el, int) {
  const LineInfo* line = el_line(el);
  dropped_empty = line->lastchar == line->buffer;
  el_cursor(el, static_cast<int>(line->lastchar - line->cursor));
  el_insertstr(el, "^C");
  el_push(el, "\n");
  interrupted = true;
  return CC_REFRESH;
}

// What may stand in the next word of the commands being typed, as the
// command table tells.
enum class Slot : uint8_t {
  command,     // a command word
  body,        // a while's body word: its operands follow on every pass
  comparison,  // a comparison word
  other,       // a number, or console input
  text,        // the rest of the line
  pass,        // (internal) the next pass of a while's body
};
struct Expected {
  Slot slot;
  Command body = Command::none;  // for a pass
};

// Pushes what command c reads after its word onto `next`, whose back is
// read first: its operands in table order, then its console input.
void expect_operands(std::vector<Expected>& next, Command c) {
  if (c == Command::get) next.push_back({Slot::other});
  if (c == Command::sget) next.push_back({Slot::text});
  const CommandInfo& shape = info(c);
  for (int i = shape.count - 1; i >= 0; --i) {
    switch (shape.operands[i].kind) {
      case Kind::comparison: next.push_back({Slot::comparison}); break;
      case Kind::controlled: next.push_back({Slot::command}); break;
      case Kind::body: next.push_back({Slot::body}); break;
      case Kind::line: next.push_back({Slot::text}); break;
      default: next.push_back({Slot::other}); break;
    }
  }
}

// What the word that ends `text` (the stem, which may be empty) stands
// for, reading the words before it as the commands would. A word that
// names no command where one is read leaves nothing known (other).
Slot slot_at_end(std::string_view text, std::string_view* stem) {
  std::vector<Expected> next;
  for (size_t i = 0;;) {
    while (!next.empty() && next.back().slot == Slot::pass) {
      Command body = next.back().body;
      if (info(body).count == 0) {  // "end" stops at once, "while" of nothing
        next.pop_back();
        continue;
      }
      expect_operands(next, body);
    }
    Slot slot = next.empty() ? Slot::command : next.back().slot;
    if (slot == Slot::text) {
      size_t feed = text.find('\n', i);
      if (feed == std::string_view::npos) return Slot::text;
      next.pop_back();
      i = feed + 1;
      continue;
    }
    while (i < text.size() && is_space(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i == text.size()) {
      *stem = text.substr(start);
      return slot;
    }
    std::string_view word = text.substr(start, i - start);
    if (!next.empty()) next.pop_back();
    if (slot == Slot::command || slot == Slot::body) {
      Command c = lookup(word);
      if (c == Command::none) return Slot::other;
      if (slot == Slot::body) next.push_back({Slot::pass, c});
      expect_operands(next, c);
    }
  }
}

// Tab: completes the word before the cursor from the command words where
// a command word stands, from the comparison words where a comparison
// does, and offers nothing elsewhere. A unique word is completed with a
// blank after it; several that share no longer beginning are listed below
// the line.
unsigned char complete(EditLine* el, int) {
  const LineInfo* line = el_line(el);
  if (context.size() > kContext) return CC_ERROR;
  std::string text = context;
  text.append(line->buffer, static_cast<size_t>(line->cursor - line->buffer));
  std::string_view stem;
  Slot slot = slot_at_end(text, &stem);
  std::vector<std::string_view> matches;
  if (slot == Slot::comparison) {
    for (std::string_view word : kComparisonWords)
      if (word.starts_with(stem)) matches.push_back(word);
  } else if (slot == Slot::command || slot == Slot::body) {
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
// line the cursor is on, is the prompt, or the continuation prompt where
// a command waits for operands. False at the end of the input.
//
// Ctrl-C drops the line typed. Where a command waits for its operands or
// its console input (a "while" for its next pass), it cancels that
// command: the machine keeps what it did so far, and the loop prompts
// again. At an empty prompt it says how to leave; at once again, it
// leaves, as Ctrl-D does.
bool next_line() {
  std::string pending = take_output();
  size_t cut = pending.rfind('\n') + 1;  // 0 when there is no line feed
  if (cut > 0) {
    print(std::string_view(pending).substr(0, cut));
    flush_output();
  }
  prompt.assign(pending, cut);
  bool at_command_word = awaiting == Awaiting::command_word;
  if (prompt.empty() && awaiting == Awaiting::operands) prompt = kContinuation;
  if (at_command_word) context.clear();
  for (;;) {
    interrupted = false;
    int count = 0;
    const char* text = el_gets(editor, &count);
    if (interrupted) {
      if (!at_command_word) {
        left.clear();
        throw Stream::Cancelled{};
      }
      if (!dropped_empty) continue;
      if (leave_armed) return false;
      std::fputs(kHowToLeave, stderr);
      leave_armed = true;
      continue;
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
  if (context.size() <= kContext) context += left;
  std::string_view entry = left;
  if (!entry.empty() && entry.back() == '\n') entry.remove_suffix(1);
  if (history_file.add(entry)) {
    HistEvent event;
    history(typed, &event, H_ENTER, std::string(entry).c_str());
  }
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
  history(typed, &event, H_SETSIZE, static_cast<int>(HistoryFile::kLines));
  el_set(editor, EL_HIST, history, typed);
  el_set(editor, EL_PROMPT, show_prompt);
  el_set(editor, EL_EDITOR, "emacs");
  el_set(editor, EL_GETCFN, read_key);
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
  // Home, End and Delete as every common terminal sends them, whatever
  // TERM says: the editor binds only its terminfo entry's, and a key it
  // does not know types its last bytes ("~") into the line.
  for (const char* home : {"\\e[1~", "\\e[7~", "\\e[H", "\\eOH"})
    el_set(editor, EL_BIND, home, "ed-move-to-beg", nullptr);
  for (const char* end : {"\\e[4~", "\\e[8~", "\\e[F", "\\eOF"})
    el_set(editor, EL_BIND, end, "ed-move-to-end", nullptr);
  el_set(editor, EL_BIND, "\\e[3~", "ed-delete-next-char", nullptr);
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
  const char* home = std::getenv("HOME");
  std::string path = home == nullptr || *home == '\0' ? "" : std::string(home) + "/.qrasm_history";
  for (const std::string& line : history_file.load(path)) history(typed, &event, H_ENTER, line.c_str());
  in.attach(read_typed);
}
