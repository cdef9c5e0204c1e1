// The files that restate the command table, or the version, agree with it.
// Each failure names the file to change and what to put there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "explain.h"
#include "failure.h"
#include "hints.h"
#include "lint.h"
#include "loop.h"
#include "machine.h"
#include "messages.h"
#include "source_file.h"
#include "version.h"

namespace {

// std::getline drops the newline, and a final newline gives no extra empty element. Element i is
// therefore line i + 1 of the file, which the version test relies on for its messages.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A set, so expect_words can ask for membership both ways and reports its mismatches in
// alphabetical order.
std::set<std::string> command_words() {
  std::set<std::string> words;
  for (const CommandInfo& c : kCommands) words.emplace(c.word);
  return words;
}

// The words in backquotes in a piece of Markdown.
std::set<std::string> quoted_words(const std::string& text) {
  std::set<std::string> words;
  // The backquotes must enclose lowercase letters and nothing else: `if` counts, while a quoted
  // phrase with blanks, digits or hyphens is passed over.
  std::regex word("`([a-z]+)`");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it)
    words.insert((*it)[1]);
  return words;
}

// The cells of a Markdown table row, without the outer bars.
std::vector<std::string> cells_of(const std::string& row) {
  std::vector<std::string> cells;
  std::string cell;
  // Starting at 1 skips the opening bar, and a cell is stored when the bar that closes it is met,
  // so text after the last bar is dropped. Blanks stay: "| `if` | one number |" gives " `if` " and
  // " one number ".
  for (size_t i = 1; i < row.size(); ++i) {
    if (row[i] != '|') {
      cell += row[i];
      continue;
    }
    cells.push_back(cell);
    cell.clear();
  }
  return cells;
}

// The rows of each table whose header starts with `header`.
std::vector<std::string> table_rows(const std::string& text, const std::string& header) {
  std::vector<std::string> rows;
  std::vector<std::string> lines = lines_of(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with(header)) continue;
    // Two lines are skipped, the header and the dashes under it. The rows end at the first line
    // that does not start with a bar, and the outer loop goes on after that line, so a later table
    // with the same header adds its rows to the same list.
    for (i += 2; i < lines.size() && lines[i].starts_with("|"); ++i) rows.push_back(lines[i]);
  }
  return rows;
}

// Compares the two sets in both directions. `add` and `remove` are message templates in which WORD
// stands for the word at fault. ADD_FAILURE does not end the test, so one run lists all the words
// to add and to remove.
void expect_words(const std::set<std::string>& found, const std::set<std::string>& wanted,
                  const std::string& add, const std::string& remove) {
  for (const std::string& w : wanted)
    if (!found.contains(w)) ADD_FAILURE() << std::regex_replace(add, std::regex("WORD"), w);
  for (const std::string& w : found)
    if (!wanted.contains(w)) ADD_FAILURE() << std::regex_replace(remove, std::regex("WORD"), w);
}

// The README's table, one row per command, as the table says it.
std::string readme_table() {
  std::string s = "| Command | Operands | Effect |\n|---|---|---|\n";
  for (const CommandInfo& c : kCommands) {
    std::string operands;
    // The separator goes before every operand but the first, and the blank before the closing bar
    // is added when there are operands. "minus" thus gets "first, second, destination, type code "
    // between its bars, while a command without operands gets a single blank there.
    for (int i = 0; i < c.count; ++i) {
      operands += i ? ", " : "";
      operands += c.operands[i].name;
      if (c.operands[i].kind == Kind::line) operands += " (the rest of the line)";
    }
    if (!operands.empty()) operands += ' ';
    s += "| `" + std::string(c.word) + "` | " + operands + "| " + std::string(c.effect) + " |\n";
  }
  return s;
}

