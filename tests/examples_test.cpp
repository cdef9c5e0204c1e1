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

#include "run.h"

namespace {

std::string read(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

const std::filesystem::path kSource = SOURCE_DIR;

bool is_annotation(const std::string& line) {
  return std::regex_search(line, std::regex("^nop (out|out-raw|in|in-raw|status|err|program|args|stdout):"));
}

// The words of a program as the machine reads them: the text of "nop" and
// "sset" is no word.
std::set<std::string> program_words(const std::string& source) {
  std::set<std::string> words;
  std::istringstream lines(source);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    for (std::string w; in >> w;) {
      words.insert(w);
      if (w == "nop" || w == "sset") break;  // the rest of the line is text
    }
  }
  return words;
}

TEST(ExamplesTest, RunEveryCommandAndComparisonWord) {
  std::set<std::string> used;
  for (const auto& entry : std::filesystem::directory_iterator(kSource / "examples"))
    if (entry.path().extension() == ".qa") used.merge(program_words(read(entry.path())));
  for (const char* w : kCommandWords) EXPECT_TRUE(used.count(w)) << w << " is in no example";
  for (const char* w : kComparisonWords) EXPECT_TRUE(used.count(w)) << w << " is in no example";
}

TEST(ExamplesTest, AnnotationsFollowTheCode) {
  for (const auto& entry : std::filesystem::directory_iterator(kSource / "examples")) {
    if (entry.path().extension() != ".qa") continue;
    std::istringstream lines(read(entry.path()));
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
  for (size_t n; (n = fread(block, 1, sizeof block, script)) > 0;) written.append(block, n);
  EXPECT_EQ(pclose(script), 0);
  EXPECT_EQ(written, read(kSource / "examples/fizzbuzz.qa"))
      << "run: sh examples/fizzbuzz.sh > examples/fizzbuzz.qa";
}

}  // namespace
