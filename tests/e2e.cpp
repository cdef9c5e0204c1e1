// The end-to-end runner: runs qrvm or qrasm on a case and compares standard
// output byte for byte, standard error and the exit status.
//
// A case is a Quorine Assembly file annotated in "nop" lines, which the
// language itself treats as comments:
//
//   nop out: TEXT        a line of expected output (after the banner)
//   nop out-raw: TEXT    expected output with no line break added
//   nop in: TEXT         a line of standard input (in-raw: no line break)
//   nop status: N        the expected exit status (default 0)
//   nop err: TEXT        a line of expected standard error (default none)
//   nop program: qrasm   feed the case to qrasm's standard input instead;
//                        annotation lines are left out of what is typed
//   nop args: WORDS      the program's arguments instead of the case file
//                        (qrvm) or none (qrasm); {} is the case file,
//                        and escapes stand for their bytes as in TEXT
//   nop stdout: PATH     standard output goes to PATH and is not compared
//   nop banner: none     no banner before the expected output (--help)
//
// In TEXT, \n \r \t \v \f \0 \\ and \xHH stand for their bytes.
//
// With --formatted, each case runs as `qrvm --format` lays it out (its
// annotations are comments, which the formatter keeps): the output and the
// status must be the same, and formatting it again must change nothing.
//
// Usage: e2e [--loose-stderr] [--traced] [--formatted] [--linted] [--lint-quiet] QRVM QRASM CASE...
//        e2e QRVM QRASM --markdown FILE   (the examples of a guide)
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "format.h"
#include "process.h"

namespace {

std::string unescape(const std::string& text) {
  std::string s;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      s += text[i];
      continue;
    }
    char c = text[++i];
    switch (c) {
      case 'n': s += '\n'; break;
      case 'r': s += '\r'; break;
      case 't': s += '\t'; break;
      case 'v': s += '\v'; break;
      case 'f': s += '\f'; break;
      case '0': s += '\0'; break;
      case 'x':
        s += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
        break;
      default: s += c;
    }
  }
  return s;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

struct Expected {
  std::string out;
  std::string err;
  int status = 0;
  bool compare_out = true;
};

// With --loose-stderr, standard error is only checked to be empty exactly
// when the expected one is, warnings left out: a reader that keeps no
// places cannot tell some of them (two commands on one line).
bool loose_stderr = false;
// With --traced, the programs run with --trace: standard output and the
// status must stay the same; standard error is not compared.
bool traced = false;
// With --linted, the programs run with --lint: standard output and the
// status must stay the same; standard error is not compared. With
// --lint-quiet, standard error must also stay the same: the lint has
// nothing to say (the examples).
bool linted = false, lint_quiet = false;
// With --formatted, each case runs formatted; standard error (whose places
// move) is not compared.
bool formatted = false;

// The lines of a standard error that are no warnings.
std::string without_warnings(const std::string& err) {
  std::istringstream lines(err);
  std::string kept;
  for (std::string line; std::getline(lines, line);)
    if (line.find(": warning: ") == std::string::npos) kept += line + "\n";
  return kept;
}

bool same_stderr(const std::string& got, const std::string& want) {
  if (traced || formatted || (linted && !lint_quiet)) return true;
  return loose_stderr ? without_warnings(got).empty() == without_warnings(want).empty() : got == want;
}

bool check(const std::string& name, const Launch& how, const Expected& want) {
  Outcome got = launch(how);
  bool ok = got.status == want.status && same_stderr(got.err, want.err) &&
            (!want.compare_out || got.out == want.out);
  if (ok) return true;
  std::cout << "FAIL " << name << "\n";
  if (got.timed_out) std::cout << "  (timed out)\n";
  if (got.status != want.status)
    std::cout << "  exit status " << got.status << ", expected " << want.status << "\n";
  if (!same_stderr(got.err, want.err))
    std::cout << "  stderr:\n" << visible(got.err) << "\n  expected stderr:\n" << visible(want.err) << "\n";
  if (want.compare_out && got.out != want.out) {
    size_t at = 0;
    while (at < got.out.size() && at < want.out.size() && got.out[at] == want.out[at]) ++at;
    std::cout << "  stdout differs at byte " << at << ":\n"
              << visible(got.out) << "\n  expected stdout:\n"
              << visible(want.out) << "\n";
  }
  return false;
}

// One lower-case word, perhaps with dashes: "nop otu: 5" is a typo, not a
// comment.
bool looks_like_a_key(const std::string& key) {
  return !key.empty() && key.find_first_not_of("abcdefghijklmnopqrstuvwxyz-") == std::string::npos;
}

// The case formatted, in a file of the same name in a directory of its
// own; "" when formatting it twice does not give the same text.
std::string formatted_copy(const std::string& path, std::string& source) {
  std::string once = format_program(source);
  if (format_program(once) != once) {
    std::cout << "FAIL " << path << ": formatting it again changes it\n" << visible(once) << "\n";
    return "";
  }
  static std::string directory;
  if (directory.empty()) {
    char name[] = "/tmp/qrvm-formatted-XXXXXX";
    if (!mkdtemp(name)) return "";
    directory = name;
  }
  std::string copy = directory + "/" + path.substr(path.rfind('/') + 1);
  std::ofstream(copy, std::ios::binary) << once;
  source = once;
  return copy;
}

