// The language server's parts on their own: positions in UTF-16 and
// UTF-8, edits, the framing of messages split anywhere, and the reports
// turned into diagnostics (a warning placed at the command that met it).
#include <gtest/gtest.h>

#include <iterator>
#include <nlohmann/json.hpp>
#include <random>

#include "diagnostics.h"
#include "document.h"
#include "framing.h"

using nlohmann::json;

namespace {

TEST(LspDocument, PositionsCountUtf16UnitsOrBytes) {
  // "é" is two bytes and one unit, "😀" four bytes and two units.
  Document d("a\xc3\xa9 \xf0\x9f\x98\x80 b\nsecond\n");
  // Byte offsets in this text: "é" starts at 1, the space at 3, "😀" at 4 and "b" at 9. Ahead of
  // "b" stand four single units and the two of "😀", so offset 9 is character 6 in UTF-16 and
  // character 9 in UTF-8.
  struct Case {
    uint64_t offset;
    Position utf16, utf8;
  } cases[] = {
      {0, {0, 0}, {0, 0}},   {3, {0, 2}, {0, 3}},  {4, {0, 3}, {0, 4}},  {9, {0, 6}, {0, 9}},
      {10, {0, 7}, {0, 10}}, {11, {1, 0}, {1, 0}}, {18, {2, 0}, {2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    Position p = d.position_of(c.offset, Encoding::utf16);
    EXPECT_EQ(p.line, c.utf16.line);
    EXPECT_EQ(p.character, c.utf16.character);
    EXPECT_EQ(d.offset_of(c.utf16, Encoding::utf16), c.offset);
    EXPECT_EQ(d.offset_of(c.utf8, Encoding::utf8), c.offset);
  }
  // Past the end of a line, or of the text: clamped.
  EXPECT_EQ(d.offset_of({0, 99}, Encoding::utf16), 10u);
  // A line too far gives the size of the text, 18. The character too far above stops at 10, on the
  // newline itself, not at the start of "second".
  EXPECT_EQ(d.offset_of({99, 0}, Encoding::utf16), 18u);
}

TEST(LspDocument, EditsReplaceRangesAndKeepTheLines) {
  Document d("set 0 1 1\nend\n");
  d.edit({1, 0}, {1, 0}, "put 0 1\n", Encoding::utf16);
  EXPECT_EQ(d.text(), "set 0 1 1\nput 0 1\nend\n");
  // These positions are bytes 4 and 13, so "0 1 1\nput" goes, line break included, and the two
  // lines join.
  d.edit({0, 4}, {1, 3}, "", Encoding::utf16);
  EXPECT_EQ(d.text(), "set  0 1\nend\n");
  d.edit({5, 0}, {0, 0}, "x", Encoding::utf16);  // reversed: taken from its start
  EXPECT_EQ(d.text(), "set  0 1\nend\nx");
  // Lines start at 0, 9 and 13; the last one counts although no newline ends it.
  EXPECT_EQ(d.line_count(), 3u);
  EXPECT_EQ(d.line_start(2), 13u);
}

// The protocol ends lines at LF, CRLF and a lone CR; the core's places
// count line feeds only.
TEST(LspDocument, LinesEndAsTheProtocolSaysAndPlacesAsTheCoreCounts) {
  Document d("a\rb\r\nc\nd");
  EXPECT_EQ(d.line_count(), 4u);
  EXPECT_EQ(d.line_start(1), 2u);
  EXPECT_EQ(d.line_length(1), 1u);  // without its CRLF
  EXPECT_EQ(d.line_start(2), 5u);
  EXPECT_EQ(d.position_of(5, Encoding::utf16).line, 2u);
  EXPECT_EQ(d.offset_of({1, 9}, Encoding::utf16), 3u);  // clamped before the CR
  EXPECT_EQ(d.feed_line_count(), 3u);
  EXPECT_EQ(d.feed_line_start(1), 5u);
  EXPECT_EQ(d.feed_line_length(0), 4u);
}

// Changes applied in one pass give the text that edits one by one give,
// for ranges anywhere (reversed, past the ends, across lines and
// multi-byte characters) and whole replacements among them.
TEST(LspDocument, ChangesInOnePassAgreeWithEditsOneByOne) {
  std::mt19937 random(31);
  const std::string words[] = {"", "a", "\n", "\xc3\xa9", "\xf0\x9f\x98\x80", "set 0 1 1\n", "x\ny\n\n"};
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::string start;
    // Up to some 60 KB: several pieces of the one-pass text.
    for (int i = 0; i < static_cast<int>(random() % 12000); ++i) start += words[random() % std::size(words)];
    Encoding encoding = round % 2 ? Encoding::utf8 : Encoding::utf16;
    Document one_by_one(start);
    std::vector<Change> changes;
    for (int i = 0; i < 50; ++i) {
      Change c;
      c.ranged = random() % 20 != 0;
      uint64_t lines = one_by_one.line_count() + 2;
      c.start = {random() % lines, random() % 12};
      c.end = random() % 3 ? Position{c.start.line + random() % 3, random() % 12}
                           : Position{random() % lines, random() % 12};
      int added = random() % 10 ? random() % 4 : 5000;  // now and then a piece's worth
      for (int k = 0; k < added; ++k) c.text += words[random() % std::size(words)];
      if (c.ranged)
        one_by_one.edit(c.start, c.end, c.text, encoding);
      else
        one_by_one.replace(c.text);
      changes.push_back(c);
    }
    ASSERT_EQ(apply_changes(start, changes, encoding), one_by_one.text());
  }
}

// An edit finds again the line starts of what it changed and moves the
// rest: every start, of the protocol's lines and the core's, is where a
// document made from the text finds it, whatever line ends meet at the
// edges of the edit (CR LF split or made, a lone CR at the end).
TEST(LspDocument, EditsIndexTheLinesAsAWholeTextDoes) {
  std::mt19937 random(7);
  const std::string words[] = {"", "a", "\n", "\r", "\r\n", "\xc3\xa9", "set 0 1 1\n", "\n\r"};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::string start;
    for (int i = 0; i < static_cast<int>(random() % 60); ++i) start += words[random() % std::size(words)];
    Document d(start);
    for (int i = 0; i < 20; ++i) {
      std::string text;
      for (int k = 0; k < static_cast<int>(random() % 4); ++k) text += words[random() % std::size(words)];
      uint64_t size = d.text().size();
      uint64_t from = random() % (size + 1), to = from + random() % (size - from + 1);
      d.edit(from, to, text);
      Document whole(d.text());
      ASSERT_EQ(d.line_count(), whole.line_count());
      for (uint64_t line = 0; line < whole.line_count(); ++line)
        ASSERT_EQ(d.line_start(line), whole.line_start(line));
      ASSERT_EQ(d.feed_line_count(), whole.feed_line_count());
      for (uint64_t line = 0; line < whole.feed_line_count(); ++line)
        ASSERT_EQ(d.feed_line_start(line), whole.feed_line_start(line));
      ASSERT_EQ(d.ascii(), whole.ascii());
    }
  }
}

// Positions found one after another agree with those found each alone,
// in both encodings, going forward and back.
TEST(LspDocument, WalkedPositionsAreThoseFoundAlone) {
  Document d("a\xc3\xa9 \xf0\x9f\x98\x80 b\r\nsecond\rthird \xc3\xa9\xc3\xa9 x\n\nlast");
  for (Encoding encoding : {Encoding::utf16, Encoding::utf8}) {
    PositionWalk walk(d, encoding);
    for (uint64_t offset :
         {0, 1, 3, 4, 8, 9, 10, 11, 13, 20, 21, 24, 25, 26, 27, 30, 31, 32, 99, 2, 12, 12, 31}) {
      SCOPED_TRACE(offset);
      Position alone = d.position_of(offset, encoding), walked = walk.at(offset);
      EXPECT_EQ(walked.line, alone.line);
      EXPECT_EQ(walked.character, alone.character);
      EXPECT_EQ(walk.width(offset, 5), d.width(offset, 5, encoding));
    }
  }
}

TEST(LspFraming, MessagesSplitAnywhereComeOutWhole) {
  // The second header has a lowercase name, no space after the colon and an unrelated field, and
  // must still yield its three bytes.
  std::string stream = "Content-Length: 2\r\n\r\n{}content-length:3\r\nX-Other: 1\r\n\r\n[1]";
  // The first and last cuts leave one part empty, so feeding zero bytes is covered too.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    FrameReader r;
    std::vector<std::string> bodies;
    std::string error;
    for (std::string part : {stream.substr(0, cut), stream.substr(cut)}) {
      r.feed(part.data(), part.size());
      while (auto body = r.next(error)) bodies.push_back(*body);
      // A header or body cut short means waiting for more bytes, not an error.
      EXPECT_EQ(error, "");
    }
    EXPECT_EQ(bodies, (std::vector<std::string>{"{}", "[1]"})) << cut;
  }
}

