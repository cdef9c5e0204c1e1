// Prints the command table for the tests that are not written in C++:
//   command_table json   every command (word, effect, operands with kind,
//                        name and whether written) and the comparison words
//   command_table words  the command words, one a line
#include <cstdio>
#include <string>
#include <string_view>

#include "commands.h"

namespace {

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::numeric_cell: return "numeric_cell";
    case Kind::string_cell: return "string_cell";
    case Kind::type_code: return "type_code";
    case Kind::value: return "value";
    case Kind::comparison: return "comparison";
    case Kind::body: return "body";
    case Kind::controlled: return "controlled";
    case Kind::line: return "line";
  }
  return "";
}

std::string quoted(std::string_view text) {
  std::string s = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') s += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      s += escape;
    } else {
      s += c;
    }
  }
  return s + "\"";
}

void print_json() {
  std::string s = "{\"commands\": [";
  for (const CommandInfo& c : kCommands) {
    if (&c != kCommands) s += ",";
    s += "\n  {\"word\": " + quoted(c.word) + ", \"effect\": " + quoted(c.effect) + ", \"operands\": [";
    for (int i = 0; i < c.count; ++i) {
      const Operand& o = c.operands[i];
      if (i > 0) s += ", ";
      s += std::string("{\"kind\": \"") + kind_name(o.kind) + "\", \"name\": " + quoted(o.name) +
           ", \"written\": " + (o.written ? "true" : "false") + "}";
    }
    s += "]}";
  }
  s += "\n], \"comparisons\": [";
  for (std::string_view w : kComparisonWords) {
    if (w != kComparisonWords[0]) s += ", ";
    s += quoted(w);
  }
  s += "]}\n";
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