// Compares the table byte for byte with the one built from kCommands, so order, spacing and
// wording count as well as the words.
TEST(ListsTest, ReadmeCommandTable) {
  std::string readme = read_source_file("README.md");
  size_t start = readme.find("| Command | Operands | Effect |\n");
  ASSERT_NE(start, std::string::npos) << "README.md: no table starting \"| Command | Operands | Effect |\"";
  // `end` moves from the start of one line to the start of the next while lines begin with a bar.
  // The piece cut out therefore includes the newline of its last row, as readme_table's text does.
  size_t end = start;
  while (end < readme.size() && readme[end] == '|') end = readme.find('\n', end) + 1;
  EXPECT_EQ(readme.substr(start, end - start), readme_table())
      << "README.md: make its command table this, from interpreter/commands.h:\n"
      << readme_table();
}

// The dictionary has to hold the comparison words as well as the commands, so both go into
// `wanted`. A line counts when the whole of it is one lowercase word in double quotes; comments
// and other entries are neither required nor reported.
TEST(ListsTest, FuzzDictionaryHasEveryWord) {
  std::set<std::string> found, wanted = command_words();
  for (std::string_view w : kComparisonWords) wanted.emplace(w);
  std::smatch m;
  for (const std::string& line : lines_of(read_source_file("fuzz/qrvm.dict")))
    if (std::regex_match(line, m, std::regex("\"([a-z]+)\""))) found.insert(m[1]);
  expect_words(found, wanted, "fuzz/qrvm.dict: add the line \"WORD\"",
               "fuzz/qrvm.dict: remove the line \"WORD\"");
}

// Every rule of the lint has its row in the guide's table of kinds, in the
// table's order, with its section, which is one of the guide's; and every
// row is a rule.
TEST(ListsTest, GuideListsEveryLintRule) {
  std::string guide = read_source_file("docs/language.md");
  std::vector<std::string> rows = table_rows(guide, "| Kind | Warns when | Section |");
  int count = 0;
  const LintRule* rules = lint_rules(count);
  ASSERT_EQ(rows.size(), static_cast<size_t>(count))
      << "docs/language.md: the table \"| Kind | Warns when | Section |\" has a row for each rule of "
         "interpreter/lint.cpp";
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> cells = cells_of(rows[i]);
    for (std::string& c : cells) c = std::regex_replace(c, std::regex("^ +| +$"), "");
    std::string id(rules[i].id), section(rules[i].section);
    EXPECT_EQ(cells.at(0), "`" + id + "`") << "docs/language.md: row " << i + 1 << " of the lint's kinds is `"
                                           << id << "`, in the order of interpreter/lint.cpp";
    EXPECT_EQ(cells.at(2), section) << "docs/language.md: the section of `" << id << "`";
    EXPECT_NE(guide.find("\n## " + section + "\n"), std::string::npos)
        << "interpreter/lint.cpp: the rule " << id << " names the section \"" << section
        << "\", which the guide does not have";
    EXPECT_EQ(cells.at(1).find("(always)") != std::string::npos, rules[i].always)
        << "docs/language.md: `" << id << "` is " << (rules[i].always ? "" : "not ") << "always on: say so";
  }
}

