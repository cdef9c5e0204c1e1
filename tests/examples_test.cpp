// The examples teach the whole language: together they run every command
// word and every comparison word, the README's tour is examples/tour.qa, and
// the generated example is what its script writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "commands.h"
#include "process.h"

namespace {

// Binary mode keeps the bytes as they are for the exact comparisons below. A file that cannot be
// opened reads as empty text.
std::string read(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

const std::filesystem::path kSource = SOURCE_DIR;

bool is_annotation(const std::string& line) {
  // The colon is required, so an ordinary comment such as "nop out of range" is not an annotation.
  return std::regex_search(line, std::regex("^nop (out|out-raw|in|in-raw|status|err|program|args|stdout):"));
}

// The command words and comparison words a run of the example executes,
// from its trace: "FILE:LINE:COLUMN: WORD OPERANDS => RESULT" (no line and
// column on the plain-iostreams reader), indented by depth; a skipped
// command ends in "=> skipped".
std::set<std::string> executed_words(const std::filesystem::path& example) {
  std::string input;
  std::istringstream lines(read(example));
  // The prefix is 8 characters long; what follows it is typed as it stands, with no escapes
  // decoded.
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("nop in: ", 0) == 0) input += line.substr(8) + "\n";
  Launch how;
  how.argv = {QRVM_PATH, "--trace", example.string()};
  how.input = input;
  Outcome got = launch(how);
  EXPECT_EQ(got.status, 0) << example;
  std::set<std::string> words;
  std::istringstream trace(got.err);
  std::smatch m;
  // The groups are the word, its operands and the result: "order.qa:1:1: set 0 7 1 => int 0 = 7"
  // gives "set", " 0 7 1" and "int 0 = 7". The operands match lazily, so they end at the first
  // arrow.
  static const std::regex event(R"(^\S*: +(\S+)((?: \S+)*?) => (.*)$)");
  for (std::string line; std::getline(trace, line);) {
    // Lines of standard error that are not trace events do not fit the pattern and are passed
    // over. A word that appears only in skipped commands does not count as run.
    if (!std::regex_match(line, m, event) || m[3] == "skipped") continue;
    words.insert(m[1]);
    std::istringstream operands(m[2]);
    std::string type, a, comparison;
    // The comparison is the third operand: "while 1 0 les 2" adds les as well as while.
    if ((m[1] == "if" || m[1] == "while") && operands >> type >> a >> comparison) words.insert(comparison);
  }
  return words;
}

TEST(ExamplesTest, RunEveryCommandAndComparisonWord) {
  std::set<std::string> used;
  for (const auto& entry : std::filesystem::directory_iterator(kSource / "examples"))
    if (entry.path().extension() == ".qa") used.merge(executed_words(entry.path()));
  for (const CommandInfo& c : kCommands)
    EXPECT_TRUE(used.count(std::string(c.word)))
        << "examples/: " << c.word << " runs in no example: run it in one and name it in examples/README.md";
  for (std::string_view w : kComparisonWords)
    EXPECT_TRUE(used.count(std::string(w))) << w << " is tested in no example";
}

TEST(ExamplesTest, AnnotationsFollowTheCode) {
  for (const auto& entry : std::filesystem::directory_iterator(kSource / "examples")) {
    if (entry.path().extension() != ".qa") continue;
    std::istringstream lines(read(entry.path()));
    // Once set, this stays set for the rest of the file, so even a blank line or a plain comment
    // after the first annotation fails.
    bool annotations = false;
    for (std::string line; std::getline(lines, line);) {
      if (is_annotation(line))
        annotations = true;
      else
        EXPECT_FALSE(annotations) << entry.path().filename() << ": code after the annotations: " << line;
    }
  }
}

TEST(ExamplesTest, ReadmeTourIsTourQa) {
  std::string readme = read(kSource / "README.md");
  std::smatch m;
  // Takes the first qa block, which cannot contain a backtick. The test stops here if there is
  // none, since m[1] is needed below; m points into readme, which must stay unchanged until then.
  ASSERT_TRUE(std::regex_search(readme, m, std::regex("```qa\n([^`]*)```")));
  std::istringstream lines(read(kSource / "examples/tour.qa"));
  std::string code;
  for (std::string line; std::getline(lines, line);)
    if (!is_annotation(line)) code += line + "\n";
  EXPECT_EQ(m[1].str(), code);
}

TEST(ExamplesTest, FizzbuzzIsWhatItsScriptWrites) {
  std::string command = "sh " + (kSource / "examples/fizzbuzz.sh").string();
  FILE* script = popen(command.c_str(), "r");
  ASSERT_NE(script, nullptr);
  std::string written;
  char block[4096];
  // The output is read to its end before pclose waits for the script: closing earlier could make
  // the script's writes fail and change its status.
  for (size_t n; (n = fread(block, 1, sizeof block, script)) > 0;) written.append(block, n);
  EXPECT_EQ(pclose(script), 0);
  EXPECT_EQ(written, read(kSource / "examples/fizzbuzz.qa"))
      << "run: sh examples/fizzbuzz.sh > examples/fizzbuzz.qa";
}

}  // namespace
