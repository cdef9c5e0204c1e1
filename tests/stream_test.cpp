// The five reads held against the standard extraction operators: for every
// input and sequence of reads, the same value, the same state after each
// read and the same bytes left over. Inputs are fed from a file in blocks
// of several sizes, so that items are split between blocks.
#include "stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>

namespace {

// The five reads, then runs of two, three and four integer reads taken in
// one call, as the commands take their integer operands.
enum class Read { word, integer, real, character, line, integers2, integers3, integers4 };
constexpr Read kReads[] = {Read::word, Read::integer, Read::real, Read::character, Read::line};

std::string describe(const std::string& input, const std::vector<Read>& reads, size_t block) {
  std::ostringstream s;
  s << "input \"";
  for (unsigned char c : input) {
    if (c >= 32 && c < 127)
      s << c;
    else
      s << "\\x" << std::hex << int(c) << std::dec;
  }
  s << "\" block " << block << " reads";
  for (Read r : reads) s << ' ' << int(r);
  return s.str();
}

// A temporary file holding the input, opened for reading.
class InputFile {
 public:
  explicit InputFile(const std::string& bytes) {
    FILE* f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fflush(f);
    fd_ = dup(fileno(f));
    std::fclose(f);
    lseek(fd_, 0, SEEK_SET);
  }
  ~InputFile() { close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A pipe holding the input (at most a pipe's capacity), its writing end
// closed: a source that cannot be read again.
class InputPipe {
 public:
  explicit InputPipe(const std::string& bytes) {
    int fds[2];
    if (pipe(fds) != 0 || write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      std::abort();
    close(fds[1]);
    fd_ = fds[0];
  }
  ~InputPipe() { close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

template <size_t N>
void compare_integers(std::istream& want, Stream& got) {
  int32_t values[N] = {}, got_values[N];
  for (int32_t& v : values) want >> v;
  got.integers<N>(got_values);
  for (size_t k = 0; k < N; ++k) EXPECT_EQ(got_values[k], values[k]) << "integer " << k;
}

void compare(const std::string& input, const std::vector<Read>& reads, size_t block) {
  SCOPED_TRACE(describe(input, reads, block));
  std::istringstream want(input);
  InputFile file(input);
  Stream got;
  got.attach(file.fd(), block);
  for (size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE("read " + std::to_string(i));
    switch (reads[i]) {
      case Read::word: {
        std::string w;
        want >> w;
        EXPECT_EQ(got.word(), w.substr(0, Stream::kWordKeep));
        EXPECT_EQ(got.word_key(), stream_detail::short_word_key(w));
        break;
      }
      case Read::integer: {
        int32_t v = 0;
        want >> v;
        EXPECT_EQ(got.integer(), v);
        break;
      }
      case Read::real: {
        float v = 0.0f, g = got.real();
        want >> v;
        EXPECT_EQ(std::memcmp(&g, &v, sizeof v), 0) << g << " vs " << v;
        break;
      }
      case Read::character: {
        char v = 0;
        want >> v;
        EXPECT_EQ(got.character(), v);
        break;
      }
      case Read::line: {
        std::string v, g;
        std::getline(want, v);
        if (!v.empty() && v.back() == '\r') v.pop_back();  // line ends of either kind
        // Every other line as the string commands read it: without a copy
        // when it lies in the block.
        std::string_view in_block;
        if (i % 2 == 0 && got.line_in_block(in_block))
          g = in_block;
        else
          EXPECT_TRUE(got.line(g, 1000));
        EXPECT_EQ(g, v);
        break;
      }
      case Read::integers2: compare_integers<2>(want, got); break;
      case Read::integers3: compare_integers<3>(want, got); break;
      case Read::integers4: compare_integers<4>(want, got); break;
    }
    ASSERT_EQ(got.eof(), want.eof());
    ASSERT_EQ(got.failed(), want.fail());
  }
#ifndef QRVM_IOSTREAMS  // that reader keeps no places, and is the reference itself
  // The reads consumed the same bytes: the next read begins where the
  // reference's would.
  std::string left(std::istreambuf_iterator<char>(want.rdbuf()), {});
  EXPECT_EQ(got.position(), input.size() - left.size());
#endif
}

void compare_every_read(const std::string& input) {
  for (size_t block : {size_t{1}, size_t{2}, size_t{3}, size_t{64}}) {
    for (Read first : kReads) {
      for (Read second : kReads) compare(input, {first, second, first}, block);
    }
  }
}

TEST(StreamTest, MatchesExtractionOnEdges) {
#ifdef QRVM_IOSTREAMS
  GTEST_SKIP() << "this build reads with the standard extraction itself: nothing to compare";
#endif
  const char* edges[] = {
      "",
      " ",
      "\n",
      "0",
      "7",
      "+7",
      "-7",
      "007",
      "+",
      "-",
      "+-5",
      "-+5",
      "--5",
      "12ab",
      "0x10",
      "1.5",
      ".5",
      ".",
      "-.5",
      "5.",
      "1e",
      "1e+",
      "1e-",
      "1e5",
      "1E5",
      "1e+5",
      "1e-5",
      "1e5.5",
      "1.5e3x",
      "e5",
      "0e5",
      ".e5",
      "00012",
      "0.000",
      "2147483647",
      "2147483648",
      "-2147483648",
      "-2147483649",
      "99999999999999999999999999",
      "-99999999999999999999999999",
      "1e38",
      "3.5e38",
      "-3.5e38",
      "1e39",
      "-1e39",
      "1e-40",
      "1e-50",
      "-1e-50",
      "1e99999999999999999999",
      "\t\v\f\r\n 42 \r\n",
      "a",
      "ab cd",
      "abc\n",
      "\r",
      "\r\n",
      "x\r",
      "x\r\n\r\n",
      "\n\n",
      "  xyz\n",
      "42 17\n",
      "nop end\nset",
      "\x80\xff\x01",
      "12345678901234567890123456789012345",
  };
  for (const char* edge : edges) compare_every_read(edge);
}

TEST(StreamTest, MatchesExtractionOnRandomInput) {
#ifdef QRVM_IOSTREAMS
  GTEST_SKIP() << "this build reads with the standard extraction itself: nothing to compare";
#endif
  const std::string alphabet = "0123456789+-.eEax \t\n\v\f\r";
  std::mt19937 random(20261220);
  for (int round = 0; round < 30000; ++round) {
    std::string input(random() % 24, ' ');
    for (char& c : input) c = alphabet[random() % alphabet.size()];
    std::vector<Read> reads(1 + random() % 6);
    for (Read& r : reads) r = kReads[random() % 5];
    compare(input, reads, 1 + random() % 8);
  }
}

// Long inputs in large blocks go through the reads' fast paths.
TEST(StreamTest, MatchesExtractionOnLongInput) {
#ifdef QRVM_IOSTREAMS
  GTEST_SKIP() << "this build reads with the standard extraction itself: nothing to compare";
#endif
  const std::string alphabet = "0123456789012345678901234567890123456789+- \n\t.ex";
  std::mt19937 random(42);
  for (int round = 0; round < 3000; ++round) {
    std::string input(random() % 300, ' ');
    for (char& c : input) c = alphabet[random() % alphabet.size()];
    std::vector<Read> reads(1 + random() % 40);
    for (Read& r : reads) r = random() % 4 ? Read::integer : kReads[random() % 5];
    compare(input, reads, random() % 2 ? 4096 : 17 + random() % 40);
  }
}

// Words of every length up to past the eight bytes the word read looks at
// in one step, of bytes on both sides of the blank (control bytes end no
// word, whitespace does) and with the top bit set, at every offset of
// large blocks.
TEST(StreamTest, WordsMatchExtraction) {
#ifdef QRVM_IOSTREAMS
  GTEST_SKIP() << "this build reads with the standard extraction itself: nothing to compare";
#endif
  const std::string word_bytes = std::string("ab\x01\x08\x0e\x1f!\"\x7f\x80\xa0\xa1\xff", 13) + '\0';
  const std::string spaces = " \t\n\v\f\r";
  std::mt19937 random(8);
  for (int round = 0; round < 2000; ++round) {
    std::string input;
    std::vector<Read> reads;
    while (input.size() < 200) {
      input.append(1 + random() % 3, spaces[random() % spaces.size()]);
      for (size_t n = random() % 12; n > 0; --n) input += word_bytes[random() % word_bytes.size()];
      reads.push_back(random() % 8 ? Read::word : kReads[random() % 5]);
    }
    compare(input, reads, random() % 2 ? 4096 : 17 + random() % 40);
  }
}

// Runs of integers read in one call, of every form (a sign, more
// whitespace, nine digits and more, overflow, no number), from every
// offset of blocks small and large: the same as single reads, wherever
// the run meets the end of the block.
TEST(StreamTest, IntegerRunsMatchExtraction) {
#ifdef QRVM_IOSTREAMS
  GTEST_SKIP() << "this build reads with the standard extraction itself: nothing to compare";
#endif
  const char* numbers[] = {
      "0",           "7",           "42",         "12345678",    "123456789", "-5",
      "+5",          "\t\n 3",      "x",          "-",           "5x",        "00000000012",
      "99999",       "2147483647",  "2147483648", "-2147483649", "",          "3 ",
      "-2147483648", "-2147483647", "1234567890", "9999999999",  "+0",        "-0",
      "-12345678",   "1234567",     "12345678x",  "0x1f",        "5-3",       "+-1"};
  const char* separators[] = {" ", " ", " ", "\n", "  ", "\r\n"};
  const Read runs[] = {Read::integers2, Read::integers3, Read::integers4,
                       Read::integers4, Read::integer,   Read::word};
  auto every_offset = [](const std::string& body, const std::vector<Read>& reads) {
    for (size_t block : {size_t{16}, size_t{17}, size_t{33}, size_t{4096}}) {
      for (size_t offset = 0; offset < 34; ++offset) compare(std::string(offset, ' ') + body, reads, block);
    }
  };
  // Runs of the longest numbers that fit: a sign and ten digits each.
  every_offset(" -2147483647 +2147483647 -1111111111 +1999999999 12345678 87654321 11111111 99999999",
               {Read::integers4, Read::integers4});
  std::mt19937 random(23);
  for (int round = 0; round < 100; ++round) {
    std::string body;
    std::vector<Read> reads;
    for (int i = 0; i < 6; ++i) {
      reads.push_back(runs[random() % std::size(runs)]);
      for (int k = 0; k < 4; ++k)
        body += separators[random() % std::size(separators)] +
                std::string(numbers[random() % std::size(numbers)]);
    }
    every_offset(body, reads);
  }
}

// Floats with more digits than the reader keeps: halfway between two
// floats (the exact decimal of 1 + 2^-24 and of 2^-150, the smallest
// subnormal's half), with a nonzero digit far behind, with endless zeros,
// split across blocks.
TEST(StreamTest, LongFloatsMatchExtraction) {
#ifdef QRVM_IOSTREAMS
  GTEST_SKIP() << "this build reads with the standard extraction itself: nothing to compare";
#endif
  const std::string half_above_one = "1.000000059604644775390625";
  const std::string half_subnormal =
      "7.00649232162408535461864791644958065640130970938257885878534141944895541342930300743319094"
      "181060791015625e-46";
  const std::string zeros(3000, '0'), nines(3000, '9'), ones(3000, '1');
  const std::string inputs[] = {
      half_above_one,
      half_above_one + zeros,
      half_above_one + zeros + "1",
      "-" + half_above_one + zeros + "1e0 x",
      "0." + zeros + "1e3001",
      "0." + zeros + "1e2950",
      ones + "e-3000",
      ones + "." + ones + "e-2990",
      nines + "e-3002",
      "1" + zeros + "e-3000",
      "1" + zeros + "." + zeros + "1e-3000",
      "-" + ones,
      "." + zeros,
      "-0" + zeros + "." + zeros + "e99",
      "1e" + nines,
      "1e-" + nines,
      "7" + zeros + "e-99999999999999999999999999 y",
      half_subnormal,
      half_subnormal.substr(0, half_subnormal.size() - 4) + zeros + "1e-46",
  };
  for (const std::string& input : inputs) {
    for (size_t block : {size_t{1}, size_t{7}, size_t{4096}}) {
      compare(input, {Read::real, Read::word}, block);
      compare(" " + input + "\n" + input, {Read::real, Read::real, Read::line}, block);
    }
  }
}

TEST(StreamTest, BlockOfExactlyTheBufferSize) {
#ifdef QRVM_IOSTREAMS
  GTEST_SKIP() << "this build reads with the standard extraction itself: nothing to compare";
#endif
  for (size_t block : {size_t{4}, size_t{8}}) {
    compare(std::string(block - 1, '7') + " ", {Read::integer, Read::word}, block);
    compare(std::string(block, '7'), {Read::integer, Read::integer}, block);
    compare(std::string(block, 'w'), {Read::word, Read::word}, block);
    compare(std::string(block - 1, 'l') + "\n", {Read::line, Read::line}, block);
    compare(std::string(block - 1, 'l') + "\r", {Read::line, Read::line}, block);
  }
}

TEST(StreamTest, LongWordIsConsumedWhole) {
  Stream s;
  std::string text = std::string(1000, 'x') + " end";
  s.assign(text);
  EXPECT_EQ(s.word(), std::string(Stream::kWordKeep, 'x'));
  EXPECT_EQ(s.word(), "end");
}

TEST(StreamTest, LineLongerThanTheLimitIsConsumed) {
  Stream s;
  std::string t, text = "abcdef\nnext\n";
  s.assign(text);
  EXPECT_FALSE(s.line(t, 5));
  EXPECT_TRUE(s.line(t, 5));
  EXPECT_EQ(t, "next");
  EXPECT_FALSE(s.failed());
}

// The carriage return before the line feed does not count against the
// limit: a line of exactly `limit` bytes fits.
TEST(StreamTest, LineAtTheLimitEndingInCrLf) {
  Stream s;
  std::string t, text = "12345\r\n123456\r\n";
  s.assign(text);
  EXPECT_TRUE(s.line(t, 5));
  EXPECT_EQ(t, "12345");
  EXPECT_FALSE(s.line(t, 5));
}

#ifndef QRVM_IOSTREAMS
// Every word's place, whether the source is in memory, a file (read again
// up to the place) or a pipe (lines counted as its blocks go by), in
// blocks small enough to split words and lines.
TEST(StreamTest, PlacesOfWords) {
  const std::string text = "set 0 5 1\n\n  put 0 1\r\nnop x\n\tend";
  const struct {
    const char* word;
    uint64_t line, column;
  } words[] = {{"set", 1, 1}, {"put", 3, 3}, {"nop", 4, 1}, {"end", 5, 2}};
  auto check = [&](Stream& s, const std::string& how) {
    for (const auto& w : words) {
      std::string got(s.word());
      while (got != w.word && !got.empty()) got = s.word();
      ASSERT_EQ(got, w.word) << how;
      Stream::Position p = s.locate(s.word_offset());
      EXPECT_EQ(p.line, w.line) << how << " " << w.word;
      EXPECT_EQ(p.column, w.column) << how << " " << w.word;
    }
  };
  Stream memory;
  memory.assign(text);
  check(memory, "in memory");
  for (size_t block : {size_t{1}, size_t{2}, size_t{5}, size_t{4096}}) {
    InputFile file(text);
    Stream from_file;
    from_file.attach(file.fd(), block);
    check(from_file, "file, block " + std::to_string(block));
    InputPipe pipe(text);
    Stream from_pipe;
    from_pipe.attach(pipe.fd(), block);
    check(from_pipe, "pipe, block " + std::to_string(block));
  }
}

// A command word is found again once its operands have run on into later
// blocks (operands typed on later lines at the prompt).
TEST(StreamTest, PlaceOfAWordInADroppedBlock) {
  const std::string text = "nop\n  set 0\n\n\n  5\n\n 1\nend\n";
  for (size_t block : {size_t{1}, size_t{3}, size_t{8}}) {
    InputPipe pipe(text);
    Stream s;
    s.attach(pipe.fd(), block);
    s.word();
    s.skip_line();
    ASSERT_EQ(s.word(), "set");
    uint64_t set_at = s.word_offset();
    for (int i = 0; i < 3; ++i) s.integer();
    ASSERT_EQ(s.word(), "end");
    Stream::Position p = s.locate(set_at);
    EXPECT_EQ(p.line, 2u) << "block " << block;
    EXPECT_EQ(p.column, 3u) << "block " << block;
    EXPECT_EQ(s.locate(s.word_offset()).line, 8u) << "block " << block;
  }
}

// Many lines through a pipe, counted as its blocks are dropped.
TEST(StreamTest, PlacesAfterManyBlocks) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += i % 7 ? "plus 1 2 3 1\n" : "\n\n";
  text += "   end";
  InputPipe pipe(text);
  Stream s;
  s.attach(pipe.fd(), 1000);
  while (s.word() != "end") ASSERT_FALSE(s.failed());
  Stream::Position p = s.locate(s.word_offset());
  EXPECT_EQ(p.line, 3000u + 3000 / 7 + 1 + 1);
  EXPECT_EQ(p.column, 4u);
}

// Every word of lines of many lengths through a pipe, located again a few
// words later, when its block has often been dropped: the line starts of
// each dropped block are recorded at every offset of it.
TEST(StreamTest, PlacesOfEarlierWordsThroughAPipe) {
  std::mt19937 random(3);
  std::string text;
  while (text.size() < 6000) {
    text.append(random() % 3, ' ');
    text.append(1 + random() % 30, 'w');
    text += random() % 3 ? "\n" : " ";
  }
  auto expected = [&](uint64_t offset) {
    size_t feed = text.rfind('\n', offset - 1);
    uint64_t lines = std::count(text.begin(), text.begin() + offset, '\n');
    return Stream::Position{lines + 1, feed == std::string::npos ? offset + 1 : offset - feed};
  };
  for (size_t block : {size_t{16}, size_t{17}, size_t{47}, size_t{100}, size_t{4096}}) {
    InputPipe pipe(text);
    Stream s;
    s.attach(pipe.fd(), block);
    std::vector<uint64_t> offsets;
    while (!s.word().empty()) {
      offsets.push_back(s.word_offset());
      uint64_t earlier = offsets[offsets.size() - 1 - std::min<size_t>(offsets.size() - 1, random() % 6)];
      Stream::Position got = s.locate(earlier), want = expected(earlier);
      ASSERT_EQ(got.line, want.line) << "block " << block << " offset " << earlier;
      ASSERT_EQ(got.column, want.column) << "block " << block << " offset " << earlier;
    }
  }
}

// Places anywhere behind, in a file and in memory, over more lines than the
// line starts kept and more checkpoints than one: the line starts beyond
// are counted from the checkpoint before, reading the file again there.
TEST(StreamTest, PlacesFarBackInAFileAndInMemory) {
  std::mt19937 random(5);
  std::string text;
  while (text.size() < 300000) {
    text.append(random() % 3, ' ');
    text.append(1 + random() % (random() % 50 ? 12 : 3000), 'w');
    text += random() % 4 ? "\n" : " ";
  }
  std::vector<uint64_t> starts = {0};
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') starts.push_back(i + 1);
  auto expected = [&](uint64_t offset) {
    auto line = std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin();
    return Stream::Position{static_cast<uint64_t>(line), offset - starts[line - 1] + 1};
  };
  auto check = [&](Stream& s, const std::string& how) {
    std::vector<uint64_t> offsets;
    while (!s.word().empty()) {
      offsets.push_back(s.word_offset());
      if (random() % 8) continue;
      for (uint64_t at : {offsets[random() % offsets.size()], offsets.back()}) {
        Stream::Position got = s.locate(at), want = expected(at);
        ASSERT_EQ(got.line, want.line) << how << " offset " << at;
        ASSERT_EQ(got.column, want.column) << how << " offset " << at;
      }
    }
  };
  Stream memory;
  memory.assign(text);
  check(memory, "in memory");
  for (size_t block : {size_t{4093}, size_t{65536}, size_t{Stream::kBlock}}) {
    InputFile file(text);
    Stream s;
    s.attach(file.fd(), block);
    check(s, "file, block " + std::to_string(block));
  }
}

// Where the stream failed, and the text found there.
TEST(StreamTest, PlaceOfTheFailure) {
  Stream s;
  std::string text = "set 0 1x 1\nput 99999999999 1";
  s.assign(text);
  s.word();
  s.integer();
  EXPECT_EQ(s.integer(), 1);
  EXPECT_FALSE(s.failed());
  EXPECT_EQ(s.integer(), 0);
  EXPECT_TRUE(s.failed());
  EXPECT_EQ(s.failed_offset(), 7u);
  EXPECT_EQ(s.failed_text(), "x");
  Stream t;
  std::string second_line = text.substr(11);
  t.assign(second_line);
  t.word();
  EXPECT_EQ(t.integer(), 2147483647);
  EXPECT_EQ(t.failed_offset(), 4u);  // where the number began
  EXPECT_EQ(t.failed_text(), "99999999999");
}
#endif

TEST(StreamTest, LineDropsOneCarriageReturn) {
  Stream s;
  std::string t, text = "a\r\r\nb\r";
  s.assign(text);
  ASSERT_TRUE(s.line(t, 100));
  EXPECT_EQ(t, "a\r");
  ASSERT_TRUE(s.line(t, 100));
  EXPECT_EQ(t, "b");
  EXPECT_TRUE(s.eof());
  EXPECT_FALSE(s.failed());
}

}  // namespace
