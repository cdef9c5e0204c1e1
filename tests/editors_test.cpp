// The editor grammars know exactly the interpreter's command words and
// comparison words, and the snippets are offered for real commands.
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

std::set<std::string> command_words() {
  std::set<std::string> words;
  for (const CommandInfo& c : kCommands) words.emplace(c.word);
  return words;
}
std::set<std::string> comparison_words() {
  return {std::begin(kComparisonWords), std::end(kComparisonWords)};
}

// The words of one kind of a grammar, found where its `place` says: names
// the grammar and what to add to that place or remove from it, and moves
// a word of the other kind to `other_place`.
void expect_words(const std::set<std::string>& found, const std::set<std::string>& wanted,
                  const std::set<std::string>& others, const char* file, const std::string& place,
                  const std::string& other_place) {
  for (const std::string& w : wanted)
    if (!found.contains(w)) ADD_FAILURE() << file << ": add " << w << " to " << place;
  for (const std::string& w : found) {
    if (wanted.contains(w)) continue;
    if (others.contains(w))
      ADD_FAILURE() << file << ": move " << w << " to " << other_place;
    else
      ADD_FAILURE() << file << ": " << w << " is no word of the language: remove it";
  }
}

// A grammar's command words and comparison words, each where it belongs.
void expect_grammar(const std::set<std::string>& commands, const std::set<std::string>& comparisons,
                    const char* file, const std::string& command_place, const std::string& comparison_place) {
  expect_words(commands, command_words(), comparison_words(), file, command_place, comparison_place);
  expect_words(comparisons, comparison_words(), command_words(), file, comparison_place, command_place);
}

TEST(EditorsTest, VimSyntaxListsTheWords) {
  std::istringstream lines(read_source_file("editors/vim/syntax/quorine.vim"));
  std::set<std::string> commands, comparisons;
  std::smatch m;
  for (std::string line; std::getline(lines, line);) {
    std::set<std::string> found;
    if (std::regex_match(line, m, std::regex(R"(syn keyword \w+ (.*))"))) add_words(m[1], found);
    if (std::regex_match(line, m, std::regex(R"re(syn match \w+ "(.*)")re"))) add_words(m[1], found);
    (line.find("quorineComparison ") != std::string::npos ? comparisons : commands).merge(found);
  }
  expect_grammar(commands, comparisons, "editors/vim/syntax/quorine.vim",
                 "a \"syn keyword quorineCommand\" line (control: quorineControl)",
                 "the \"syn keyword quorineComparison\" line");
}

TEST(EditorsTest, TextMateGrammarListsTheWords) {
  std::istringstream lines(read_source_file("editors/textmate/quorine.tmLanguage.json"));
  std::set<std::string> commands, comparisons;
  std::smatch m;
  for (std::string line; std::getline(lines, line);) {
    if (!std::regex_search(line, m, std::regex(R"re("match": "((?:[^"\\]|\\.)*)")re"))) continue;
    std::set<std::string> found;
    add_words(m[1], found);
    (line.find("comparison") != std::string::npos ? comparisons : commands).merge(found);
  }
  expect_grammar(commands, comparisons, "editors/textmate/quorine.tmLanguage.json",
                 "the words of \"keyword.other.command.quorine\" (control: keyword.control)",
                 "the words of \"keyword.operator.comparison.quorine\"");
}

// Each VS Code snippet is offered for the command it writes first.
TEST(EditorsTest, SnippetsStartWithTheirCommand) {
  std::string snippets = read_source_file("editors/vscode/snippets.json");
  std::smatch m;
  const std::regex snippet(
      R"re("prefix": "([^"]*)",\s*"description": "(?:[^"\\]|\\.)*",\s*"body": \[\s*"(\S*))re");
  int found = 0;
  for (auto it = snippets.cbegin(); std::regex_search(it, snippets.cend(), m, snippet);
       it = m[0].second, ++found) {
    EXPECT_NE(lookup(m[1].str()), Command::none) << "editors/vscode/snippets.json: the prefix " << m[1]
                                                 << " is no command word: make it the command its "
                                                 << "snippet writes first";
    EXPECT_EQ(m[2], m[1]) << "editors/vscode/snippets.json: the snippet with the prefix " << m[1]
                          << " must start with " << m[1];
  }
  EXPECT_GT(found, 0)
      << "editors/vscode/snippets.json: no snippet read: \"prefix\", \"description\", \"body\" in "
         "that order";
}

}  // namespace