bool run_case(const std::string& qrvm, const std::string& qrasm, const std::string& case_path) {
  std::string source = read_file(case_path);
  std::string path = case_path;
  if (formatted && (path = formatted_copy(case_path, source)).empty()) return false;
  Expected want;
  want.out = banner_output();
  Launch how;
  std::vector<std::string> args = {path};
  std::string typed;  // qrasm's input: the case without its annotations
  bool prompt = false;

  std::istringstream lines(source);
  std::string line;
  while (std::getline(lines, line)) {
    bool last = lines.eof();
    size_t colon = line.find(':');
    std::string key =
        line.compare(0, 4, "nop ") == 0 && colon != std::string::npos ? line.substr(4, colon - 4) : "";
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    if (!key.empty() && !value.empty() && value.back() == '\r') value.pop_back();
    if (key == "out")
      want.out += unescape(value) + "\n";
    else if (key == "out-raw")
      want.out += unescape(value);
    else if (key == "in")
      how.input += unescape(value) + "\n";
    else if (key == "in-raw")
      how.input += unescape(value);
    else if (key == "err")
      want.err += unescape(value) + "\n";
    else if (key == "status")
      want.status = std::stoi(value);
    else if (key == "banner" && value == "none")
      want.out.erase(0, banner_output().size());
    else if (key == "program")
      prompt = value == "qrasm";
    else if (key == "stdout") {
      how.stdout_path = value;
      want.compare_out = false;
    } else if (key == "args") {
      args.clear();
      std::istringstream words(value);
      for (std::string w; words >> w;) args.push_back(w == "{}" ? path : unescape(w));
    } else if (looks_like_a_key(key)) {
      std::cout << "FAIL " << path << ": unknown annotation \"nop " << key << ":\"\n";
      return false;
    } else {
      typed += line + (last && source.back() != '\n' ? "" : "\n");
    }
  }
  how.argv = {prompt ? qrasm : qrvm};
  if (traced) how.argv.push_back("--trace");
  if (linted) how.argv.push_back("--lint");
  if (prompt) {
    how.input += typed;
    if (args.size() == 1 && args[0] == path) args.clear();
  }
  how.argv.insert(how.argv.end(), args.begin(), args.end());
  return check(path, how, want);
}

// Every ```qa block of a guide, optionally followed by an ```input block,
// and then by the ```output block that shows what it prints after the
// banner. A program whose output ends in the failure line must exit -1.
int run_markdown(const std::string& qrvm, const std::string& path) {
  std::istringstream doc(read_file(path));
  std::string line, fence, block;
  std::string program, input;
  int checked = 0, failed = 0, line_number = 0, program_line = 0;
  loose_stderr = true;
  while (std::getline(doc, line)) {
    ++line_number;
    if (fence.empty()) {
      if (line.rfind("```", 0) == 0) {
        fence = line.substr(3);
        block.clear();
      }
      continue;
    }
    if (line.rfind("```", 0) != 0) {
      block += line + "\n";
      continue;
    }
    if (fence == "qa") {
      program = block;
      input.clear();
      program_line = line_number;
    } else if (fence == "input") {
      input = block;
    } else if (fence == "output" && !program.empty()) {
      std::string file = "/tmp/qrvm-guide-" + std::to_string(getpid()) + ".qa";
      if (formatted) {
        std::string once = format_program(program);
        if (format_program(once) != once) {
          std::cout << "FAIL " << path << ":" << program_line << ": formatting it again changes it\n";
          ++failed;
        }
        program = once;
      }
      std::ofstream(file, std::ios::binary) << program;
      Launch how;
      how.argv = {qrvm, file};
      how.input = input;
      Expected want;
      want.out = banner_output() + block;
      const std::string failure = "QrVM Terminated by an error\n";
      if (block.size() >= failure.size() &&
          block.compare(block.size() - failure.size(), failure.size(), failure) == 0) {
        want.status = 255;
        want.err = "(the report of the failure)";  // the guide does not show it
      }
      ++checked;
      if (!check(path + ":" + std::to_string(program_line), how, want)) ++failed;
      std::remove(file.c_str());
      program.clear();
    }
    fence.clear();
  }
  std::cout << path << ": " << checked << " examples, " << failed << " failed\n";
  return failed == 0 && checked > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  for (; argc > 1 && std::string(argv[1]).rfind("--", 0) == 0 && std::string(argv[1]) != "--markdown";
       --argc, ++argv) {
    loose_stderr |= std::string(argv[1]) == "--loose-stderr";
    traced |= std::string(argv[1]) == "--traced";
    formatted |= std::string(argv[1]) == "--formatted";
    lint_quiet |= std::string(argv[1]) == "--lint-quiet";
    linted |= lint_quiet || std::string(argv[1]) == "--linted";
  }
  if (argc < 4) {
    std::cerr << "usage: e2e QRVM QRASM CASE... | e2e QRVM QRASM --markdown FILE\n";
    return 2;
  }
  if (std::string(argv[3]) == "--markdown" && argc == 5) return run_markdown(argv[1], argv[4]);
  int failed = 0;
  for (int i = 3; i < argc; ++i) failed += !run_case(argv[1], argv[2], argv[i]);
  return failed == 0 ? 0 : 1;
}
