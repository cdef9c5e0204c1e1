// run on programs held in memory: its result codes, and what a skipped
// command consumes.
#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "failure.h"
#include "lint.h"
#include "loop.h"
#include "machine.h"
#include "output.h"
#include "trace.h"

// Host commands never run here; "exec" stores 7.
int host_system(const char*) { return 7; }

namespace {

std::string printed;
void capture(const char* data, size_t size) { printed.append(data, size); }

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_machine();
    printed.clear();
    set_output_sink(capture);
  }
  void TearDown() override { set_output_sink(nullptr); }

  // Binds the program as command stream (console input: `typed`) and runs
  // one command word read from it.
  int run_first(const std::string& program, const std::string& typed = "") {
    program_ = program;
    typed_ = typed;
    commands_.assign(program_);
    console_.assign(typed_);
    bind_streams(commands_, console_);
    return run(commands_.word());
  }
  std::string next_word() { return std::string(commands_.word()); }
  // Runs every command word of the program until one does not continue.
  int run_program(const std::string& program, const std::string& typed = "") {
    int ret = run_first(program, typed);
    while (ret == kContinue) ret = run(commands_.word());
    return ret;
  }

 private:
  std::string program_, typed_;
  Stream commands_, console_;
};

// Whether the program has the word as a word of its own.
bool has_word(const std::string& program, std::string_view word) {
  for (size_t at = program.find(word); at != std::string::npos; at = program.find(word, at + 1)) {
    size_t end = at + word.size();
    if ((at == 0 || std::isspace(static_cast<unsigned char>(program[at - 1]))) &&
        (end == program.size() || std::isspace(static_cast<unsigned char>(program[end]))))
      return true;
  }
  return false;
}

// Every numeric cell holds 1 (a divisor, an index), every string cell
// "ab": a command that needs its cells to hold something finds it.
void fill_cells() {
  for (int i = 0; i < kCells; ++i) memi[i] = memc[i] = 1, memf[i] = 1, mems[i] = "ab";
}
const char* kFilled = "with every numeric cell 1 and every string cell \"ab\" (fill_cells)";

// A test that lists programs for the commands names every command in one
// of them: a new command needs its own.
template <typename Programs>
void expect_every_command_in(const Programs& programs, const char* test,
                             std::initializer_list<std::string_view> exempt = {}) {
  for (const CommandInfo& c : kCommands) {
    bool found = std::find(exempt.begin(), exempt.end(), c.word) != exempt.end();
    for (const auto& p : programs) found |= has_word(p, c.word);
    EXPECT_TRUE(found) << "tests/run_test.cpp: add a program with \"" << c.word << "\" to " << test;
  }
}

TEST_F(RunTest, EveryCommandThatSucceedsYieldsOne) {
  const char* programs[] = {"nop",
                            "nop x\n",
                            "set 0 0 1",
                            "set 0 0 3",
                            "copy 0 1 2",
                            "convert 0 3 1 1",
                            "plus 0 0 0 1",
                            "minus 0 0 0 3",
                            "times 0 0 0 2",
                            "divide 0 1 2 3",
                            "mod 0 1 2",
                            "get 0 1",
                            "get 0 2",
                            "get 0 3",
                            "put 0 1",
                            "put 0 3",
                            "sset 128",
                            "scopy 128 129",
                            "splus 128 128 128",
                            "sget 128",
                            "sput 255",
                            "ssize 128 0",
                            "exec 128 0",
                            "if 1 0 equ 0 nop",
                            "if 1 0 neq 0 set",
                            "while 1 0 neq 0 end"};
  for (const char* p : programs) {
    reset_machine();
    fill_cells();
    EXPECT_EQ(run_first(p, "5"), kContinue)
        << "tests/run_test.cpp: " << p << " must succeed " << kFilled << ": give it operands that do";
  }
  // "end" yields kStop (StopAndFailure).
  expect_every_command_in(programs, "EveryCommandThatSucceedsYieldsOne", {"end"});
}

// Each word names its own command, and nothing near it names one.
TEST_F(RunTest, EveryWordMapsToItsOwnCommand) {
  for (int i = 0; i < kCommandCount; ++i) {
    std::string word(kCommands[i].word);
    EXPECT_EQ(lookup(word), static_cast<Command>(i)) << word;
    std::string upper = word, longer = word + "s", shorter = word.substr(0, word.size() - 1);
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    for (const std::string& near : {upper, longer, shorter, word + '\0', std::string(1, '\0') + word})
      EXPECT_EQ(lookup(near), Command::none) << word;
  }
  for (const char* none : {"", "x", "if2", "sgot", "whilee", "conver", "converts", "\xff\xff"})
    EXPECT_EQ(lookup(none), Command::none) << none;
}

