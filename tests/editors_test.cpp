// The editor grammars know exactly the interpreter's command words and
// comparison words.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "commands.h"
#include "source_file.h"

namespace {

// The lower-case words a pattern spells out, its escapes (\s, \<, \d...) left out.
void add_words(std::string pattern, std::set<std::string>& words) {
  // A backslash, a second one where JSON doubles it, and the character after them become one
  // space. Otherwise the b of \\b would count as a word; \<les\> leaves just les.
  pattern = std::regex_replace(pattern, std::regex(R"(\\\\?.)"), " ");
  std::smatch m;
  // Each search resumes where the last match ended, so (get|set) yields get, then set. The matches
  // point into pattern, which must not change during the loop.
  for (auto it = pattern.cbegin(); std::regex_search(it, pattern.cend(), m, std::regex("[a-z]+"));
       it = m[0].second)
    words.insert(m[0]);
}

// Comparison words are in both results, because the callers' full set also gathers the words of
// the comparison lines.
std::set<std::string> expected(bool comparisons_only) {
  std::set<std::string> words;
  for (std::string_view w : kComparisonWords) words.emplace(w);
  if (!comparisons_only)
    for (const CommandInfo& c : kCommands) words.emplace(c.word);
  return words;
}

// Names the grammar and what to add to it or remove from it.
void expect_words(const std::set<std::string>& found, const std::set<std::string>& wanted, const char* file,
                  const char* where) {
  for (const std::string& w : wanted)
    if (!found.contains(w)) ADD_FAILURE() << file << ": add " << w << " to " << where;
  for (const std::string& w : found)
    if (!wanted.contains(w)) ADD_FAILURE() << file << ": " << w << " is no word of the language: remove it";
}

TEST(EditorsTest, VimSyntaxListsTheWords) {
  std::istringstream lines(read_source_file("editors/vim/syntax/quorine.vim"));
  std::set<std::string> all, comparisons;
  std::smatch m;
  for (std::string line; std::getline(lines, line);) {
    std::set<std::string> found;
    // The group name stays outside the capture, so it is not taken for a word of the language.
    if (std::regex_match(line, m, std::regex(R"(syn keyword \w+ (.*))"))) add_words(m[1], found);
    if (std::regex_match(line, m, std::regex(R"re(syn match \w+ "(.*)")re"))) add_words(m[1], found);
    all.insert(found.begin(), found.end());
    // The space after the name keeps longer group names out. A line that fits neither pattern
    // above adds nothing, as found is still empty.
    if (line.find("quorineComparison ") != std::string::npos) comparisons.insert(found.begin(), found.end());
  }
  const char* file = "editors/vim/syntax/quorine.vim";
  expect_words(all, expected(false), file, "a \"syn keyword quorineCommand\" line (control: quorineControl)");
  expect_words(comparisons, expected(true), file, "the \"syn keyword quorineComparison\" line");
}

TEST(EditorsTest, TextMateGrammarListsTheWords) {
  std::istringstream lines(read_source_file("editors/textmate/quorine.tmLanguage.json"));
  std::set<std::string> all, comparisons;
  std::smatch m;
  for (std::string line; std::getline(lines, line);) {
    // An escaped quote inside the string does not end the capture. Only the first pattern on a
    // line is read.
    if (!std::regex_search(line, m, std::regex(R"re("match": "((?:[^"\\]|\\.)*)")re"))) continue;
    std::set<std::string> found;
    add_words(m[1], found);
    all.insert(found.begin(), found.end());
    // The whole line is searched, so "comparison" must stand on the same line as the pattern for
    // its words to count here.
    if (line.find("comparison") != std::string::npos) comparisons.insert(found.begin(), found.end());
  }
  const char* file = "editors/textmate/quorine.tmLanguage.json";
  expect_words(all, expected(false), file,
               "the words of \"keyword.other.command.quorine\" (control: keyword.control)");
  expect_words(comparisons, expected(true), file, "the words of \"keyword.operator.comparison.quorine\"");
}

}  // namespace
