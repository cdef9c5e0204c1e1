#include "loop.h"

#include <cstdio>
#include <cstring>

#include "commands.h"
#include "machine.h"
#include "messages.h"
#include "output.h"
#include "report.h"
#include "run.h"

static_assert(stream_detail::short_word_key("convert") == command_lookup::key("convert") &&
                  stream_detail::short_word_key("if") == command_lookup::key("if"),
              "the word read's key is the command lookup's");

namespace {

// The loop of each program, apart: only qrasm's says what its reads are
// for, and qrvm's pays nothing for it.
template <Loop kind>
int loop(bool explain, AfterCommand after) {
  for (;;) {
    if (kind == Loop::file && command_stream->eof()) return 0;
    if constexpr (kind == Loop::prompt) {
      print(">>>");
      awaiting = Awaiting::command_word;
    }
    std::string_view word = command_stream->word();
    if constexpr (kind == Loop::prompt) awaiting = Awaiting::operands;
    // Looked up by the key the word read took from its own load.
    Command command = lookup_key(command_stream->word_key());
    // The word lasts only until the command reads its operands.
    uint64_t at = after ? command_stream->word_offset() : 0;
    size_t length = word.size();
    int ret = run(word, command);
    if (ret == kStop) {
      print_line(text_of(Message::stopped));
      return 0;
    }
    if (ret == kFailure) {
      print_line(text_of(Message::terminated));
      if (explain) {
        std::string report = failure_report();
        std::fwrite(report.data(), 1, report.size(), stderr);
      }
      return -1;
    }
    if (after) after(at, length, command);
  }
}

}  // namespace

int read_execute(Loop kind, bool explain, AfterCommand after) {
  return kind == Loop::file ? loop<Loop::file>(explain, after) : loop<Loop::prompt>(explain, after);
}

CommandLine parse_command_line(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc && !line.file; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--help") == 0) {
      line.help = true;
    } else if (std::strcmp(a, "--version") == 0) {
      line.version = true;
    } else if (std::strcmp(a, "--trace") == 0) {
      line.trace = true;
    } else if (std::strcmp(a, "--") == 0) {
      if (i + 1 < argc) line.file = argv[i + 1];
      break;
    } else {
      line.file = a;
    }
  }
  return line;
}

namespace {

void print_help(Loop kind) {
  if (kind == Loop::file) {
    print_line("Usage: qrvm [--trace] FILE");
    print_line("Runs the Quorine Assembly program in FILE. \"get\" and \"sget\" read standard input.");
  } else {
    print_line("Usage: qrasm [--trace]");
    print_line("Runs the Quorine Assembly commands typed after each \">>>\" prompt.");
  }
  print_line("");
  print_line("  --trace    write a line for each command run or skipped to standard error");
  print_line("  --help     print this text and exit");
  print_line("  --version  print the version and exit");
  print_line("");
  print_line("Exit status: 0 after \"end\", 255 after an error (the error is explained on standard error).");
}

void print_version() {
  print_line(std::string(get_program_name()) + " " + kVersion);
  print_line(kBanner[0]);
}

}  // namespace

bool print_information(const CommandLine& line, Loop kind) {
  if (line.help) print_help(kind);
  if (line.version && !line.help) print_version();
  return line.help || line.version;
}