// What each command's handler does tells which command ran: the word
// "sget" must reach sget, not some other string command.
TEST_F(RunTest, EveryWordRunsItsOwnHandler) {
  struct Case {
    std::string program;
    const char* typed;
    const char* printed;
  } cases[] = {
      {"nop put 0 1\nset 0 7 1 put 0 1", "", "7\n"},
      {"set 0 7 1 if 1 0 neq 1 put 0 1", "", "7\n"},
      {"set 1 2 1 set 2 1 1 while 1 0 les 1 plus 0 2 0 1 0 2 0 1 put 0 1", "", "2\n"},
      {"set 0 7 1 put 0 1", "", "7\n"},
      {"sset 130 typed\nsput 130", "", " typed\n"},
      {"sget 130 sput 130", "from console\n", "from console\n"},
      {"sset 130 ab\nscopy 130 131 sput 131", "", " ab\n"},
      {"sset 130 ab\nsplus 130 130 131 sput 131", "", " ab ab\n"},
      {"sset 130 abc\nssize 130 0 put 0 1", "", "4\n"},
      {"get 0 1 put 0 1", "12", "12\n"},
      {"set 0 7 1 set 1 2 1 minus 0 1 2 1 put 2 1", "", "5\n"},
      {"set 0 7 1 set 1 2 1 times 0 1 2 1 put 2 1", "", "14\n"},
      {"set 0 7 1 set 1 2 1 divide 0 1 2 1 put 2 1", "", "3\n"},
      {"set 0 7 1 set 1 2 1 mod 0 1 2 put 2 1", "", "1\n"},
      {"set 0 7 1 set 1 2 1 plus 0 1 2 1 put 2 1", "", "9\n"},
      {"set 0 7 1 copy 0 1 1 put 1 1", "", "7\n"},
      {"set 0 65 1 convert 0 1 1 2 put 1 2", "", "A\n"},
      {"exec 130 0 put 0 1", "", "7\n"},
  };
  std::vector<std::string> programs;
  for (const Case& c : cases) {
    reset_machine();
    printed.clear();
    programs.push_back(c.program + " end");
    EXPECT_EQ(run_program(programs.back(), c.typed), kStop) << c.program;
    EXPECT_EQ(printed, c.printed) << c.program;
  }
  expect_every_command_in(programs, "EveryWordRunsItsOwnHandler");
}

// The tracer names every cell a command writes, in the bank the table
// gives it, for every command of the table: the trace line, the reports
// and the playground show what it lists.
std::vector<TraceEvent> events;
TEST_F(RunTest, TheTracerListsEveryCellWritten) {
  set_tracer([](const TraceEvent& e) { events.push_back(e); });
  for (const CommandInfo& c : kCommands) {
    if (c.cells_written == 0) continue;
    // Distinct cells; the type codes select the character bank, then the
    // float bank, so that a cell in the wrong one's bank shows.
    std::string program(c.word);
    std::vector<int32_t> integers;
    auto address = [&](int i) { return c.operands[i].kind == Kind::string_cell ? kCells + 10 + i : 10 + i; };
    const char* codes[] = {"2", "3"};
    for (int i = 0, typed = 0; i < c.count; ++i) {
      Kind kind = c.operands[i].kind;
      std::string read;
      if (kind == Kind::line) program += " text\n";
      if (kind == Kind::type_code) read = codes[typed++ % 2];
      if (kind == Kind::value) read = "65";
      if (kind == Kind::numeric_cell || kind == Kind::string_cell) read = std::to_string(address(i));
      if (!read.empty()) (program += ' ') += read, integers.push_back(std::stoi(read));
    }
    std::vector<CellRef> expected;
    for (int i = 0; i < c.count; ++i) {
      const Operand& o = c.operands[i];
      if (o.written)
        expected.push_back({o.bank != Bank::none ? o.bank : bank_of(integers.at(o.type_code)), address(i)});
    }
    reset_machine();
    fill_cells();
    events.clear();
    EXPECT_EQ(run_first(program, "x\n"), kContinue)
        << program << " must succeed " << kFilled << " and cells 10 and up as its operands";
    ASSERT_EQ(events.size(), 1u) << program;
    const TraceEvent& e = events[0];
    ASSERT_EQ(e.written_count, c.cells_written) << program;
    for (int i = 0; i < e.written_count; ++i) {
      EXPECT_EQ(e.written[i].bank, expected[i].bank) << program << ": cell " << i;
      EXPECT_EQ(e.written[i].address, expected[i].address) << program << ": cell " << i;
    }
  }
  set_tracer(nullptr);
}

