// The examples teach the whole language: together they run every command
// word and every comparison word, the README's tour is examples/tour.qa, and
// the generated example is what its script writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "commands.h"
#include "process.h"

namespace {

// Read in binary so that line ends arrive unchanged. A file that cannot be opened gives "" instead
// of an error, and the tests notice only through what they then miss.
std::string read(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

const std::filesystem::path kSource = SOURCE_DIR;

// The colon is part of the match, so a comment such as "nop out of range" is still code; it also
// makes the pattern go on from "out" to "out-raw" when a dash follows.
bool is_annotation(const std::string& line) {
  return std::regex_search(line, std::regex("^nop (out|out-raw|in|in-raw|status|err|program|args|stdout):"));
}

// The command words and comparison words a run of the example executes,
// from its trace: "FILE:LINE:COLUMN: WORD OPERANDS => RESULT" (no line and
// column on the plain-iostreams reader), indented by depth; a skipped
// command ends in "=> skipped".
std::set<std::string> executed_words(const std::filesystem::path& example) {
  std::string input;
  std::istringstream lines(read(example));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("nop in: ", 0) == 0) input += line.substr(8) + "\n";
  Launch how;
  how.argv = {QRVM_PATH, "--trace", example.string()};
  how.input = input;
  Outcome got = launch(how);
  // Not fatal: the words traced before a failing exit are still collected.
  EXPECT_EQ(got.status, 0) << example;
  std::set<std::string> words;
  std::istringstream trace(got.err);
  std::smatch m;
  // Groups: the word, its operands with their leading space, the result. For "f.qa:3:1:   if T A
  // CMP B => R" they are "if", " T A CMP B" and "R". The operands are matched lazily, so they end
  // at the first " => " even when the result holds another.
  static const std::regex event(R"(^\S*: +(\S+)((?: \S+)*?) => (.*)$)");
  for (std::string line; std::getline(trace, line);) {
    // Lines of standard error that are no trace events are passed over. A skipped command did not
    // run, so it must not count as shown.
    if (!std::regex_match(line, m, event) || m[3] == "skipped") continue;
    words.insert(m[1]);
    std::istringstream operands(m[2]);
    std::string type, a, comparison;
    // The comparison word is the third operand, after the type and the left value; what follows it
    // is not needed.
    if ((m[1] == "if" || m[1] == "while") && operands >> type >> a >> comparison) words.insert(comparison);
  }
  return words;
}

// The words each example runs, by file name.
const std::map<std::string, std::set<std::string>>& words_run() {
  // Filled on the first call and kept for the process, so several tests share one launch of each
  // example. A failed launch is therefore reported in whichever test asks first.
  static const std::map<std::string, std::set<std::string>> run = [] {
    std::map<std::string, std::set<std::string>> words;
    for (const auto& entry : std::filesystem::directory_iterator(kSource / "examples"))
      if (entry.path().extension() == ".qa")
        words[entry.path().filename().string()] = executed_words(entry.path());
    return words;
  }();
  return run;
}

TEST(ExamplesTest, RunEveryCommandAndComparisonWord) {
  std::set<std::string> used;
  for (const auto& [file, words] : words_run()) used.insert(words.begin(), words.end());
  for (const CommandInfo& c : kCommands)
    EXPECT_TRUE(used.count(std::string(c.word)))
        << "examples/: " << c.word
        << " runs in no example: run it in one, and say so in its row of examples/README.md";
  for (std::string_view w : kComparisonWords)
    EXPECT_TRUE(used.count(std::string(w)))
        << "examples/: " << w
        << " is tested in no example: compare with it in an \"if\" or a \"while\" of one, and say so in its "
           "row of examples/README.md";
}

// The command words a text names: any word of it that is one.
std::set<std::string> commands_named(const std::string& text, const std::regex& word) {
  // `word` must capture the candidate in its group 1. lookup() drops ordinary prose, but a prose
  // word spelled like a command, such as "if", counts as naming it.
  std::set<std::string> named;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it)
    if (lookup((*it)[1].str()) != Command::none) named.insert((*it)[1]);
  return named;
}

