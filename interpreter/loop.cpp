/*
 * Turns a command line into settings and then drives the interpreter one command at a time.
 * Parsing only records what was asked; applying those settings afterwards either yields an exit
 * status or sets the tracer and the exec switch and lets the run begin. The loop then reads a word
 * with its key, hands both to run, and repeats until the result is not kContinue. Usage and help
 * text come from one option table, while the parser compares option strings itself, so a new
 * option needs a change in both places.
 */
#include "loop.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "lint.h"
#include "machine.h"
#include "messages.h"
#include "output.h"
#include "report.h"
#include "run.h"
#include "tracer.h"
#include "visible.h"

// The loop passes the key from the stream's read straight to run and lookup_key without computing
// it again. Should the two key functions disagree on even one command word, the build stops here.
static_assert(
    [] {
      for (const CommandInfo& c : kCommands)
        if (stream_detail::short_word_key(c.word) != command_lookup::key(c.word)) return false;
      return true;
    }(),
    "the word read's key is the command lookup's");

namespace {

// How a run that did not go on ends: its status line and exit status.
[[gnu::noinline, gnu::cold]] int ended(int ret, bool explain) {
  // A halt prints no status line and flushes nothing here; the caller gets kHalt itself to tell it
  // from a normal end.
  if (ret == kHalt) return kHalt;
  if (ret == kStop) {
    print_line(text_of(Message::stopped));
    return 0;
  }
  print_line(text_of(Message::terminated));
  if (explain) diagnose(failure_report());
  flush_diagnostics();
  return -1;
}

// The loop of each program, apart: only qrasm's says what its reads are
// for, and qrvm's pays nothing for it.
template <Loop kind>
int loop(bool explain, AfterCommand after) {
  // One stream for the whole run: its word's key stays in a register
  // from the read to the dispatch.
  Stream& commands = *command_stream;
  for (;;) {
    // Tested only before a word is read, so a file that ends after a complete command gives 0. An
    // end in the middle of a command's operands does not come through here.
    if (kind == Loop::file && commands.eof()) {
      warn_quiet_end();
      flush_diagnostics();
      return 0;
    }
    if constexpr (kind == Loop::prompt) {
      print_prompt();
      awaiting = Awaiting::command_word;
    }
    // Dispatched by the key the word read took from its own load.
    auto [word, key, text] = commands.keyed_word();
    if constexpr (kind == Loop::prompt) awaiting = Awaiting::operands;
    // Taken before run, which reads the operands and so moves the stream on.
    uint64_t at = commands.word_offset();
    // The word lasts only until the command reads its operands.
    size_t length = word.size();
    int ret = run(word, key, text, at);
    if (ret != kContinue) [[unlikely]]
      return ended(ret, explain);
    // Reached only after kContinue: the command that ends the run is not reported to the callback.
    if (after) after(at, length, lookup_key(key));
  }
}

}  // namespace

int read_execute(Loop kind, bool explain, AfterCommand after) {
  return kind == Loop::file ? loop<Loop::file>(explain, after) : loop<Loop::prompt>(explain, after);
}

// The result holds pointers into argv, not copies, so argv must outlive it. For example, "qrvm
// --lint a --trace b" sets lint, takes a as the file, puts --trace in ignored and drops b without
// a warning. "qrasm x --lint" puts x in ignored and still sets lint, because an operand ends the
// options for qrvm only.
CommandLine parse_command_line(int argc, char** argv, Loop kind) {
  CommandLine line;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    bool option_like = a[0] == '-' && a[1] != '\0';  // "-" is an operand
    if (!options || !option_like) {
      // After "--" an argument such as "-x" lands here too, and can be qrvm's file.
      if (kind == Loop::file && !line.file)
        line.file = a;
      else if (kind == Loop::prompt || option_like)
        line.ignored.push_back(a);
      if (kind == Loop::file) options = false;
    } else if (std::strcmp(a, "--") == 0) {
      options = false;
    } else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      line.help = true;
    } else if (std::strcmp(a, "--version") == 0) {
      line.version = true;
    } else if (std::strcmp(a, "--trace") == 0) {
      line.trace = true;
    } else if (std::strcmp(a, "--no-exec") == 0) {
      line.no_exec = true;
    } else if (kind == Loop::file && std::strcmp(a, "--format") == 0) {
      line.format = true;
    } else if (std::strcmp(a, "--lint") == 0) {
      line.lint = true;
    } else if (kind == Loop::prompt) {
      line.ignored.push_back(a);  // qrasm's arguments change nothing
    } else if (!line.unknown) {
      // Only the first unknown option is kept, and parsing goes on; apply_command_line refuses the
      // run for it even if --help follows.
      line.unknown = a;
    }
  }
  return line;
}