// The read-execute loop chooses a handler by the word's first bytes as
// they lie in the text: every whitespace after a word (a two-byte "if"'s
// included), a word at the very end of the text, and words that begin like
// a command run as the command or fail as they should.
TEST_F(RunTest, TheLoopRunsEachWordWhateverFollowsIt) {
  const char* kFailed = "Invalid operation\nQrVM Terminated by an error\n";
  struct Case {
    std::string_view program;  // each blank is replaced in turn
    std::string printed;
  } cases[] = {
      {"set 0 7 1 if 1 0 neq 1 put 0 1 end", "7\nQrVM Stopped\n"},
      {"if 1 0 equ 0 if 1 0 equ 0 put 0 1 end", "0\nQrVM Stopped\n"},
      {"set 1 2 1 set 2 1 1 while 1 0 les 1 plus 0 2 0 1 0 2 0 1 put 0 1 end", "2\nQrVM Stopped\n"},
      {"set 0 65 1 convert 0 1 1 2 put 1 2 end", "A\nQrVM Stopped\n"},
      {"put 0 1 ifs 1", std::string("0\n") + kFailed},
      {"setx 0 7 1", kFailed},
      {"convertx", kFailed},
      {"i", kFailed},
      {"sse 128", kFailed},
  };
  for (const Case& c : cases) {
    for (std::string_view blank : {" ", "\t", "\n", "\v", "\f", "\r", " \n  "}) {
      for (std::string_view last : {"", "\n"}) {
        std::string program;
        for (char ch : c.program) ch == ' ' ? program += blank : program += ch;
        program += last;
        reset_machine();
        printed.clear();
        Stream commands, console;
        commands.assign(program);
        bind_streams(commands, console);
        read_execute(Loop::file, false);
        EXPECT_EQ(printed, c.printed) << program;
      }
    }
  }
}

TEST_F(RunTest, StopAndFailure) {
  EXPECT_EQ(run_first("end"), kStop);
  EXPECT_EQ(run_first("while 1 0 equ 0 end"), kStop);
  EXPECT_EQ(run_first("if 1 0 equ 0 end"), kStop);
  EXPECT_EQ(run_first(""), kFailure);
  EXPECT_EQ(run_first("if 1 0 equ 0 End"), kFailure);
  EXPECT_EQ(printed, "Invalid operation\nInvalid operation\n");
}

TEST_F(RunTest, ExecStoresWhatTheHostReturns) {
  EXPECT_EQ(run_first("exec 130 5"), kContinue);
  EXPECT_EQ(memi[5], 7);
}

// A command with operands of each kind as the table lists them: values a
// skip must not check, words that name nothing, a command after "if".
std::string with_operands(const CommandInfo& c) {
  std::string s(c.word);
  for (int i = 0; i < c.count; ++i) {
    switch (c.operands[i].kind) {
      case Kind::comparison: s += " bogus"; break;
      case Kind::body: s += " body"; break;
      case Kind::controlled: s += " put 1 2"; break;
      case Kind::line: s += " text put 0 1\n"; break;
      default: (s += ' ') += std::to_string(900 + i); break;
    }
  }
  return s;
}

// A false "if" consumes its conditional command word and exactly that
// command's operands, and nothing else happens.
TEST_F(RunTest, SkippedCommandConsumesItsOperands) {
  std::vector<std::string> skipped = {"bogus", "if 1 0 equ 0 if 1 0 equ 0 set 1 2 3"};
  for (const CommandInfo& c : kCommands) skipped.push_back(with_operands(c));
  for (const std::string& s : skipped) {
    EXPECT_EQ(run_first(std::string("if 1 0 neq 0 ") + s + " marker"), kContinue) << s;
    EXPECT_EQ(next_word(), "marker") << s;
  }
  EXPECT_EQ(printed, "");
}

TEST_F(RunTest, NestingLimit) {
  std::string within, beyond;
  for (int i = 0; i < kMaxNesting; ++i) within += "if 1 0 equ 0 ";
  beyond = within + "if 1 0 equ 0 nop";
  within += "nop";
  EXPECT_EQ(run_first(within), kContinue);
  EXPECT_EQ(run_first(beyond), kFailure);
  EXPECT_EQ(printed, "Nesting too deep\n");
  printed.clear();
  // Skipped "if"s count the same way.
  std::string skipped = "if 1 0 neq 0 " + beyond;
  EXPECT_EQ(run_first(skipped), kFailure);
  EXPECT_EQ(printed, "Nesting too deep\n");
}

}  // namespace