// What names an example and the commands it shows must be that example,
// and they must run in it: a row of examples/README.md (the words in
// backquotes), a title of the page's menu (web/tools/examples.mjs).
void expect_shown(const std::string& where, const std::string& file, const std::set<std::string>& named) {
  auto run = words_run().find(file);
  if (run == words_run().end()) {
    ADD_FAILURE() << where << ": " << file << " is no example in examples/: remove it or rename it";
    return;
  }
  // One direction only: a command that runs but is not named is no failure here.
  for (const std::string& w : named)
    EXPECT_TRUE(run->second.count(w)) << where << ": the line of " << file << " names " << w
                                      << ", which does not run in it: name what it runs";
}

TEST(ExamplesTest, ReadmeNamesWhatEachExampleRuns) {
  std::istringstream lines(read(kSource / "examples/README.md"));
  std::set<std::string> rows;
  std::smatch m;
  const std::regex file_name("`([a-z_]+\\.qa)`");
  for (std::string line; std::getline(lines, line);) {
    // The first cell may list several files, separated by ", "; the table's heading and other text
    // do not match and are skipped.
    if (!std::regex_match(line, m, std::regex(R"(\| (`[a-z_]+\.qa`(?:, `[a-z_]+\.qa`)*) \| (.*) \|)")))
      continue;
    // Named copies, because the iterator below points into `files` while it runs.
    std::string files = m[1], shows = m[2];
    for (auto it = std::sregex_iterator(files.begin(), files.end(), file_name); it != std::sregex_iterator();
         ++it) {
      rows.insert((*it)[1]);
      // Each file of a shared row is held to the same words, so such a row can name only commands
      // that run in all of its files.
      expect_shown("examples/README.md", (*it)[1], commands_named(shows, std::regex("`([a-z]+)`")));
    }
  }
  for (const auto& [file, words] : words_run())
    EXPECT_TRUE(rows.count(file)) << "examples/README.md: give " << file << " a row: | `" << file
                                  << "` | what it shows |";
}

TEST(ExamplesTest, PageTitlesNameWhatEachExampleRuns) {
  std::istringstream lines(read(kSource / "web/tools/examples.mjs"));
  std::set<std::string> titled;
  std::smatch m;
  for (std::string line; std::getline(lines, line);) {
    if (!std::regex_search(line, m, std::regex(R"re(^  \["([^"]+)", "((?:[^"\\]|\\.)*)"\],$)re"))) continue;
    titled.insert(m[1]);
    // Titles have no backquotes, so each run of lower-case letters is tried: "Get" gives "et",
    // which does not name "get".
    expect_shown("web/tools/examples.mjs", m[1], commands_named(m[2], std::regex("([a-z]+)")));
  }
  for (const auto& [file, words] : words_run())
    EXPECT_TRUE(titled.count(file)) << "web/tools/examples.mjs: give " << file
                                    << " its place and title in kOrder: [\"" << file
                                    << "\", \"what it shows\"],";
}

TEST(ExamplesTest, AnnotationsFollowTheCode) {
  for (const auto& entry : std::filesystem::directory_iterator(kSource / "examples")) {
    if (entry.path().extension() != ".qa") continue;
    std::istringstream lines(read(entry.path()));
    // Starts afresh for each file. After the first annotation even an empty line counts as code
    // and fails.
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
  // Fatal, since m[1] is used below. The block found is the first "qa" one with no backquote
  // inside.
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
  // pclose() waits for the script and gives its exit status, so it comes after the output has been
  // read to its end.
  EXPECT_EQ(pclose(script), 0);
  EXPECT_EQ(written, read(kSource / "examples/fizzbuzz.qa"))
      << "run: sh examples/fizzbuzz.sh > examples/fizzbuzz.qa";
}

}  // namespace
