// A stream reading what a source function gives (the line editor's hook):
// the source is asked only when the block is used up, gets the output
// still pending instead of its being written, and is not asked again once
// it has ended the input; a read it cancels abandons only the waiting command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "loop.h"
#include "machine.h"
#include "output.h"
#include "run.h"
#include "stream.h"
#include "trace.h"

#ifndef QRVM_IOSTREAMS
namespace {

std::string written;
std::vector<std::string> lines;    // what the source gives, one call each
std::vector<std::string> prompts;  // the pending output each call took
size_t calls = 0;

std::vector<Awaiting> awaited;  // what each call's read was for
constexpr const char* kCancel = "(Ctrl-C)";

size_t give(char* buffer, size_t size) {
  ++calls;
  prompts.push_back(take_output());
  awaited.push_back(awaiting);
  if (lines.empty()) return 0;
  if (lines.front() == kCancel) {
    lines.erase(lines.begin());
    throw Stream::Cancelled{};
  }
  std::string& line = lines.front();
  size_t n = std::min(size, line.size());
  std::memcpy(buffer, line.data(), n);
  line.erase(0, n);
  if (line.empty()) lines.erase(lines.begin());
  return n;
}

class StreamSource : public ::testing::Test {
 protected:
  void SetUp() override {
    written.clear();
    prompts.clear();
    awaited.clear();
    calls = 0;
    set_output_sink([](const char* data, size_t size) { written.append(data, size); });
  }
  void TearDown() override { set_output_sink(nullptr); }
};

TEST_F(StreamSource, ReadsWhatTheSourceGivesAndTakesThePendingOutput) {
  lines = {"get 0 1\n", "42 put\n", "0 1\n"};
  Stream in;
  in.attach(give);
  print(">>>");
  EXPECT_EQ(in.word(), "get");
  EXPECT_EQ(in.integer(), 0);
  EXPECT_EQ(in.integer(), 1);
  EXPECT_EQ(in.integer(), 42);  // from the next line, with nothing pending
  print(">>>");
  EXPECT_EQ(in.word(), "put");  // within the block: the prompt stays pending
  EXPECT_EQ(in.integer(), 0);   // the block is used up: the source takes it
  EXPECT_EQ(in.integer(), 1);
  print(">>>");
  EXPECT_EQ(in.word(), "");
  EXPECT_TRUE(in.eof());
  EXPECT_TRUE(in.failed());
  EXPECT_EQ(in.word(), "");
  EXPECT_EQ(prompts, (std::vector<std::string>{">>>", "", ">>>", ">>>"}));
  EXPECT_EQ(calls, 4u);    // not asked again after it ended the input
  EXPECT_EQ(written, "");  // the pending output went to the source, not out
}

// Lines for standard error (the tracer's) are out before the source may
// wait for the next line: the trace of a command shows before its prompt.
TEST_F(StreamSource, DiagnosticsAreWrittenBeforeTheSourceIsAsked) {
  static std::string said, said_when_asked;
  set_diagnostics_sink([](const char* data, size_t size) { said.append(data, size); });
  lines = {"put\n"};
  Stream in;
  in.attach([](char* buffer, size_t size) {
    said_when_asked = said;
    return give(buffer, size);
  });
  diagnose("line 1: set 0 1 1 => int 0 = 1\n");
  EXPECT_EQ(in.word(), "put");
  set_diagnostics_sink(nullptr);
  EXPECT_EQ(said_when_asked, "line 1: set 0 1 1 => int 0 = 1\n");
}

// A read the source cancels (qrasm's Ctrl-C) abandons the command that
// waits, a "while" between passes or a "get" for its value: what ran
// stays, the stream stays good, and the loop can prompt again, traced or not.
TEST_F(StreamSource, ACancelledReadAbandonsTheWaitingCommandOnly) {
  for (bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "traced" : "untraced");
    written.clear();
    awaited.clear();
    reset_machine();
    lines = {"set 0 5 1 while 1 1 equ 1 plus 0 0 0 1\n", "0 0 0 1\n", kCancel, "get 1 1\n", kCancel,
             "set 2 7 1 put 0 1 put 1 1 put 2\n",        kCancel,     "end\n"};
    Stream in;
    in.attach(give);
    bind_streams(in, in);
    set_tracer(traced ? Tracer([](const TraceEvent&) {}) : nullptr);
    for (int cancels = 0; cancels < 3; ++cancels) EXPECT_THROW(read_execute(Loop::prompt), Stream::Cancelled);
    EXPECT_EQ(read_execute(Loop::prompt), 0);
    set_tracer(nullptr);
    EXPECT_FALSE(in.failed());
    EXPECT_EQ(memi[0], 20);  // two passes ran
    EXPECT_EQ(memi[2], 7);
    EXPECT_EQ(written, ">>>20\n>>>0\nQrVM Stopped\n");  // the last prompt went to the source
    using enum Awaiting;
    EXPECT_EQ(awaited, (std::vector<Awaiting>{command_word, operands, operands, command_word, console_input,
                                              command_word, operands, command_word}));
  }
}

// A source whose blocks cut an item (the playground's pieces): a failed
// read quotes the whole item, its first pieces kept and the rest fetched.
TEST_F(StreamSource, AFailedItemCutByTheBlocksIsQuotedWhole) {
  struct Case {
    std::vector<std::string> pieces;
    const char* failed;
  };
  for (const Case& c : {Case{{"1 s", "e", "t 2\n"}, "set"}, Case{{"1 se", "t"}, "set"},
                        Case{{"1 99", "9999", "99999 2\n"}, "99999999999"}, Case{{"1 -", "x"}, "-x"}}) {
    SCOPED_TRACE(c.failed);
    lines = c.pieces;
    Stream in;
    in.attach(give);
    EXPECT_EQ(in.integer(), 1);
    in.integer();
    EXPECT_TRUE(in.failed());
    EXPECT_EQ(in.failed_offset(), 2u);
    EXPECT_EQ(in.failed_text(), c.failed);
  }
}

}  // namespace
#endif
