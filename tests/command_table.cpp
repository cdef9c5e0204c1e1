// Prints the command table for the tests that are not written in C++:
//   command_table json   every command (word, effect, operands with kind,
//                        name, whether written, whether a divisor, a cell's
//                        bank) and the comparison words
//   command_table words  the command words, one a line
#include <cstdio>
#include <string>
#include <string_view>

#include "command_table_json.h"
#include "commands.h"

namespace {

void print_json() {
  std::string s = "{";
  append_command_table_json(s);
  s += "}\n";
  std::fputs(s.c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view form = argc == 2 ? argv[1] : "";
  if (form == "json") {
    print_json();
  } else if (form == "words") {
    for (const CommandInfo& c : kCommands)
      std::printf("%.*s\n", static_cast<int>(c.word.size()), c.word.data());
  } else {
    std::fputs("usage: command_table json|words\n", stderr);
    return 2;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fputs("command_table: cannot write standard output\n", stderr);
    return 1;
  }
  return 0;
}