// After a header that cannot be used, or bytes that are no header,
// reading goes on at the next Content-Length, wherever the stream is cut.
TEST(LspFraming, ReadingFindsTheNextHeaderAfterABadOne) {
  std::string stream =
      "Content-Length: -5\r\n\r\nabcdeContent-Length: 2\r\n\r\n{}Content-Length: 2\n\n[]CONTENT-LENGTH: "
      "1\r\n\r\n1"
      "Content-Length: 1\r\n\r\n234Content-Length: 1\r\n\r\n5";
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    FrameReader r;
    std::vector<std::string> bodies;
    std::string error;
    for (std::string part : {stream.substr(0, cut), stream.substr(cut)}) {
      r.feed(part.data(), part.size());
      for (;;) {
        auto body = r.next(error);
        if (body) bodies.push_back(*body);
        if (!body && error.empty()) break;
      }
    }
    EXPECT_EQ(bodies, (std::vector<std::string>{"{}", "1", "2", "5"})) << cut;
  }
}

TEST(LspFraming, BadHeadersAreDroppedAndReadingGoesOn) {
  FrameReader r;
  std::string error;
  std::string stream = "Content-Length: x\r\n\r\nContent-Length: 999999999999\r\n\r\nabc" +
                       std::string(5000, ' ') + "\r\n\r\nContent-Length: 1\r\n\r\n1";
  r.feed(stream.data(), stream.size());
  std::vector<std::string> errors, bodies;
  // The loop stops when next gives neither a body nor an error, so next has to clear error when it
  // has nothing to report; a stale message would keep it spinning.
  for (;;) {
    auto body = r.next(error);
    if (body)
      bodies.push_back(*body);
    else if (!error.empty())
      errors.push_back(error);
    else
      break;
  }
  EXPECT_EQ(errors.size(), 2u);
  EXPECT_EQ(bodies, std::vector<std::string>());  // the rest is the oversized body, being dropped
  FrameReader header;
  // One byte over the limit and no blank line: the reader must report this instead of buffering
  // on. The loop above left error empty, so the text checked below comes from this call.
  std::string endless(FrameReader::kMaxHeader + 1, 'x');
  header.feed(endless.data(), endless.size());
  EXPECT_FALSE(header.next(error));
  EXPECT_NE(error, "");
}