namespace {

// The options, each described once: the usage line, --help and the
// manual pages' synopses (checked by tests/lists_test.cpp) follow it.
struct OptionInfo {
  const char* names;        // as --help lists them
  const char* help;         // what it does
  const char* environment;  // the variable that does the same, or nullptr
  bool file_only;           // qrvm's alone
  bool in_usage;            // named in brackets in the usage line
};
constexpr OptionInfo kOptions[] = {
    {"--trace", "write a line for each command run or skipped to standard error", nullptr, false, true},
    {"--lint", "warn on standard error about likely mistakes", "QRVM_LINT", false, true},
    {"--no-exec", "\"exec\" runs nothing and stores -1", "QRVM_NO_EXEC", false, true},
    {"--format", "print FILE formatted, one command a line, and run nothing", nullptr, true, true},
    {"-h, --help", "print this text and exit", nullptr, false, false},
    {"--version", "print the version and exit", nullptr, false, false},
};

bool offered(const OptionInfo& o, Loop kind) { return kind == Loop::file || !o.file_only; }

void print_help(Loop kind) {
  print_line("Usage: " + usage_text(kind));
  if (kind == Loop::file) {
    print_line("Runs the Quorine Assembly program in FILE. \"get\" and \"sget\" read standard input.");
    print_line("FILE \"-\" reads the program from standard input, and leaves them nothing to read.");
  } else {
    print_line("Runs the Quorine Assembly commands typed after each \">>>\" prompt.");
  }
  print_line("");
  for (const OptionInfo& o : kOptions) {
    if (!offered(o, kind)) continue;
    std::string names = o.names;
    // Pads to 13 columns but leaves at least one space: a 7-character name grows to 13, a
    // 15-character one to 16.
    names.resize(std::max<size_t>(names.size() + 1, 13), ' ');
    print_line("  " + names + o.help);
  }
  print_line("");
  print_line(std::string("Environment (each ") + kSwitchedOn + "):");
  for (const OptionInfo& o : kOptions) {
    if (!o.environment || !offered(o, kind)) continue;
    std::string name = o.environment;
    name.resize(std::max<size_t>(name.size() + 1, 13), ' ');
    print_line("  " + name + "does as " + o.names);
  }
  print_line("");
  if (kind == Loop::file) {
    print_line("Exit status: 0 after \"end\" or when FILE ends between two commands, 255 after an");
    print_line("error (the error is explained on standard error), 2 for an unknown option; with");
    print_line("--format, 1 when FILE cannot be read or the text cannot be written.");
  } else {
    print_line("Exit status: 0 after \"end\", 255 after an error (the error is explained on");
    print_line("standard error) or at the end of standard input, 130 (by the signal) for Ctrl-C");
    print_line("while a command runs.");
    print_line("Other arguments change nothing; each is named in a warning on standard error.");
  }
}

void print_version() {
  print_line(std::string(get_program_name()) + " " + kVersion);
  print_line(kBanner[0]);
}

// QRVM_NO_EXEC turns "exec" off, for hosts that cannot pass an option.
bool exec_refused_by_environment() { return switched_on("QRVM_NO_EXEC"); }

std::string quoted(const char* text) {
  std::string q = "\"";
  append_visible(q, text);
  q += '"';
  return q;
}

void warn_ignored(const CommandLine& line, Loop kind) {
  for (const char* a : line.ignored) {
    std::string warning = std::string(get_program_name()) + ": warning: " + quoted(a);
    // One wording is enough for qrvm: its ignored list gets only arguments that look like options
    // and follow the file.
    if (kind == Loop::file)
      warning += " comes after the file: ignored (options go before it)\n";
    else if (a[0] == '-' && a[1] != '\0')
      warning += " is no option of qrasm: ignored (qrasm --help tells more)\n";
    else
      warning += " ignored: qrasm reads its commands from standard input\n";
    diagnose(warning);
  }
  flush_diagnostics();
}

}  // namespace

// Brackets follow the table's order, so qrasm gives "qrasm [--trace] [--lint] [--no-exec]"; qrvm
// adds [--format] and FILE.
std::string usage_text(Loop kind) {
  std::string text = kind == Loop::file ? "qrvm" : "qrasm";
  for (const OptionInfo& o : kOptions)
    if (o.in_usage && offered(o, kind)) text += std::string(" [") + o.names + "]";
  return text + (kind == Loop::file ? " FILE" : "");
}

// The order of the tests sets the precedence: an unknown option beats --help, and --help beats
// --version. The file and format fields are not looked at, so acting on them, or on a missing
// file, is left to the caller.
int apply_command_line(const CommandLine& line, Loop kind) {
  if (line.unknown) {
    std::string name = get_program_name();
    diagnose(name + ": unknown option " + quoted(line.unknown) + "\nUsage: " + usage_text(kind) + " (" +
             name + " --help tells more)\n");
    flush_diagnostics();
    return 2;
  }
  if (line.help) print_help(kind);
  if (line.version && !line.help) print_version();
  if (line.help || line.version) return 0;
  warn_ignored(line, kind);
  watch_run(line.trace, line.lint);
  // Exec is only ever turned off here; without the option or the variable, the setting stays as it
  // was.
  if (line.no_exec || exec_refused_by_environment()) set_exec_allowed(false);
  return -1;
}
