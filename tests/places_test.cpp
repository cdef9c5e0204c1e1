// The places of reports held against an independent count: generated
// failing programs, whose failing word's byte offset is known as they are
// written, run from a file, through a pipe in pieces of every size, and
// typed into qrasm. The line and column are counted here from the bytes:
// lines from 1, columns in bytes from 1. Blanks, tabs, CRLF line ends and
// UTF-8 comments come before the failure, and some programs put it across
// the reader's 128 KiB block.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "process.h"

namespace {

struct Program {
  std::string text;
  size_t failing = 0;  // where the report must point
  std::string shown;   // what it must quote there ("" for nothing)
};

// Line and column of a byte offset, counted from the bytes.
std::string place(const std::string& text, size_t offset) {
  size_t line = 1, start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      start = i + 1;
    }
  }
  return std::to_string(line) + ":" + std::to_string(offset - start + 1);
}

class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  Program next() {
    Program p;
    int fillers = pick(0, 12);
    for (int i = 0; i < fillers; ++i) filler(p.text);
    if (pick(0, 3) == 0) pad_to_the_block(p.text);
    failure(p);
    return p;
  }

 private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  std::string blank() {
    static const char* kBlanks[] = {" ", "\t", "  ", " \t "};
    return kBlanks[pick(0, 3)];
  }
  std::string line_end() { return pick(0, 2) == 0 ? "\r\n" : "\n"; }
  std::string number(int low, int high) { return std::to_string(pick(low, high)); }

  // A command that cannot fail, with its operands spread over blanks and
  // lines.
  void filler(std::string& t) {
    auto gap = [&] { return pick(0, 4) == 0 ? line_end() + blank() : blank(); };
    switch (pick(0, 3)) {
      case 0: t += "set" + gap() + number(0, 127) + gap() + number(-99, 99) + gap() + number(1, 3); break;
      case 1:
        t += "nop" + blank() + (pick(0, 1) ? "caf\xc3\xa9 \xe2\x82\xac\tdone" : "") + line_end();
        return;
      case 2: t += "plus" + gap() + "0" + gap() + "1" + gap() + "2" + gap() + number(1, 3); break;
      default: t += "sset 130" + blank() + "text\t\xc3\xa9" + line_end(); return;
    }
    t += pick(0, 1) ? blank() : line_end();
  }

  // A comment line long enough for the failure to lie a few bytes either
  // side of the end of the first 128 KiB.
  void pad_to_the_block(std::string& t) {
    constexpr size_t kBlock = 128 * 1024;
    size_t target = kBlock - static_cast<size_t>(pick(0, 24));
    if (t.size() + 8 < target) t += "nop " + std::string(target - t.size() - 8, 'p') + "\n";
  }

  void failure(Program& p) {
    std::string& t = p.text;
    auto gap = [&] { return pick(0, 3) == 0 ? line_end() : blank(); };
    switch (pick(0, 5)) {
      case 4: {  // an operand of a later pass of a "while": its own place
        t += "set 9 0 1 set 8 1 1" + gap() + "while 1 9 les 8 put";
        for (int passes = pick(0, 4); passes > 0; --passes) t += gap() + "0" + gap() + "1";
        t += gap() + "0" + gap();
        p.failing = t.size();
        t += "9" + line_end() + "end\n";
        break;
      }
      case 5: {  // the command of an "if"
        static const char* kWords[] = {"ptu", "xyzw", "neq"};
        p.shown = kWords[pick(0, 2)];
        t += "if 1 127 equ 127" + gap();
        p.failing = t.size();
        t += p.shown + blank() + "0 1" + line_end() + "end\n";
        break;
      }
      case 0: {  // a word that names no command
        static const char* kWords[] = {"xyzw", "plsu", "Set", "#", "equ", "qwertyuiopasdfghjklzxcvbnm"};
        p.shown = kWords[pick(0, 5)];
        t += blank();
        p.failing = t.size();
        t += p.shown + line_end() + "end\n";
        break;
      }
      case 1: {  // a number that cannot be read, whole
        static const char* kBad[] = {"-x7", "x", "99999999999", "+", "-", "12345678901234567890", "1e5"};
        std::string bad = kBad[pick(0, 6)];
        t += "set" + blank() + "1" + blank();
        if (bad == "1e5") {  // 1 is the value; the type code is e5
          t += "1";
          bad = "e5";
        }
        p.failing = t.size();
        p.shown = bad;
        t += bad + blank() + "1" + line_end() + "end\n";
        break;
      }
      case 2: {  // a type code out of range: the command word's place
        t += blank();
        p.failing = t.size();
        t += "put" + blank() + "0" + blank() + "9" + line_end() + "end\n";
        break;
      }
      default: {  // the end of the program inside a command
        t += blank();
        p.failing = t.size();
        t += "put" + blank() + "0";
        p.shown = "put 0";
        break;
      }
    }
  }

  std::mt19937 random_;
};