// Every command has a row in the guide's tables of commands, and in the
// table of what a skipped command consumes.
TEST(ListsTest, GuideTablesHaveEveryCommand) {
  std::string guide = read_source_file("docs/language.md");
  std::set<std::string> found;
  for (const std::string& row : table_rows(guide, "| Command | Operands | Effect |"))
    for (const std::string& w : quoted_words(cells_of(row).at(0))) found.insert(w);
  expect_words(found, command_words(),
               "docs/language.md: give `WORD` a row in the table of commands of its section",
               "docs/language.md: `WORD` is no command: remove its row from the tables of commands");

  // Indexed by a command's operand count, from 0 to kMaxOperands. These texts must be the second
  // cells of the guide's table word for word, since they are compared as strings below.
  const char* counts[kMaxOperands + 1] = {"nothing",       "one number",   "two numbers",
                                          "three numbers", "four numbers", "five numbers"};
  std::set<std::string> skipped;
  for (const std::string& row : table_rows(guide, "| Skipped command |")) {
    std::vector<std::string> cells = cells_of(row);
    // Cuts off the one blank on each side that cells_of leaves: " two numbers " becomes "two
    // numbers".
    std::string consumed = cells.at(1).substr(1, cells.at(1).size() - 2);
    for (const std::string& w : quoted_words(cells.at(0))) {
      skipped.insert(w);
      Command c = lookup(w);
      // A word that is no command has no CommandInfo to compare with. It is already in `skipped`,
      // so the last loop of this test reports it.
      if (c == Command::none) continue;
      // When all operands are integers, a skipped command consumes a fixed count of numbers, which
      // the table can state. Any other operand, such as a comparison or the rest of a line, needs
      // a description instead.
      bool integers_only = info(c).integers == info(c).count;
      std::string wanted = integers_only ? counts[info(c).count] : "what it consumes, in a row of its own";
      // A command with other operands is checked when it stands in one of the counting rows. The
      // comparison then has to fail, because `wanted` is none of the counts, and its message tells
      // where the word belongs. In a row of its own, its description is accepted as it is.
      if (integers_only || std::find(std::begin(counts), std::end(counts), consumed) != std::end(counts)) {
        EXPECT_EQ(consumed, wanted) << "docs/language.md: in the table \"Skipped command\", put `" << w
                                    << "` in the row \"" << wanted << "\"";
      }
    }
  }
  // The loop above judges the words that the table has; this one finds the commands it lacks.
  for (const CommandInfo& c : kCommands) {
    bool integers_only = c.integers == c.count;
    EXPECT_TRUE(skipped.contains(std::string(c.word)))
        << "docs/language.md: in the table \"Skipped command\", "
        << (integers_only ? "put `" + std::string(c.word) + "` in the row \"" + counts[c.count] + "\""
                          : "say what a skipped `" + std::string(c.word) + "` consumes");
  }
  for (const std::string& w : skipped)
    EXPECT_NE(lookup(w), Command::none)
        << "docs/language.md: `" << w << "` is no command: remove it from the table \"Skipped command\"";
}

// tests/README.md says which folder of cases guards each command.
TEST(ListsTest, TestsReadmeNamesEveryCommand) {
  // Words are gathered from all matching rows before the comparison, so a command may be named in
  // several folders' rows but must be in at least one.
  std::set<std::string> found;
  for (const std::string& row : table_rows(read_source_file("tests/README.md"), "| Tests |")) {
    std::vector<std::string> cells = cells_of(row);
    for (const char* folder : {"cases/numeric/", "cases/console/", "cases/strings/", "cases/control/"})
      if (cells.at(0).find(folder) != std::string::npos)
        for (const std::string& w : quoted_words(cells.at(1))) found.insert(w);
    // The runner's row names programs too.
    if (cells.at(0).find("cases/runner/") != std::string::npos)
      for (const std::string& w : quoted_words(cells.at(1)))
        if (lookup(w) != Command::none) found.insert(w);
  }
  expect_words(found, command_words(),
               "tests/README.md: name `WORD` in the row of the cases/ folder that holds its cases",
               "tests/README.md: `WORD` is no command: remove it from the rows of the cases/ folders");
}

std::string comparison_list() {
  std::string s;
  for (std::string_view w : kComparisonWords) s.append(s.empty() ? "" : ", ").append(w);
  return s;
}

