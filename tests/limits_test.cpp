// The programs at their limits: deep nesting, huge strings and lines, a
// program larger than memory would like, garbage, and output that cannot
// be written. Each runs the real qrvm or qrasm.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "process.h"

namespace {

const std::string kFailed = "QrVM Terminated by an error\n";

// `text` repeated `times` times, as standard input.
std::function<size_t(char*, size_t)> repeat(std::string head, std::string text, long times,
                                            std::string tail) {
  auto state = std::make_shared<std::string>(std::move(head));
  auto left = std::make_shared<long>(times);
  return [=](char* buffer, size_t size) -> size_t {
    while (state->size() < size && *left > 0) {
      state->append(text);
      --*left;
    }
    if (*left == 0 && !tail.empty() && state->size() < size) {
      state->append(tail);
      *left = -1;
    }
    size_t n = std::min(size, state->size());
    state->copy(buffer, n);
    state->erase(0, n);
    return n;
  };
}

Outcome qrvm_on_stdin(const std::string& program, long stack_kib = 0) {
  Launch how;
  how.argv = {QRVM_PATH, "/dev/stdin"};
  how.input = program;
  how.stack_kib = stack_kib;
  return launch(how);
}

std::string repeated(const std::string& text, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += text;
  return s;
}

TEST(LimitsTest, DeepNestingIsRefusedWithoutOverflowingTheStack) {
  const std::string programs[] = {
      repeated("if 1 0 equ 0 ", 100000) + "end\n",
      repeated("while 1 0 equ 0 ", 100000) + "end\n",
      "if 1 0 neq 0 " + repeated("if 1 0 equ 0 ", 100000) + "end\n",
  };
  for (const std::string& program : programs) {
    for (long stack : {0L, 1024L}) {
      Outcome got = qrvm_on_stdin(program, stack);
      EXPECT_EQ(got.out, banner_output() + "Nesting too deep\n" + kFailed)
          << program.substr(0, 30) << " stack " << stack;
      EXPECT_EQ(got.status, 255);
    }
  }
}

// On a stack that holds the whole limit, as the programs reckon it: 1 KiB
// a level, 4 KiB under the sanitizers.
TEST(LimitsTest, NestingUpToTheLimitRuns) {
#ifdef QRVM_SANITIZED
  const long stack = 8192;
#else
  const long stack = 2048;
#endif
  Outcome got = qrvm_on_stdin(repeated("if 1 0 equ 0 ", 1000) + "put 0 1 end\n", stack);
  EXPECT_EQ(got.out, banner_output() + "0\nQrVM Stopped\n");
  EXPECT_EQ(got.status, 0);
}

TEST(LimitsTest, DoublingAStringStopsAtTheLimit) {
  // 31 doublings of one byte would make 2^31 bytes: one more than a
  // string may hold. The check comes before the allocation.
  Outcome got = qrvm_on_stdin("sset 130x\nwhile 1 0 equ 0 splus" + repeated(" 130 130 130", 40) + "\nend\n");
  EXPECT_EQ(got.out, banner_output() + "String too long\n" + kFailed);
  EXPECT_EQ(got.status, 255);
  EXPECT_LT(got.max_rss_kib, 4L * 1024 * 1024);
#ifndef QRVM_IOSTREAMS  // that reader keeps no places
  EXPECT_EQ(
      got.err,
      "qrvm: /dev/stdin:2:383: splus: the string would have 2147483648 bytes, more than 2147483647, pass "
      "31 of the \"while\" at 2:1\n");
#endif
}

TEST(LimitsTest, HundredMegabyteLine) {
  Launch how;
  how.argv = {QRVM_PATH, "/dev/stdin"};
  how.produce = repeat("sset 130 ", std::string(1 << 20, 'a'), 100, "\nssize 130 0 put 0 1 end\n");
  Outcome got = launch(how);
  EXPECT_EQ(got.out, banner_output() + "104857601\nQrVM Stopped\n");
  EXPECT_EQ(got.status, 0);
}

TEST(LimitsTest, GigabyteProgramRunsInConstantMemory) {
  Outcome small = qrvm_on_stdin("end\n");
  Launch how;
  how.argv = {QRVM_PATH, "/dev/stdin"};
  const std::string line = "plus 0 1 0 1\n";
  how.produce = repeat("set 1 1 1\n", line, (1L << 30) / line.size(), "put 0 1 end\n");
  Outcome got = launch(how);
  EXPECT_EQ(got.out, banner_output() + std::to_string((1L << 30) / line.size()) + "\nQrVM Stopped\n");
  EXPECT_LT(got.max_rss_kib, small.max_rss_kib + 1024);
}

TEST(LimitsTest, NumbersWithThousandsOfDigits) {
  std::string digits(10000, '9');
  Launch how;
  how.argv = {QRVM_PATH, "/dev/stdin"};
  how.input = "set 0 -" + digits + " 1\n";
  // The value clamps and fails the program text: the type code reads 0.
  Outcome got = launch(how);
  EXPECT_EQ(got.out, banner_output() + "Type error\n" + kFailed);
  std::string file = testing::TempDir() + "digits.qa";
  FILE* f = std::fopen(file.c_str(), "w");
  std::fputs("get 0 1 put 0 1 get 1 3 put 1 3 end\n", f);
  std::fclose(f);
  how.argv = {QRVM_PATH, file};
  how.input = "00000" + digits + " " + digits + "\n";
  got = launch(how);
  EXPECT_EQ(got.out, banner_output() + "2147483647\n0\nQrVM Stopped\n");
}

// Random bytes as program and as console input, for both programs: each run
// ends with the system's own status, never a crash.
TEST(LimitsTest, GarbageEndsCleanly) {
  std::mt19937 random(7);
  const std::string words[] = {"if ",  "while ", "set ",  "get ", "sget ", "splus ",
                               "put ", " 1 ",    " 130 ", "\n",   "equ "};
  for (int round = 0; round < 60; ++round) {
    std::string garbage(random() % 2000, '\0');
    for (char& c : garbage) c = static_cast<char>(random());
    for (int i = 0; i < 20; ++i) garbage.insert(random() % (garbage.size() + 1), words[random() % 11]);
    Launch how;
    bool prompt = round % 2;
    how.argv =
        prompt ? std::vector<std::string>{QRASM_PATH} : std::vector<std::string>{QRVM_PATH, "/dev/stdin"};
    how.input = garbage;
    Outcome got = launch(how);
    EXPECT_TRUE(got.status == 0 || got.status == 255) << "round " << round << " status " << got.status;
    // A failure is explained in one report, a stop says nothing there.
    EXPECT_EQ(got.err.empty(), got.status == 0) << "round " << round;
    if (!got.err.empty()) {
      EXPECT_EQ(got.err.rfind(prompt ? "qrasm: " : "qrvm: /dev/stdin", 0), 0u) << got.err;
    }
    EXPECT_EQ(got.out.substr(0, banner_output().size()), banner_output());
  }
}

TEST(OutputErrorsTest, FullDiskIsAnError) {
  for (const char* program : {QRVM_PATH, QRASM_PATH}) {
    Launch how;
    how.argv = {program};
    how.stdout_path = "/dev/full";
    Outcome got = launch(how);
    std::string name = std::string(program).substr(std::string(program).rfind('/') + 1);
    EXPECT_EQ(got.err, name + ": write error: No space left on device\n");
    EXPECT_EQ(got.status, 255);
  }
}

TEST(OutputErrorsTest, ClosedPipeEndsTheProgram) {
  // Prints an endless stream of lines to a reader that goes away.
  Launch how;
  how.argv = {QRVM_PATH, "/dev/stdin"};
  how.produce = repeat("sset 130 line\nwhile 1 0 equ 0 sput", " 130", 1L << 40, "");
  how.close_stdout_after = 1000;
  how.timeout_seconds = 20;
  Outcome got = launch(how);
  EXPECT_FALSE(got.timed_out);
  EXPECT_TRUE(got.status == 128 + SIGPIPE || got.status == 255) << got.status;
  EXPECT_EQ(got.err, "");
}

}  // namespace