TEST(LspDiagnostics, ReportsGoWhereTheyPointOrWhereTheyWereWritten) {
  Document d("get 0 1\nget 1 1\nput 1 1\nend\n");
  RunContext c;
  c.document = &d;
  c.uri = "file:///p.qa";
  c.name = "p.qa";
  c.input_uri = "file:///p.in";
  Document input("1,3 4\n");
  c.input = &input;
  Analysis a;
  a.ending = Ending::failed;
  // A warning written while the second "get" ran, then a report with a note.
  std::string warning =
      "qrvm: warning: standard input 1:2: \",3\" is not an integer; every later \"get\" stores 0\n";
  a.stderr_text = warning + "qrvm: p.qa:3:1: put: it failed\nqrvm: p.qa:1:5: note: from here\n";
  a.marks = {{0, 8, 3}};
  a.last_offset = 16;
  a.last_length = 3;
  json got = diagnostics_of(a, c);
  json expected = json::parse(R"([
    {"range": {"start": {"line": 1, "character": 0}, "end": {"line": 1, "character": 3}}, "severity": 2,
     "source": "qrvm", "message": "warning: standard input 1:2: \",3\" is not an integer; every later \"get\" stores 0",
     "relatedInformation": [{"location": {"uri": "file:///p.in", "range": {"start": {"line": 0, "character": 1},
       "end": {"line": 0, "character": 3}}}, "message": "the console input here"}]},
    {"range": {"start": {"line": 2, "character": 0}, "end": {"line": 2, "character": 3}}, "severity": 1,
     "source": "qrvm", "message": "put: it failed",
     "relatedInformation": [{"location": {"uri": "file:///p.qa", "range": {"start": {"line": 0, "character": 4},
       "end": {"line": 0, "character": 5}}}, "message": "note: from here"}]}
  ])");
  EXPECT_EQ(got, expected);
}

TEST(LspDiagnostics, PlacesOutsideTheTextAreClamped) {
  Document d("end");
  RunContext c;
  c.document = &d;
  c.name = "p.qa";
  Analysis a;
  // Four lines, four diagnostics: a place beyond the text stops at character 3, a report without a
  // place ends at 0, one with only a line reaches that line's end, and a line in no known form
  // keeps its whole text as the message.
  a.stderr_text = "qrvm: p.qa:99:99: far\nqrvm: p.qa: the program is empty\nqrvm: p.qa:1: ends\nnot a report";
  json got = diagnostics_of(a, c);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0]["range"]["start"], json({{"line", 0}, {"character", 3}}));
  EXPECT_EQ(got[1]["range"]["end"], json({{"line", 0}, {"character", 0}}));
  EXPECT_EQ(got[2]["range"]["end"], json({{"line", 0}, {"character", 3}}));
  EXPECT_EQ(got[3]["message"], "not a report");
}

}  // namespace