// Wherever a file lists comparison words (two or more in a row, apart
// from the punctuation, "or" and "and" between them), it lists them all,
// in the table's order; each of these files has such a list.
TEST(ListsTest, ComparisonListsAreWhole) {
  std::set<std::string> comparisons(std::begin(kComparisonWords), std::end(kComparisonWords));
  const std::regex token("[A-Za-z0-9_]+");
  for (const char* file : {"README.md", "docs/language.md", "man/qrasm.1", "editors/vscode/snippets.json",
                           "web/src/lessons.js"}) {
    std::vector<std::string> lines = lines_of(read_source_file(file));
    int lists = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      std::vector<std::string> run;
      auto end_of_run = [&] {
        if (run.size() >= 2) {
          ++lists;
          std::string listed;
          for (const std::string& w : run) listed.append(listed.empty() ? "" : ", ").append(w);
          EXPECT_EQ(listed, comparison_list())
              << file << ":" << i + 1 << ": make this list of comparison words name " << comparison_list()
              << ", the words of QRVM_COMPARISONS in interpreter/commands.h, in that order";
        }
        run.clear();
      };
      const std::string& line = lines[i];
      for (auto it = std::sregex_iterator(line.begin(), line.end(), token); it != std::sregex_iterator();
           ++it) {
        std::string w = (*it)[0];
        if (comparisons.contains(w))
          run.push_back(w);
        else if (w != "or" && w != "and")
          end_of_run();
      }
      end_of_run();
    }
    EXPECT_GT(lists, 0) << file << " lists the comparison words nowhere: the test looks for "
                        << comparison_list();
  }
}

// The case of the comparisons compares with every word.
TEST(ListsTest, ComparisonCaseHasEveryWord) {
  std::set<std::string> found, wanted(std::begin(kComparisonWords), std::end(kComparisonWords));
  std::smatch m;
  for (const std::string& line : lines_of(read_source_file("tests/cases/control/comparisons.qa")))
    if (std::regex_search(line, m, std::regex(R"(\bif \d+ \d+ ([a-z]+) )"))) found.insert(m[1]);
  expect_words(
      found, wanted,
      "tests/cases/control/comparisons.qa: compare with WORD in each bank, where it holds and where it "
      "does not",
      "tests/cases/control/comparisons.qa: WORD is no comparison word (QRVM_COMPARISONS): remove its "
      "lines or make it one");
}

// The guide's table of comparisons is the table's.
TEST(ListsTest, GuideComparisonTable) {
  std::string wanted = "| Word | Holds when |\n|---|---|\n";
  for (size_t i = 0; i < std::size(kComparisonWords); ++i)
    wanted +=
        "| `" + std::string(kComparisonWords[i]) + "` | " + std::string(kComparisonMeanings[i]) + " |\n";
  std::string guide = read_source_file("docs/language.md");
  size_t start = guide.find("| Word | Holds when |\n");
  ASSERT_NE(start, std::string::npos) << "docs/language.md: no table starting \"| Word | Holds when |\"";
  size_t end = start;
  while (end < guide.size() && guide[end] == '|') end = guide.find('\n', end) + 1;
  EXPECT_EQ(guide.substr(start, end - start), wanted)
      << "docs/language.md: make its table of comparisons this, from QRVM_COMPARISONS in "
         "interpreter/commands.h:\n"
      << wanted;
}

// The messages a table of the guide names, each row's first cell split at
// " / ".
std::set<std::string> messages_in(const std::string& guide, const std::string& header) {
  std::set<std::string> named;
  for (const std::string& row : table_rows(guide, header)) {
    std::string first = cells_of(row).at(0);
    first = first.substr(1, first.size() - 2);
    for (size_t at = 0, next; at <= first.size(); at = next + 3) {
      next = std::min(first.find(" / ", at), first.size());
      named.insert(first.substr(at, next - at));
    }
  }
  return named;
}

