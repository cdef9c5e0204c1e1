#include "loop.h"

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
    uint64_t at = commands.word_offset();
    // The word lasts only until the command reads its operands.
    size_t length = word.size();
    int ret = run(word, key, text, at);
    if (ret != kContinue) [[unlikely]]
      return ended(ret, explain);
    if (after) after(at, length, lookup_key(key));
  }
}

}  // namespace

int read_execute(Loop kind, bool explain, AfterCommand after) {
  return kind == Loop::file ? loop<Loop::file>(explain, after) : loop<Loop::prompt>(explain, after);
}

CommandLine parse_command_line(int argc, char** argv, Loop kind) {
  CommandLine line;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    bool option_like = a[0] == '-' && a[1] != '\0';  // "-" is an operand
    if (!options || !option_like) {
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
      line.unknown = a;
    }
  }
  return line;
}

namespace {

const char* usage(Loop kind) {
  return kind == Loop::file ? "Usage: qrvm [--trace] [--lint] [--no-exec] FILE"
                            : "Usage: qrasm [--trace] [--lint] [--no-exec]";
}

void print_help(Loop kind) {
  print_line(usage(kind));
  if (kind == Loop::file) {
    print_line("Runs the Quorine Assembly program in FILE. \"get\" and \"sget\" read standard input.");
  } else {
    print_line("Runs the Quorine Assembly commands typed after each \">>>\" prompt.");
  }
  print_line("");
  print_line("  --trace      write a line for each command run or skipped to standard error");
  print_line("  --lint       warn on standard error about likely mistakes (also when QRVM_LINT is set)");
  print_line("  --no-exec    \"exec\" runs nothing and stores -1 (also when QRVM_NO_EXEC is set)");
  if (kind == Loop::file)
    print_line("  --format     print FILE formatted, one command a line, and run nothing");
  print_line("  -h, --help   print this text and exit");
  print_line("  --version    print the version and exit");
  print_line("");
  const char* status =
      "Exit status: 0 after \"end\", 255 after an error (the error is explained on standard error)";
  if (kind == Loop::file) {
    print_line(std::string(status) + ",");
    print_line("2 for an unknown option.");
  } else {
    print_line(std::string(status) + ".");
    print_line("Other arguments change nothing; each is named in a warning on standard error.");
  }
}

void print_version() {
  print_line(std::string(get_program_name()) + " " + kVersion);
  print_line(kBanner[0]);
}

// QRVM_NO_EXEC set to anything but "" or "0" turns "exec" off, for hosts
// that cannot pass an option.
bool exec_refused_by_environment() {
  const char* value = std::getenv("QRVM_NO_EXEC");
  return value && *value && std::strcmp(value, "0") != 0;
}

std::string quoted(const char* text) {
  std::string q = "\"";
  append_visible(q, text);
  q += '"';
  return q;
}

void warn_ignored(const CommandLine& line, Loop kind) {
  for (const char* a : line.ignored) {
    std::string warning = std::string(get_program_name()) + ": warning: " + quoted(a);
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

int apply_command_line(const CommandLine& line, Loop kind) {
  if (line.unknown) {
    std::string name = get_program_name();
    diagnose(name + ": unknown option " + quoted(line.unknown) + "\n" + usage(kind) + " (" + name +
             " --help tells more)\n");
    flush_diagnostics();
    return 2;
  }
  if (line.help) print_help(kind);
  if (line.version && !line.help) print_version();
  if (line.help || line.version) return 0;
  warn_ignored(line, kind);
  watch_run(line.trace, line.lint);
  if (line.no_exec || exec_refused_by_environment()) set_exec_allowed(false);
  return -1;
}