// The first line of standard error, which names the place.
std::string first_line(const std::string& err) { return err.substr(0, err.find('\n')); }

// Pieces of 1 to `largest` bytes.
std::function<size_t(char*, size_t)> in_pieces(const std::string& text, size_t largest, unsigned seed) {
  auto at = std::make_shared<size_t>(0);
  auto random = std::make_shared<std::mt19937>(seed);
  return [=](char* buffer, size_t size) -> size_t {
    size_t n = std::uniform_int_distribution<size_t>(1, largest)(*random);
    n = std::min({n, size, text.size() - *at});
    text.copy(buffer, n, *at);
    *at += n;
    return n;
  };
}

void expect_place(const Program& p, const Outcome& got, const std::string& prefix, const std::string& what) {
  std::string line = first_line(got.err);
  std::string want = prefix + place(p.text, p.failing) + ": ";
  EXPECT_EQ(line.substr(0, want.size()), want) << what << ": " << visible(line);
  if (!p.shown.empty()) {
    EXPECT_NE(line.find("\"" + p.shown + "\""), std::string::npos) << what << ": " << visible(line);
  }
  EXPECT_EQ(got.status, 255) << what;
}

TEST(PlacesTest, ReportsPointWhereTheBytesSay) {
#ifdef QRVM_IOSTREAMS
  GTEST_SKIP() << "the plain-iostreams reader keeps no places";
#endif
  const std::string file = testing::TempDir() + "places_test_" + std::to_string(getpid()) + ".qa";
  Generator generate(20261220);
#ifdef QRVM_SANITIZED
  constexpr int kPrograms = 60;
#else
  constexpr int kPrograms = 240;
#endif
  for (int i = 0; i < kPrograms; ++i) {
    Program p = generate.next();
    std::ofstream(file, std::ios::binary) << p.text;
    std::string what = "program " + std::to_string(i);
    Launch from_file;
    from_file.argv = {QRVM_PATH, file};
    expect_place(p, launch(from_file), "qrvm: " + file + ":", what + " from a file");

    size_t largest = p.text.size() > 100000 ? 8192 : static_cast<size_t>(1 + i % 17);
    Launch piped;
    piped.argv = {QRVM_PATH, "/dev/stdin"};
    piped.produce = in_pieces(p.text, largest, static_cast<unsigned>(i));
    expect_place(p, launch(piped), "qrvm: /dev/stdin:", what + " through a pipe");

    Launch typed;
    typed.argv = {QRASM_PATH};
    typed.produce = in_pieces(p.text, largest, static_cast<unsigned>(i) + 1);
    expect_place(p, launch(typed), "qrasm: line ", what + " typed into qrasm");
    if (HasFailure()) break;
  }
  std::remove(file.c_str());
}

// The warning about a carriage return alone, which the file's first 64 KiB
// are read for in pieces of 8 KiB: its place wherever the return falls
// among them, none for a return before a line feed of the next piece or
// one whose next byte is not read.
TEST(PlacesTest, ALoneReturnIsPointedAtWhereTheBytesSay) {
#ifdef QRVM_IOSTREAMS
  GTEST_SKIP() << "the plain-iostreams reader keeps no places";
#endif
  const std::string file = testing::TempDir() + "places_test_cr_" + std::to_string(getpid()) + ".qa";
  struct Case {
    size_t at;  // the return's offset
    char next;  // the byte after it
    bool warned;
  };
  const Case kCases[] = {{5, 'b', true},     {8191, 'b', true},   {8192, 'b', true},   {8191, '\n', false},
                         {65534, 'b', true}, {65535, 'b', false}, {70000, 'b', false}, {16383, '\n', false}};
  std::mt19937 random(20270103);
  for (const Case& c : kCases) {
    // Lines of every length, some ending in CR LF, then a comment whose
    // return falls at c.at.
    std::string text;
    while (text.size() + 60 < c.at) {
      text += "nop " + std::string(std::uniform_int_distribution<size_t>(0, 40)(random), 'a');
      text += random() % 3 == 0 ? "\r\n" : "\n";
    }
    if (c.at >= 4) text += "nop " + std::string(c.at - text.size() - 4, 'a');
    text += std::string("\r") + c.next + "\nend\n";
    std::ofstream(file, std::ios::binary) << text;
    Launch run;
    run.argv = {QRVM_PATH, file};
    Outcome got = launch(run);
    std::string what = "a return at " + std::to_string(c.at) + " before " + visible(std::string(1, c.next));
    if (c.warned)
      EXPECT_EQ(first_line(got.err),
                "qrvm: " + file + ":" + place(text, c.at) +
                    ": warning: this line ends in a carriage return alone, which ends no "
                    "line: \"nop\", \"sset\" and \"sget\" read up to a line feed, so the "
                    "first of them takes the rest of the file; save the file with line feeds")
          << what;
    else
      EXPECT_EQ(got.err, "") << what;
    EXPECT_EQ(got.status, 0) << what;
  }
  std::remove(file.c_str());
}

}  // namespace