// The guide's Messages table has a row for every message, and its table
// "What the explanation names" one for every diagnostic.
TEST(ListsTest, GuideMessageTables) {
  std::string guide = read_source_file("docs/language.md");
  std::set<std::string> all, diagnostics;
  for (size_t i = 0; i < std::size(kMessages); ++i) {
    all.emplace(kMessages[i]);
    if (is_diagnostic(static_cast<Message>(i))) diagnostics.emplace(kMessages[i]);
  }
  auto expect = [&](const std::string& header, const std::set<std::string>& wanted) {
    std::set<std::string> found = messages_in(guide, header);
    for (const std::string& m : wanted)
      EXPECT_TRUE(found.contains(m)) << "docs/language.md: in the table \"" << header << "\", give \"" << m
                                     << "\" (QRVM_MESSAGES in interpreter/messages.h) a row";
    for (const std::string& m : found)
      EXPECT_TRUE(wanted.contains(m))
          << "docs/language.md: in the table \"" << header << "\", \"" << m << "\" is none of QRVM_MESSAGES"
          << (all.contains(m) ? "' diagnostics" : "") << ": remove its row";
  };
  expect("| Message | Cause |", all);
  expect("| Message | What the explanation names |", diagnostics);
}

// A text with {1}, {2}... as a pattern that matches it filled in.
std::regex filled_in(std::string_view text) {
  std::string pattern;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{' && i + 2 < text.size() && text[i + 2] == '}') {
      pattern += "(.+)";
      i += 2;
    } else if (std::string_view("\\^$.|?*+()[]{}").find(text[i]) != std::string_view::npos) {
      pattern += std::string("\\") + text[i];
    } else {
      pattern += text[i];
    }
  }
  return std::regex(pattern);
}

// The text in the first backquotes of a table cell.
std::string first_quoted(const std::string& cell) {
  size_t open = cell.find('`'), close = cell.find('`', open + 1);
  return open == std::string::npos || close == std::string::npos ? ""
                                                                 : cell.substr(open + 1, close - open - 1);
}

// Each hint of QRVM_HINTS (interpreter/hints.h) has its row in the guide's
// table "Written | Hint", in the same order, showing its text filled in.
TEST(ListsTest, GuideListsEveryHint) {
  struct Row {
    const char* name;
    std::string_view text;
  } hints[] = {
#define QRVM_HINT(name, text, ...) {#name, text},
      QRVM_HINTS(QRVM_HINT)
#undef QRVM_HINT
  };
  std::vector<std::string> rows = table_rows(read_source_file("docs/language.md"), "| Written | Hint |");
  ASSERT_EQ(rows.size(), std::size(hints))
      << "docs/language.md: the table \"| Written | Hint |\" has a row for each hint of QRVM_HINTS "
         "(interpreter/hints.h)";
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string shown = first_quoted(cells_of(rows[i]).at(1));
    std::string_view text = hints[i].text.substr(1);  // without the blank that joins it to the explanation
    EXPECT_TRUE(std::regex_match(shown, filled_in(text)))
        << "docs/language.md: row " << i + 1 << " of the table \"| Written | Hint |\" is the hint "
        << hints[i].name << ": its Hint shows, in backquotes, its text filled in: " << text;
  }
}

// Each cause of QRVM_CAUSES (interpreter/failure.h) but from_operands has
// its row in the guide's table of causes, in the same order: its message,
// and its text filled in.
TEST(ListsTest, GuideListsEveryCause) {
  struct Row {
    const char* name;
    Message message;
    std::string_view text;
  } causes[] = {
#define QRVM_CAUSE(name, message, text, ...) {#name, message, text},
      QRVM_CAUSES(QRVM_CAUSE)
#undef QRVM_CAUSE
  };
  const std::string header = "| Message | Explanation, when the command tells it |";
  std::vector<std::string> rows = table_rows(read_source_file("docs/language.md"), header);
  ASSERT_EQ(rows.size(), std::size(causes) - 1)
      << "docs/language.md: the table \"" << header << "\" has a row for each cause of QRVM_CAUSES "
      << "(interpreter/failure.h) but from_operands";
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& cause = causes[i + 1];
    std::vector<std::string> cells = cells_of(rows[i]);
    std::string message = std::regex_replace(cells.at(0), std::regex("^ +| +$"), "");
    std::string shown = first_quoted(cells.at(1));
    EXPECT_EQ(message, text_of(cause.message))
        << "docs/language.md: row " << i + 1 << " of the table \"" << header << "\" is the cause "
        << cause.name << ", whose message is \"" << text_of(cause.message) << "\"";
    EXPECT_TRUE(std::regex_match(shown, filled_in(cause.text)))
        << "docs/language.md: row " << i + 1 << " of the table \"" << header << "\" is the cause "
        << cause.name << ": its explanation shows, in backquotes, its text filled in: " << cause.text;
  }
}