namespace {

// Options come before the file; a path that merely looks like an option
// is a file. What comes after the file and looks like an option, and any
// operand of qrasm, is ignored and named; an unknown option is kept by
// qrvm and ignored by qrasm, whose arguments change nothing.
TEST(CommandLineTest, OptionsAndTheFile) {
  struct Case {
    Loop kind;
    std::vector<std::string> args;
    bool help, version, trace, no_exec;
    const char* file;
    const char* unknown;
    std::vector<std::string> ignored;
  } cases[] = {
      {Loop::file, {}, false, false, false, false, nullptr, nullptr, {}},
      {Loop::file, {"prog.qa"}, false, false, false, false, "prog.qa", nullptr, {}},
      {Loop::file, {"--trace", "prog.qa", "extra"}, false, false, true, false, "prog.qa", nullptr, {}},
      {Loop::file, {"./--help"}, false, false, false, false, "./--help", nullptr, {}},
      {Loop::file,
       {"prog.qa", "--help", "-", "--trace"},
       false,
       false,
       false,
       false,
       "prog.qa",
       nullptr,
       {"--help", "--trace"}},
      {Loop::file, {"--help"}, true, false, false, false, nullptr, nullptr, {}},
      {Loop::file, {"-h"}, true, false, false, false, nullptr, nullptr, {}},
      {Loop::file, {"--version", "x"}, false, true, false, false, "x", nullptr, {}},
      {Loop::file, {"--", "--help"}, false, false, false, false, "--help", nullptr, {}},
      {Loop::file, {"--trace"}, false, false, true, false, nullptr, nullptr, {}},
      {Loop::file, {"--no-exec", "-"}, false, false, false, true, "-", nullptr, {}},
      {Loop::file, {"--trce", "-x", "p.qa"}, false, false, false, false, "p.qa", "--trce", {}},
      {Loop::file, {"-"}, false, false, false, false, "-", nullptr, {}},
      {Loop::prompt,
       {"--trace", "-x", "a", "--", "-b"},
       false,
       false,
       true,
       false,
       nullptr,
       nullptr,
       {"-x", "a", "-b"}},
      {Loop::prompt,
       {"--flag", "--trace", "-"},
       false,
       false,
       true,
       false,
       nullptr,
       nullptr,
       {"--flag", "-"}},
      {Loop::prompt, {"--no-exec", "-h"}, true, false, false, true, nullptr, nullptr, {}},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv = {const_cast<char*>("qrvm")};
    std::vector<std::string> args = c.args;
    for (std::string& a : args) argv.push_back(a.data());
    CommandLine line = parse_command_line(static_cast<int>(argv.size()), argv.data(), c.kind);
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(line.help, c.help) << shown;
    EXPECT_EQ(line.version, c.version) << shown;
    EXPECT_EQ(line.trace, c.trace) << shown;
    EXPECT_EQ(line.no_exec, c.no_exec) << shown;
    EXPECT_EQ(line.file ? std::string(line.file) : "", c.file ? std::string(c.file) : "") << shown;
    EXPECT_EQ(line.unknown ? std::string(line.unknown) : "", c.unknown ? std::string(c.unknown) : "")
        << shown;
    EXPECT_EQ(std::vector<std::string>(line.ignored.begin(), line.ignored.end()), c.ignored) << shown;
  }
}

// The lint gives one warning a kind and place, a loop's pass after pass
// included, and at most a hundred, then says that it shows no more; the
// program prints what it prints without the lint.
std::vector<std::string> warned;
void keep_warned(std::string_view line) { warned.emplace_back(line); }

TEST_F(RunTest, LintWarnsOncePerPlaceAndAtMostAHundredTimes) {
#ifdef QRVM_IOSTREAMS
  GTEST_SKIP() << "the plain-iostreams reader keeps no places: every command stands at one";
#endif
  // The body's word is the place of every pass: "2 3 2 2" wraps a
  // character cell, "0 5 0 1" counts.
  std::string program = "set 5 1 1 set 4 4 1 set 2 100 2 set 3 100 2 while 1 0 les 4 plus\n";
  for (int pass = 0; pass < 4; ++pass) program += "2 3 2 2\n0 5 0 1\n";
  for (int cell = 10; cell < 120; ++cell)
    program += "set " + std::to_string(cell) + " 7 2 put " + std::to_string(cell) + " 2\n";
  program += "end\n";
  ASSERT_EQ(run_program(program), kStop);
  std::string unlinted = printed;
  reset_machine();
  printed.clear();
  warned.clear();
  set_warning_sink(keep_warned);
  start_lint();
  EXPECT_EQ(run_program(program), kStop);
  stop_lint();
  set_tracer(nullptr);
  set_warning_sink(nullptr);
  EXPECT_EQ(printed, unlinted);
  ASSERT_EQ(warned.size(), 101u);
  EXPECT_NE(warned[0].find("plus leaves -56 in character cell 2"), std::string::npos) << warned[0];
  EXPECT_NE(warned[1].find("put prints character cell 10 "), std::string::npos) << warned[1];
  EXPECT_EQ(warned[100], "qrvm: warning: more warnings are not shown (the first 100 were)\n");
}

}  // namespace