// A word in quotes in the reports' sentences ("the \"while\" at 3:1") is
// a command word of the table: renaming a command renames it there too.
TEST(ListsTest, ReportTextsQuoteCommandWords) {
  std::vector<std::pair<const char*, std::string_view>> texts = {
#define QRVM_TEXT(name, text) {#name, text},
      QRVM_TEXTS(QRVM_TEXT)
#undef QRVM_TEXT
  };
  for (std::pair<const char*, std::string_view> t : {
#define QRVM_CAUSE(name, message, text, ...) std::pair<const char*, std::string_view>{#name, text},
           QRVM_CAUSES(QRVM_CAUSE)
#undef QRVM_CAUSE
#define QRVM_HINT(name, text, ...) std::pair<const char*, std::string_view>{#name, text},
               QRVM_HINTS(QRVM_HINT)
#undef QRVM_HINT
       })
    texts.push_back(t);
  std::set<std::string> words = command_words();
  std::regex quoted("\"([a-z]+)\"");
  for (const auto& [name, text] : texts) {
    std::string s(text);
    for (auto it = std::sregex_iterator(s.begin(), s.end(), quoted); it != std::sregex_iterator(); ++it)
      EXPECT_TRUE(words.contains((*it)[1])) << "interpreter/: the text " << name << " quotes \"" << (*it)[1]
                                            << "\", which is no command word of interpreter/commands.h";
  }
}

// The files of interpreter/ include one another in layers, with no circle:
// a file is the unit of its name (output_*.cpp and stream_*.cpp are the
// output's and the stream's, buffered/ and iostreams/ hold parts of their
// headers). The reports go from the visible text of outside bytes and the
// places at the bottom, through the failure record and the explanations,
// to the report and the tracer on top.
TEST(ListsTest, CoreIncludesHaveNoCircle) {
  namespace fs = std::filesystem;
  auto unit_of = [](std::string name) {
    name = name.substr(0, name.find('.'));
    for (const char* shared : {"output", "stream"})
      if (name.starts_with(shared)) return std::string(shared);
    return name;
  };
  std::map<std::string, std::set<std::string>> includes;
  std::set<std::string> units;
  fs::path core = fs::path(SOURCE_DIR) / "interpreter";
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(core))
    if (e.is_regular_file() && (e.path().extension() == ".h" || e.path().extension() == ".cpp"))
      units.insert(unit_of(e.path().filename().string()));
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(core)) {
    if (!e.is_regular_file() || (e.path().extension() != ".h" && e.path().extension() != ".cpp")) continue;
    std::string unit = unit_of(e.path().filename().string());
    std::smatch m;
    for (const std::string& line : lines_of(read_source_file(fs::relative(e.path(), SOURCE_DIR).string())))
      if (std::regex_match(line, m, std::regex("#include \"([a-z_]+)\\.h\".*")) &&
          units.contains(unit_of(m[1])) && unit_of(m[1]) != unit)
        includes[unit].insert(unit_of(m[1]));
  }
  // Depth-first, each unit's includes in turn: a unit met again while it
  // is still open closes a circle.
  std::map<std::string, int> state;  // 1 open, 2 done
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& unit) {
    state[unit] = 1;
    path.push_back(unit);
    for (const std::string& next : includes[unit]) {
      if (state[next] == 1) {
        std::string circle;
        for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it)
          circle += *it + " -> ";
        ADD_FAILURE() << "interpreter/: the includes go round: " << circle << next
                      << ". Move what the lower file needs of the upper one down, or into a file of its own";
      } else if (state[next] == 0) {
        visit(next);
      }
    }
    path.pop_back();
    state[unit] = 2;
  };
  for (const std::string& unit : units)
    if (state[unit] == 0) visit(unit);
  // The reports' layers, bottom first: each includes none above it.
  const std::vector<std::string> layers = {"visible", "place",   "failure", "explain",
                                           "hints",   "console", "report"};
  for (size_t i = 0; i < layers.size(); ++i)
    for (size_t j = i + 1; j < layers.size(); ++j)
      EXPECT_FALSE(includes[layers[i]].contains(layers[j]))
          << "interpreter/" << layers[i] << ": it includes " << layers[j] << ".h, which stands above it";
}

// Each manual page's synopsis is the program's usage line (qrvm --help's
// first line), option for option, and the page says what switches on the
// environment variables that stand for options in the words --help uses.
TEST(ListsTest, ManPagesFollowTheUsage) {
  for (Loop kind : {Loop::file, Loop::prompt}) {
    std::string usage = usage_text(kind);
    std::string program = usage.substr(0, usage.find(' '));
    std::string page = "man/" + program + ".1";
    std::string text = read_source_file(page);
    std::string head = ".SH SYNOPSIS\n.B " + program + "\n";
    size_t start = text.find(head);
    ASSERT_NE(start, std::string::npos) << page << ": no synopsis beginning \".B " << program << "\"";
    std::string synopsis = program;
    for (const std::string& line : lines_of(text.substr(start + head.size()))) {
      std::smatch m;
      if (line == ".br") break;
      if (std::regex_match(line, m, std::regex(R"(\.RB \[ (.*) \])")))
        synopsis += " [" + std::regex_replace(m[1].str(), std::regex(R"(\\-)"), "-") + "]";
      else if (line == ".I source-file")
        synopsis += " FILE";
      else
        ADD_FAILURE() << page << ": in the synopsis's first line, \"" << line << "\" is none of the usage's";
    }
    EXPECT_EQ(synopsis, usage) << page
                               << ": make the synopsis's first line the usage, from interpreter/loop.cpp";
    for (const char* variable : {"QRVM_LINT", "QRVM_NO_EXEC"}) {
      size_t at = text.find(std::string(".B ") + variable + "\n");
      ASSERT_NE(at, std::string::npos)
          << page << ": name " << variable << " on a line \".B " << variable << "\"";
      EXPECT_TRUE(text.substr(at).find(std::string(variable) + "\n" + kSwitchedOn) != std::string::npos)
          << page << ": follow \".B " << variable << "\" with \"" << kSwitchedOn << "\", as --help says";
    }
  }
}

// The version is CMakeLists.txt's; every other file that states it says
// the same.
TEST(ListsTest, VersionIsTheProjects) {
  // "QrVM v0.1.1" (the banner), "QrVM 0.1.1" (man), "qrvm (0.1.1)", "qrvm_0.1.1_" (the package).
  std::regex version(R"((?:QrVM v?|qrvm[ _(]+)(\d+\.\d+\.\d+))");
  for (const char* file : {"README.md", "man/qrvm.1", "man/qrasm.1", "man/qrvm-lsp.1", "packaging/changelog",
                           "tests/script_test.sh", "web/test/browser.mjs", "web/test/cases.mjs"}) {
    std::vector<std::string> lines = lines_of(read_source_file(file));
    // Counts the matches, because a file whose wording no longer fits the pattern would otherwise
    // pass without a single comparison.
    int stated = 0;
    for (size_t i = 0; i < lines.size(); ++i)
      for (auto it = std::sregex_iterator(lines[i].begin(), lines[i].end(), version);
           it != std::sregex_iterator(); ++it, ++stated)
        EXPECT_EQ((*it)[1], QRVM_VERSION)
            << file << ":" << i + 1 << ": make it " << QRVM_VERSION << ", the version in CMakeLists.txt";
    EXPECT_GT(stated, 0) << file << " states no version";
  }
}

}  // namespace
